#pragma once

#include <cstdint>

#include "capture/access.h"
#include "platform/platform.h"

namespace kelm {

// What to capture for one application: its windows on the display of its main window, with the
// display's pixels per point and its size in pixels.
struct CaptureTarget {
    platform::ContentFilter filter;
    double scale = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// Pixels per point of a display from its current mode; 2.0 when the mode cannot be read.
double displayScale(platform::Platform& platform, platform::DisplayId display);

// Resolves the capture target of a process afresh. Blocks the calling worker while the platform
// lists its shareable content. Throws GrabFailure::permission when capture is not allowed or
// the content cannot be listed, unless the platform tells why otherwise (failCaptureAccess,
// with `label`), and GrabFailure::notRunning when the process has no application, no usable
// window or no display.
CaptureTarget resolveTarget(platform::Platform& platform, platform::ProcessId pid,
                            const char* label = kScreenCaptureLabel);

}  // namespace kelm
