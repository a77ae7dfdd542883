#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/x11/connection.h"
#include "platform/x11/render_formats.h"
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

// The bytes of a row of `width` pixels in the screen's format, padding included.
std::int64_t rowBytes(const ScreenFormat& format, std::int64_t width);

// Makes images of chosen windows only: each window's own pixmap (kept by the redirection, so
// covered parts are there too) is composed bottom to top, over black, into a scratch pixmap on
// the server whose result is read through shared memory where the server offers it, or
// straight into a pixmap whose pixels are our shared memory. RENDER composes each pixmap in the
// format of its window's own visual, so windows of any depth show (32-bit ARGB frames are the
// rule under compositing managers and Xwayland); translucent ones are blended over what lies
// below, opaque ones are copied unchanged.
class Compositor {
  public:
    explicit Compositor(std::shared_ptr<Connection> connection);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Bands of consecutive rows of the composed area, top to bottom, with the index of their
    // first row; each view is readable only during its call.
    using BandUse = std::function<void(const PixelView& band, std::int64_t firstRow)>;

    // Hands the composed area to `use` in bands of at most `bandBytes` bytes (at least one row
    // each) and returns true; false when the server gave no image. Bands keep the memory
    // shared with the server small whatever the size of the area; the server fills the next
    // band while `use` reads the current one. Windows are given bottom to top.
    bool compose(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                 std::size_t bandBytes, const BandUse& use);
    // The same, with the server writing the whole area straight into `target`, a segment of
    // this connection holding at least rowBytes(width) * height bytes.
    bool composeInto(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                     const ShmSegment& target);

    // The most bytes of a band: small beside a frame, yet few round trips (a quarter of this
    // made a 4K display's image a third slower; larger bands gain nothing).
    static constexpr std::size_t kBandBytes = std::size_t{1} << 20;

  private:
    bool usable(const PixelArea& area) const;
    void makeGc();
    // Makes the scratch pixmap hold the area (and the GC exist).
    bool prepare(const PixelArea& area);
    void draw(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
              xcb_drawable_t into);
    // Without RENDER: plain copies, of windows of the screen's depth only.
    void copyWindows(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                     xcb_drawable_t into);
    bool readBands(const PixelArea& area, std::size_t bandBytes, const BandUse& use);
    bool readWhole(const PixelArea& area, const BandUse& use);
    xcb_shm_get_image_cookie_t requestRows(std::int32_t firstRow, std::int32_t rows,
                                           std::int32_t width, const ShmSegment& into);

    std::shared_ptr<Connection> connection_;
    std::mutex lock_;  // one composition at a time per scratch pixmap
    xcb_pixmap_t scratch_ = 0;
    xcb_gcontext_t gc_ = 0;
    std::int32_t scratchWidth_ = 0;
    std::int32_t scratchHeight_ = 0;
    std::array<std::unique_ptr<ShmSegment>, 2> bands_;  // filled in turn
    bool shmFailed_ = false;
    std::optional<RenderFormats> formats_;  // asked at the first composition
};

}  // namespace kelm::platform::x11
