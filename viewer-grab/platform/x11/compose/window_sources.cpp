// The windows of one composition as RENDER pictures, named once for all its bands.
#include "platform/x11/compose/window_sources.h"

#include <xcb/composite.h>

#include <algorithm>

#include "platform/x11/connection/xcb_reply.h"

namespace kelm::platform::x11 {

namespace {

// Whether the window's client is read from a pixmap of its own: an opaque client of another
// visual than its frame's, which the server keeps apart and draws into the frame's pixmap.
// A translucent client is read from the frame, as it was blended there.
bool readsClient(const TopLevel& window, const RenderFormats& formats) {
    const xcb_render_pictformat_t format = formats.forVisual(window.clientVisual);
    return window.id != window.frame && window.clientVisual != 0 &&
           window.clientVisual != window.visual && format != 0 && !formats.hasAlpha(format);
}

}  // namespace

WindowSources::WindowSources(std::shared_ptr<Connection> connection, const RenderFormats& formats,
                             const std::vector<const TopLevel*>& bottomToTop, const PixelArea& area,
                             Naming naming, Reading reading)
    : connection_(std::move(connection)), formats_(formats) {
    for (const TopLevel* window : bottomToTop) {
        if (!visiblePart(*window, area)) {
            continue;
        }
        auto named = reading == Reading::screen ? onScreen(*window)
                                                : name(*window, readsClient(*window, formats_));
        if (named) {
            sources_.push_back(named->first);
            naming_.push_back(named->second);
        }
    }
    if (naming == Naming::checkedFirst) {
        confirmNamed();
    }
}

std::optional<std::pair<WindowSources::Source, WindowSources::Check>> WindowSources::name(
    const TopLevel& window, bool client) {
    const xcb_render_pictformat_t format =
        formats_.forVisual(client ? window.clientVisual : window.visual);
    // A visual RENDER cannot read shows nothing, like a window off the area.
    if (format == 0) {
        return std::nullopt;
    }
    xcb_connection_t* c = connection_->get();
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    const Check naming{
        xcb_composite_name_window_pixmap_checked(c, client ? window.id : window.frame, pixmap),
        client};
    pixmaps_.push_back(pixmap);
    const xcb_render_picture_t picture = xcb_generate_id(c);
    xcb_render_create_picture(c, picture, pixmap, format, 0, nullptr);
    if (client) {
        return std::pair{Source{&window, picture, false,
                                static_cast<std::int32_t>(window.bounds.x) - window.clientBorder,
                                static_cast<std::int32_t>(window.bounds.y) - window.clientBorder},
                         naming};
    }
    // Inside a 32-bit frame the client is opaque unless it has an alpha channel of its own.
    return std::pair{Source{&window, picture, window.clientDepth == 32 && formats_.hasAlpha(format),
                            window.frameX, window.frameY},
                     naming};
}

std::optional<std::pair<WindowSources::Source, WindowSources::Check>> WindowSources::onScreen(
    const TopLevel& window) {
    const xcb_render_pictformat_t format = formats_.forVisual(window.visual);
    if (format == 0) {
        return std::nullopt;
    }
    xcb_connection_t* c = connection_->get();
    const xcb_render_picture_t picture = xcb_generate_id(c);
    // The client's children are part of what it shows.
    const std::uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    const Check check{
        xcb_render_create_picture_checked(c, picture, window.id, format,
                                          XCB_RENDER_CP_SUBWINDOW_MODE, &includeInferiors),
        false};
    return std::pair{Source{&window, picture, false, static_cast<std::int32_t>(window.bounds.x),
                            static_cast<std::int32_t>(window.bounds.y)},
                     check};
}

bool WindowSources::confirmNamed(bool answeredSince) {
    xcb_connection_t* c = connection_->get();
    bool all = true;
    // A second turn only for clients the server turned out to keep no pixmap of (rare): their
    // frames take their places, named and checked in one more round trip.
    while (!naming_.empty()) {
        if (!answeredSince) {
            // Should the server be gone, the checks below find it.
            (void)reply(c, xcb_get_input_focus_reply, xcb_get_input_focus(c));
        }
        answeredSince = false;
        std::vector<Source> kept;
        std::vector<Check> next;
        bool unchecked = false;
        for (std::size_t i = 0; i < naming_.size(); ++i) {
            if (!naming_[i].cookie || !checkAnswered(c, *naming_[i].cookie)) {
                kept.push_back(sources_[i]);
                next.push_back({});
                continue;
            }
            xcb_render_free_picture(c, sources_[i].picture);  // made on nothing: fails quietly
            all = false;
            if (naming_[i].client) {
                if (auto frame = name(*sources_[i].window, false)) {
                    kept.push_back(frame->first);
                    next.push_back(frame->second);
                    unchecked = true;
                }
            }
        }
        sources_ = std::move(kept);
        naming_ = unchecked ? std::move(next) : std::vector<Check>{};
    }
    return all;
}

WindowSources::~WindowSources() {
    xcb_connection_t* c = connection_->get();
    for (const Source& source : sources_) {
        xcb_render_free_picture(c, source.picture);
    }
    for (const xcb_pixmap_t pixmap : pixmaps_) {
        xcb_free_pixmap(c, pixmap);
    }
}

}  // namespace kelm::platform::x11
