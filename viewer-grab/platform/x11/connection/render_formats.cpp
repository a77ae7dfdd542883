// The RENDER picture formats of the screen's visuals, asked once per connection.
#include "platform/x11/connection/render_formats.h"

#include <algorithm>

#include "platform/x11/connection/xcb_reply.h"

namespace kelm::platform::x11 {

RenderFormats::Asked RenderFormats::ask(xcb_connection_t* connection) {
    // libxcb keeps this answer with the connection and owns it, so it is not freed here; the first
    // call may wait for the server.
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_render_id);
    if (extension == nullptr || !extension->present) {
        // With present false, answer() returns before it touches the cookies, which belong to no
        // request.
        return {};
    }
    // The version is asked first, as the extension wants; both answers come in one round trip.
    return {true, xcb_render_query_version(connection, 0, 11),
            xcb_render_query_pict_formats(connection)};
}

RenderFormats RenderFormats::answer(xcb_connection_t* connection, const Asked& asked) {
    RenderFormats formats;
    if (!asked.present) {
        return formats;
    }
    // Both replies are collected before either is tested. Returning after a failed version alone
    // would leave the formats' reply queued in libxcb with nobody to free it.
    const auto version = reply(connection, xcb_render_query_version_reply, asked.version);
    const auto answer = reply(connection, xcb_render_query_pict_formats_reply, asked.formats);
    if (!version || !answer) {
        return formats;
    }
    for (auto f = xcb_render_query_pict_formats_formats_iterator(answer.get()); f.rem;
         xcb_render_pictforminfo_next(&f)) {
        // A direct format without alpha bits, such as 24-bit colour padded to 32, has a mask of 0
        // and is left out, so hasAlpha() says false for it.
        if (f.data->type == XCB_RENDER_PICT_TYPE_DIRECT && f.data->direct.alpha_mask != 0) {
            formats.withAlpha_.push_back(f.data->id);
        }
    }
    // Visuals are nested by screen and depth; one flat list is enough, as a visual's id is unique
    // across the server's screens.
    for (auto s = xcb_render_query_pict_formats_screens_iterator(answer.get()); s.rem;
         xcb_render_pictscreen_next(&s)) {
        for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem;
             xcb_render_pictdepth_next(&d)) {
            for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem;
                 xcb_render_pictvisual_next(&v)) {
                formats.visuals_.push_back({v.data->visual, v.data->format});
            }
        }
    }
    return formats;
}

xcb_render_pictformat_t RenderFormats::forVisual(xcb_visualid_t visual) const {
    const auto found = std::find_if(visuals_.begin(), visuals_.end(),
                                    [&](const VisualFormat& v) { return v.visual == visual; });
    // 0 is XCB_NONE, never the id of a format, so passing it on to hasAlpha() gives false.
    return found == visuals_.end() ? 0 : found->format;
}

bool RenderFormats::hasAlpha(xcb_render_pictformat_t format) const {
    return std::find(withAlpha_.begin(), withAlpha_.end(), format) != withAlpha_.end();
}

}  // namespace kelm::platform::x11
