#pragma once

// The windows of one composition as RENDER pictures, named once for all its bands.

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/x11/connection/connection.h"
#include "platform/x11/connection/render_formats.h"
#include "platform/x11/windows/area.h"
#include "platform/x11/windows/window_list.h"

namespace kelm::platform::x11 {

// The contents of the windows of one composition as RENDER pictures, bottom to top, named once
// however many bands the composition is drawn in. Each window's pixmap is the one the
// redirection keeps (covered parts included); once named it stays readable even if the window
// goes away meanwhile, so a window that is named is drawn whole and one that is not (gone
// before, or of a visual RENDER cannot read) is left out.
//
// Before the redirection, a window that shows whole on the screen (see showWhole) is read from
// the screen instead, through a picture of the client window itself: there, its pixels are
// exactly what its pixmap would hold.
//
// An opaque client that the server keeps in a pixmap of its own (its visual differs from its
// frame's: a 24-bit application in a 32-bit ARGB frame) is read from that pixmap rather than
// from the frame's: the same pixels, in a format equal to the screen's or nearer to it, and
// without the frame's rows around them. On Xwayland this reads markedly less of the server's
// memory per image. Should the server keep no such pixmap after all, the frame's is read.
//
// Whether every window could be named is known a round trip later. A composition that has to
// wait for a round trip anyway draws at once and asks `named` after it: only when a window
// turns out gone (rare) is it drawn again, from sources that were checked before drawing.
class WindowSources {
  public:
    struct Source {
        const TopLevel* window = nullptr;
        xcb_render_picture_t picture = 0;
        // Drawn over what lies below (a client with an alpha channel of its own) rather than
        // copied over it, bit for bit.
        bool translucent = false;
        // Where the picture's corner lies on the root.
        std::int32_t x = 0;
        std::int32_t y = 0;
    };

    enum class Naming { checkedFirst, checkedLater };
    enum class Reading { pixmaps, screen };

    // The windows of `bottomToTop` that show in `area`. Checked first, it waits a round trip
    // and keeps only the windows that were named.
    WindowSources(std::shared_ptr<Connection> connection, const RenderFormats& formats,
                  const std::vector<const TopLevel*>& bottomToTop, const PixelArea& area,
                  Naming naming, Reading reading = Reading::pixmaps);
    ~WindowSources();
    WindowSources(const WindowSources&) = delete;
    WindowSources& operator=(const WindowSources&) = delete;

    const std::vector<Source>& bottomToTop() const { return sources_; }

    // Whether every source not checked before was named; those that were not are left out
    // from here on. One round trip, none when `answeredSince`: a request sent after the sources
    // were made has been answered already, and with it whatever the server said of them.
    bool confirmNamed(bool answeredSince = false);

  private:
    // A source's naming, until it is checked.
    struct Check {
        std::optional<xcb_void_cookie_t> cookie;  // nothing once checked
        bool client = false;  // the client's own pixmap, with the frame's to fall back on
    };
    // A picture of the client window itself, which shows whole on the screen.
    std::optional<std::pair<Source, Check>> onScreen(const TopLevel& window);
    // Names the pixmap of the window's frame, or with `client` its client's own, as a source;
    // nothing for a visual RENDER cannot read.
    std::optional<std::pair<Source, Check>> name(const TopLevel& window, bool client);

    std::shared_ptr<Connection> connection_;
    const RenderFormats& formats_;
    std::vector<Source> sources_;
    std::vector<xcb_pixmap_t> pixmaps_;
    std::vector<Check> naming_;  // of each source's pixmap or picture; empty once all are checked
};

}  // namespace kelm::platform::x11
