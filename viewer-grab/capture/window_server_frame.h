#pragma once

#include <optional>
#include <vector>

#include "base/pixels.h"
#include "capture/frame.h"
#include "platform/platform.h"

namespace kelm {

// A frame taken directly from the window server, with the display's pixels per point and the
// position of the frame's top-left pixel in whole-display pixels ((0, 0) for a whole display).
struct WindowServerFrame {
    Frame frame;
    double scale = 0;
    Point origin;
};

// Points of margin kept around a remembered rectangle in a region capture.
inline constexpr double kRegionMarginPoints = 4;

// The window list one grab asked for, kept for its later captures: a region check that fails
// is followed at once by an image of the whole display, of the same windows, which the image
// function locates anew. Asking for the list again would cost another listing of the desktop.
using GrabListing = std::optional<std::vector<platform::WindowInfo>>;

// Images the windows of `pid` on the display of its main window: the whole display, or with
// `around` (a rectangle in whole-display pixels) only that rectangle plus a margin. Nothing
// when this path cannot give a frame now (no image function, no window list, a region on a
// display of fractional scale, an image of the wrong size). Throws GrabFailure::permission when
// capture is not allowed and GrabFailure::notRunning when the process has no usable window or
// display. Blocks the calling thread while the window server works. With `listing`, the window
// list is the one it holds, or else the one asked for, which it then keeps.
std::optional<WindowServerFrame> windowServerFrame(
    platform::Platform& platform, const platform::WindowListImageFunction& windowListImage,
    platform::ProcessId pid, std::optional<Rect> around, GrabListing* listing = nullptr);

// The image as a bitmap frame: its own bytes when they are already 32-bit BGRA in an RGB space,
// otherwise redrawn into sRGB. Nothing when the image cannot be read.
std::optional<Frame> bitmapFrame(const platform::Image& image);

}  // namespace kelm
