#pragma once

// What a stream's thread watches and renders: its windows' damage, composed into its ring.

#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/content.h"
#include "platform/pixel_buffer.h"
#include "platform/platform_error.h"
#include "platform/stream.h"
#include "platform/x11/compose/frame_renderer.h"
#include "platform/x11/connection/connection.h"
#include "platform/x11/pixels/bgra_buffer.h"
#include "platform/x11/pixels/frame_ring.h"
#include "platform/x11/windows/area.h"
#include "platform/x11/windows/scene.h"
#include "platform/x11/windows/undrawn_parts.h"

namespace kelm::platform::x11 {

// What a stream's thread watches and renders: the filter's windows on its display, with a
// DAMAGE object on each shown window, composed into the frame ring.
//
// A buffer of the ring that is written again already holds the scene as it was when it was last
// drawn: only what was damaged since is drawn again (where the server writes into the buffer
// itself): a small redraw or a playing composition, not the whole display, each frame.
// What a buffer missed since it was drawn is kept by the server, as a region of each buffer that
// every frame's damage is added to. Anything else that changes (windows coming, going, moving,
// restacking; the display; the colour space) has the next frame of each buffer drawn whole.
class FrameSource {
  public:
    FrameSource(std::shared_ptr<Connection> connection, const ContentFilter& filter,
                const StreamConfiguration& configuration, Redirection redirection = {});

    int fileDescriptor() const { return xcb_get_file_descriptor(connection_->get()); }
    bool broken() const { return connection_->broken(); }
    // Whether something changed since the last complete frame.
    bool changed() const { return changed_; }

    // Takes in what the server reported since the last call.
    void readEvents();
    // Looks at the windows again when they changed; the reason to stop, if there is one.
    std::optional<PlatformError> refresh();
    // A complete frame of the scene, or null when every buffer is held or the server gave no
    // image (the change is then kept for the next try).
    PixelBufferRef render();

  private:
    // What a buffer holds beside the scene as it is now.
    struct Behind {
        xcb_xfixes_region_t missed = 0;  // damaged since it was drawn, relative to the area
        bool whole = true;               // not drawn since the windows last changed
        ColourSpaceRef space;            // that it was drawn in
    };

    void watchShownWindows();
    Behind& behind(const BgraBuffer& buffer);
    // Has every buffer drawn whole the next time it is written.
    void drawWholeNext();
    // Takes what `damage`, of the window framed by `frame`, holds now, adding it to what each
    // buffer missed; the sequence number of the request that took it.
    std::uint32_t takeDamage(xcb_window_t frame, xcb_damage_damage_t damage);
    // The parts `buffer` missed, inside the area, apart from each other; nothing when they
    // are not known or too many. Forgets them.
    std::optional<WindowComposer::Parts> takeMissed(Behind& buffer, const PixelArea& area);

    std::shared_ptr<Connection> connection_;
    const ContentFilter& filter_;
    const Redirection redirection_;
    FrameRenderer renderer_;
    FrameRing ring_;
    std::uint8_t damageNotify_ = 0;
    std::map<xcb_window_t, xcb_damage_damage_t> damages_;  // by frame window
    std::map<const BgraBuffer*, Behind> behind_;
    xcb_xfixes_region_t damaged_ = 0;  // one window's damage at a time
    std::optional<FilterScene> scene_;
    bool changed_ = true;              // the first frame is always complete
    std::uint32_t frameSequence_ = 0;  // the request after which the last frame was taken
    bool relist_ = true;
};

}  // namespace kelm::platform::x11
