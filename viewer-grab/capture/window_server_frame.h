#pragma once

#include <optional>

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

// Images the windows of `pid` on the display of its main window: the whole display, or with
// `around` (a rectangle in whole-display pixels) only that rectangle plus a margin. Nothing
// when this path cannot give a frame now (no image function, no window list, a region on a
// display of fractional scale, an image of the wrong size). Throws GrabFailure::permission when
// capture is not allowed and GrabFailure::notRunning when the process has no usable window or
// display. Blocks the calling thread while the window server works.
std::optional<WindowServerFrame> windowServerFrame(
    platform::Platform& platform, const platform::WindowListImageFunction& windowListImage,
    platform::ProcessId pid, std::optional<Rect> around);

// The image as a bitmap frame: its own bytes when they are already 32-bit BGRA in an RGB space,
// otherwise redrawn into sRGB. Nothing when the image cannot be read.
std::optional<Frame> bitmapFrame(const platform::Image& image);

}  // namespace kelm
