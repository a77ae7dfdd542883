#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"

namespace kelm::platform {

using ProcessId = std::int32_t;
using WindowId = std::uint32_t;
using DisplayId = std::uint32_t;

// --- Shareable content: what the screen-capture service may capture right now. ---

struct RunningApplication {
    ProcessId processID = 0;
    std::string applicationName;  // informational only

    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

struct ShareableWindow {
    WindowId windowID = 0;
    std::optional<RunningApplication> owningApplication;  // nothing for windows of no process
    std::int64_t windowLayer = 0;                         // 0 is the normal window layer
    PointRect frame;                                      // global points
    bool onScreen = true;

    friend bool operator==(const ShareableWindow&, const ShareableWindow&) = default;
};

struct ShareableDisplay {
    DisplayId displayID = 0;
    PointRect frame;          // global points
    std::int64_t width = 0;   // points
    std::int64_t height = 0;  // points

    friend bool operator==(const ShareableDisplay&, const ShareableDisplay&) = default;
};

// Each list is in the service's own stable order; the capture logic relies on that order for
// its tie-breaks, so backends must not reorder between calls without reason.
struct ShareableContent {
    std::vector<RunningApplication> applications;
    std::vector<ShareableWindow> windows;
    std::vector<ShareableDisplay> displays;
};

// What a stream or a screenshot shows: the windows of the included applications on one whole
// display, at the display's native pixel density, minus the excepted windows.
struct ContentFilter {
    ShareableDisplay display;
    std::vector<RunningApplication> includedApplications;
    std::vector<WindowId> exceptedWindows;

    friend bool operator==(const ContentFilter&, const ContentFilter&) = default;
};

// --- Window server facts. ---

// A display's current mode. Scale (pixels per point) is pixelWidth / width.
struct DisplayMode {
    std::int64_t width = 0;       // points
    std::int64_t pixelWidth = 0;  // pixels

    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

// One entry of the on-screen window list. Every field may be missing or unreadable in the
// window server's answer; a missing one is nothing here and the caller skips the entry.
struct WindowInfo {
    std::optional<ProcessId> ownerPID;
    std::optional<WindowId> windowNumber;
    std::optional<PointRect> bounds;    // global points
    std::optional<std::int64_t> layer;  // 0 is the normal window layer

    friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

}  // namespace kelm::platform
