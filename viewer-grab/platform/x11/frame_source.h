#pragma once

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/content.h"
#include "platform/pixel_buffer.h"
#include "platform/platform_error.h"
#include "platform/stream.h"
#include "platform/x11/bgra_buffer.h"
#include "platform/x11/connection.h"
#include "platform/x11/frame_renderer.h"
#include "platform/x11/frame_ring.h"
#include "platform/x11/session.h"

namespace kelm::platform::x11 {

// What a stream's thread watches and renders: the filter's windows on its display, with a
// DAMAGE object on each shown window, composed into the frame ring.
class FrameSource {
  public:
    FrameSource(std::shared_ptr<Connection> connection, const ContentFilter& filter,
                const StreamConfiguration& configuration);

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
    void watchShownWindows();

    std::shared_ptr<Connection> connection_;
    const ContentFilter& filter_;
    FrameRenderer renderer_;
    FrameRing ring_;
    std::uint8_t damageNotify_ = 0;
    std::map<xcb_window_t, xcb_damage_damage_t> damages_;  // by frame window
    std::optional<FilterScene> scene_;
    bool changed_ = true;              // the first frame is always complete
    std::uint32_t frameSequence_ = 0;  // the request after which the last frame was taken
    bool relist_ = true;
};

}  // namespace kelm::platform::x11
