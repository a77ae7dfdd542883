#pragma once

// The server composing chosen windows into images, band by band or into shared memory.

#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/thread_safety.h"
#include "platform/x11/compose/whole_on_screen.h"
#include "platform/x11/compose/window_sources.h"
#include "platform/x11/connection/connection.h"
#include "platform/x11/connection/render_formats.h"
#include "platform/x11/pixels/pixel_view.h"
#include "platform/x11/pixels/shm_segment.h"
#include "platform/x11/windows/undrawn_parts.h"
#include "platform/x11/windows/window_list.h"

namespace kelm::platform::x11 {

// Makes images of chosen windows only: each window's own pixmap (kept by the redirection, so
// covered parts are there too) is composed bottom to top, over black. Where the server draws
// into pixmaps whose pixels are our shared memory, it composes straight into them, band by
// band, so its drawing is the only pass over the pixels on its side; elsewhere it composes into
// a scratch pixmap whose result is then read, through shared memory where it offers that.
// RENDER composes each pixmap in the format of its window's own visual, so windows of any depth
// show (32-bit ARGB frames are the rule under compositing managers and Xwayland); translucent
// ones are blended over what lies below, opaque ones are copied unchanged. What an opaque
// window hides is not drawn: the background nowhere under it, and nothing below it at all when
// it fills the area. A window's pixmap is read only where it holds what its client drew: no
// image is made of a window whose client has not drawn again, in time, what was covered when
// the windows were redirected (see UndrawnParts).
class WindowComposer {
  public:
    explicit WindowComposer(std::shared_ptr<Connection> connection);
    ~WindowComposer();
    WindowComposer(const WindowComposer&) = delete;
    WindowComposer& operator=(const WindowComposer&) = delete;

    // Bands of consecutive rows of the composed area, top to bottom, with the index of their
    // first row; each view is readable only during its call.
    using BandUse = std::function<void(const PixelView& band, std::int64_t firstRow)>;

    // Hands the composed area to `use` in bands of at most `bandBytes` bytes (at least one row
    // each) and returns true; false when the server gave no image. Bands keep the memory
    // shared with the server small whatever the size of the area; the server fills the next
    // band while `use` reads the current one. Windows are given bottom to top.
    bool compose(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                 std::size_t bandBytes, const BandUse& use);
    // Parts of an area, relative to its corner.
    using Parts = std::vector<xcb_rectangle_t>;

    // The same, with the server writing the whole area straight into `target`, a segment of
    // this connection holding at least rowBytes(width) * height bytes. With `only`, where the
    // server can draw into the target itself, just those parts are drawn and the rest of the
    // target keeps what it held; elsewhere all of it is drawn. `onlyParts` tells which it was.
    bool composeInto(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                     const ShmSegment& target, const Parts* only = nullptr,
                     bool* onlyParts = nullptr);

    // Has the windows redirected, so that every composition from here on reads their own
    // pixmaps, covered parts included; waits until the server has done that. The windows the
    // last composition read from the screen are watched until their clients have drawn what
    // was covered then.
    void redirect();
    // The same, watching the given windows.
    void redirect(const std::vector<const TopLevel*>& watched);
    // Whether the windows' parts inside the area hold what their clients drew since the
    // redirection (see UndrawnParts); waits for them a while after it.
    bool awaitDrawn(const PixelArea& area, const std::vector<const TopLevel*>& windows) {
        return undrawn_.awaitDrawn(area, windows);
    }

    // The most bytes of a band: small beside a frame, yet few round trips (a quarter of this
    // made a 4K display's image a third slower).
    static constexpr std::size_t kBandBytes = std::size_t{1} << 20;

    // The band size for an image of `areaBytes`: kBandBytes, or a sixteenth of the area when
    // that is more. Each band costs a round trip in which both sides wait on each other: on a
    // busy machine 33 MB took 8.7 ms in 1 MB bands and 7.8 ms in seventeen (medians of 183).
    // Most of the rest is the server's copy and ours, bound by memory bandwidth. The segments
    // stay a small part of what the image itself holds.
    static std::size_t bandBytesFor(std::size_t areaBytes);

  private:
    // The rows of an area read at a time.
    struct BandPlan {
        std::int64_t stride = 0;
        std::int32_t rows = 0;
        std::int32_t count = 0;
        std::size_t bytes = 0;
    };
    BandPlan planBands(const PixelArea& area, std::size_t bandBytes) const;

