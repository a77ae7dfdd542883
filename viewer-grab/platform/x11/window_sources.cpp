/*
 * Makes RENDER pictures for the windows that overlap an area, read either from the client windows
 * on the screen or from the pixmaps of their frames. The constructor sends its requests without
 * waiting and keeps one cookie per source; named() later collects the answers and drops the
 * sources whose request failed. With Naming::checkedFirst the constructor does this itself. The
 * sources keep the bottom-to-top order they were given, and the destructor frees their pictures
 * and the pixmaps.
 */
#include "platform/x11/window_sources.h"

#include <xcb/composite.h>

#include <algorithm>

#include "platform/x11/xcb_reply.h"

namespace kelm::platform::x11 {

// The overlap of the client's inside with the area, or nothing when they only touch. A window from
// x = 100 to 300 and an area from 250 to 350 share x = 250 with a width of 50.
std::optional<PixelArea> visiblePart(const TopLevel& window, const PixelArea& area) {
    const double left = std::max<double>(window.bounds.x, area.x);
    const double top = std::max<double>(window.bounds.y, area.y);
    const double right = std::min<double>(window.bounds.maxX(), area.x + area.width);
    const double bottom = std::min<double>(window.bounds.maxY(), area.y + area.height);
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    return PixelArea{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                     static_cast<std::int32_t>(right - left),
                     static_cast<std::int32_t>(bottom - top)};
}

WindowSources::WindowSources(std::shared_ptr<Connection> connection, const RenderFormats& formats,
                             const std::vector<const TopLevel*>& bottomToTop, const PixelArea& area,
                             Naming naming, Reading reading)
    : connection_(std::move(connection)) {
    xcb_connection_t* c = connection_->get();
    for (const TopLevel* window : bottomToTop) {
        const xcb_render_pictformat_t format = formats.forVisual(window->visual);
        // A skipped window adds neither a cookie nor a source, so both lists keep matching
        // indices, which named() relies on.
        if (!visiblePart(*window, area) || format == 0) {
            continue;  // a visual RENDER cannot read shows nothing, like a window off the area
        }
        const xcb_render_picture_t picture = xcb_generate_id(c);
        if (reading == Reading::screen) {
            // The client's children are part of what it shows.
            const std::uint32_t includeInferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
            naming_.push_back(xcb_render_create_picture_checked(
                c, picture, window->id, format, XCB_RENDER_CP_SUBWINDOW_MODE, &includeInferiors));
            sources_.push_back({window, picture, false, static_cast<std::int32_t>(window->bounds.x),
                                static_cast<std::int32_t>(window->bounds.y)});
            continue;
        }
        // We choose the pixmap's id ourselves, so the picture can be requested on it before the
        // server has confirmed the naming. Only the naming is checked: if it fails, the picture on
        // it fails as well.
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        naming_.push_back(xcb_composite_name_window_pixmap_checked(c, window->frame, pixmap));
        pixmaps_.push_back(pixmap);
        xcb_render_create_picture(c, picture, pixmap, format, 0, nullptr);
        // Inside a 32-bit frame the client is opaque unless it has an alpha channel of its own.
        sources_.push_back({window, picture, window->clientDepth == 32 && formats.hasAlpha(format),
                            window->frameX, window->frameY});
    }
    if (naming == Naming::checkedFirst) {
        named();
    }
}

// Returns whether every request still unchecked succeeded. A second call finds no cookies, returns
// true and leaves the sources alone.
bool WindowSources::named() {
    xcb_connection_t* c = connection_->get();
    bool all = true;
    std::vector<Source> kept;
    for (std::size_t i = 0; i < naming_.size(); ++i) {
        if (check(c, naming_[i])) {
            xcb_render_free_picture(c, sources_[i].picture);  // made on nothing: fails quietly
            all = false;
        } else {
            kept.push_back(sources_[i]);
        }
    }
    // Without cookies `kept` is empty, and moving it over would lose all sources on a second call.
    if (!naming_.empty()) {
        sources_ = std::move(kept);
        naming_.clear();
    }
    return all;
}

WindowSources::~WindowSources() {
    xcb_connection_t* c = connection_->get();
    for (const Source& source : sources_) {
        xcb_render_free_picture(c, source.picture);
    }
    // named() does not thin out this list, so it also holds ids whose naming failed.
    for (const xcb_pixmap_t pixmap : pixmaps_) {
        xcb_free_pixmap(c, pixmap);
    }
}

}  // namespace kelm::platform::x11
