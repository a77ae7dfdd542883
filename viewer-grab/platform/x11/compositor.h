#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/shm_segment.h"
#include "platform/x11/window_list.h"

namespace kelm::platform::x11 {

// An area of the root in whole pixels.
struct PixelArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// Pixels in the screen's own format, readable only while the view is handed out.
struct PixelView {
    const std::uint8_t* data = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t stride = 0;
    const ScreenFormat* format = nullptr;
};

// Makes images of chosen windows only: each window's own pixmap (kept by the redirection, so
// covered parts are there too) is copied bottom to top into a scratch pixmap on the server,
// over black, and the result is read once, through shared memory where the server offers it.
class Compositor {
  public:
    explicit Compositor(std::shared_ptr<Connection> connection);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Hands the composed area to `use` and returns true; false when the server gave no image.
    // Windows are given bottom to top; those of another depth than the screen are left out.
    bool compose(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                 const std::function<void(const PixelView&)>& use);

  private:
    bool prepare(const PixelArea& area);
    bool read(const PixelArea& area, const std::function<void(const PixelView&)>& use);

    std::shared_ptr<Connection> connection_;
    std::mutex lock_;  // one composition at a time per scratch pixmap
    xcb_pixmap_t scratch_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::int32_t scratchWidth_ = 0;
    std::int32_t scratchHeight_ = 0;
    std::unique_ptr<ShmSegment> shm_;
    bool shmFailed_ = false;
};

}  // namespace kelm::platform::x11