    // How one composition reads its windows: from the screen, holding the server meanwhile,
    // or from their pixmaps.
    struct WindowReading {
        WindowSources::Reading from = WindowSources::Reading::pixmaps;
        std::unique_ptr<ServerHold> grab;  // while the screen is read
    };
    // From the screen while the windows have not been redirected and all of them show whole
    // there: redirecting them would have the server copy each into a pixmap of its own, which
    // takes it tens of milliseconds on a large screen (hundreds on a 5K one). From their
    // pixmaps otherwise, redirecting them first; nothing when their clients have not drawn in
    // time what the redirection exposed there.
    std::optional<WindowReading> chooseReading(const PixelArea& area,
                                               const std::vector<const TopLevel*>& bottomToTop)
        REQUIRES(lock_);
    // Lets the server go once the windows read from the screen are drawn.
    void doneReading(WindowReading& reading) REQUIRES(lock_);
    // Redirects the windows, once, and waits till that is done, holding the server meanwhile
    // unless `held`; `watched` are about to be read from their pixmaps.
    void redirectBeforeReading(const std::vector<const TopLevel*>& watched, bool held = false)
        REQUIRES(lock_);

    bool usable(const PixelArea& area) const;
    // RENDER's format of the screen's pixels; 0 without RENDER.
    xcb_render_pictformat_t screenFormat() REQUIRES(lock_);
    void makeGc() REQUIRES(lock_);
    // Makes the scratch pixmap hold the area (and the GC exist).
    bool prepareScratch(const PixelArea& area) REQUIRES(lock_);
    // With `only`, given relative to the corner of the area `into` is a band of, nothing
    // outside those parts is touched.
    void draw(const PixelArea& area, const WindowSources& sources, xcb_drawable_t into,
              const Parts* only = nullptr, std::int32_t bandRow = 0) REQUIRES(lock_);
    // Without RENDER: plain copies, of windows of the screen's depth only; false when one of
    // them has parts its client has not drawn.
    bool copyWindows(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                     xcb_drawable_t into) REQUIRES(lock_);
    // Makes the band segments hold `plan`'s bands; false when the server attaches no memory.
    bool attachBands(const BandPlan& plan) REQUIRES(lock_);
    using Segments = std::array<const ShmSegment*, 2>;
    // Composes the area straight into shared memory, band after band into the two segments in
    // turn, and hands each band to `use`.
    bool composeShared(const PixelArea& area, const std::vector<const TopLevel*>& bottomToTop,
                       WindowSources::Reading reading, const BandPlan& plan, const Segments& into,
                       const BandUse& use, const Parts* only = nullptr) REQUIRES(lock_);
    enum class Drawn { made, failed, windowGone };
    Drawn drawBands(const PixelArea& area, WindowSources& sources, const BandPlan& plan,
                    const Segments& into, const BandUse& use, const Parts* only) REQUIRES(lock_);
    bool readBands(const PixelArea& area, const BandPlan& plan, const BandUse& use) REQUIRES(lock_);
    bool readWhole(const PixelArea& area, const BandUse& use) REQUIRES(lock_);
    // Hands band `band` of the area, just filled into `segment`, to `use`.
    void handOver(const ShmSegment& segment, const PixelArea& area, const BandPlan& plan,
                  std::int32_t band, const BandUse& use) const;
    void releaseLargeBands(const BandPlan& plan) REQUIRES(lock_);
    xcb_shm_get_image_cookie_t requestRows(std::int32_t firstRow, std::int32_t rows,
                                           std::int32_t width, const ShmSegment& into)
        REQUIRES(lock_);

    std::shared_ptr<Connection> connection_;
    Mutex lock_;  // one composition at a time per scratch pixmap
    xcb_pixmap_t scratch_ GUARDED_BY(lock_) = 0;
    xcb_gcontext_t gc_ GUARDED_BY(lock_) = 0;
    std::int32_t scratchWidth_ GUARDED_BY(lock_) = 0;
    std::int32_t scratchHeight_ GUARDED_BY(lock_) = 0;
    std::array<std::unique_ptr<ShmSegment>, 2> bands_ GUARDED_BY(lock_);  // filled in turn
    bool shmFailed_ GUARDED_BY(lock_) = false;
    // The connection's, taken at the first composition.
    std::optional<RenderFormats> formats_ GUARDED_BY(lock_);
    UndrawnParts undrawn_;  // locks itself
    // The windows last read from the screen, till the redirection.
    std::vector<TopLevel> readFromScreen_ GUARDED_BY(lock_);
};

}  // namespace kelm::platform::x11
