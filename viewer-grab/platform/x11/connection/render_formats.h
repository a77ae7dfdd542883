#pragma once

// The RENDER picture formats of the screen's visuals, asked once per connection.

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <vector>

namespace kelm::platform::x11 {

// What the pixels of each visual mean to the RENDER extension, alpha included. Windows of
// different depths (24-bit applications inside 32-bit ARGB frames, 30- and 16-bit screens) are
// composed onto one another through these formats; a plain copy works only between equal depths.
class RenderFormats {
  public:
    // Asks the server, in two steps so that other questions share the round trip; empty when
    // it offers no RENDER.
    struct Asked {
        bool present = false;
        xcb_render_query_version_cookie_t version{};
        xcb_render_query_pict_formats_cookie_t formats{};
    };
    static Asked ask(xcb_connection_t* connection);
    static RenderFormats answer(xcb_connection_t* connection, const Asked& asked);

    bool empty() const { return visuals_.empty(); }
    // The format of a visual; 0 when RENDER has none for it.
    xcb_render_pictformat_t forVisual(xcb_visualid_t visual) const;
    // Whether pictures of the format carry an alpha channel.
    bool hasAlpha(xcb_render_pictformat_t format) const;

  private:
    struct VisualFormat {
        xcb_visualid_t visual = 0;
        xcb_render_pictformat_t format = 0;
    };
    std::vector<VisualFormat> visuals_;
    std::vector<xcb_render_pictformat_t> withAlpha_;
};

}  // namespace kelm::platform::x11
