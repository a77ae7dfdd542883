#pragma once

// What a capture of a content filter shows: its display and its applications' windows.

#include <optional>
#include <vector>

#include "platform/content.h"
#include "platform/x11/connection/connection.h"
#include "platform/x11/windows/monitors.h"
#include "platform/x11/windows/window_list.h"

namespace kelm::platform::x11 {

// What a capture of a content filter shows right now: its display's area and, bottom to top,
// the windows of its applications that are on screen there.
struct FilterScene {
    Monitor monitor;
    std::vector<TopLevel> windows;       // every top-level of the applications, front to back
    std::vector<const TopLevel*> shown;  // those to draw, bottom to top (point into windows)

    // Moving keeps the pointers into `windows` valid; a copy would not, so there is none.
    explicit FilterScene(Monitor m) : monitor(m) {}
    FilterScene(FilterScene&&) = default;
    FilterScene& operator=(FilterScene&&) = default;
    FilterScene(const FilterScene&) = delete;
    FilterScene& operator=(const FilterScene&) = delete;
};

// The windows of the filter's applications (front to back, mapped or not, or with onScreenOnly
// only those that show, which is all a single frame needs) and the display it names; nothing
// when that display is gone.
std::optional<FilterScene> sceneOf(const Connection& connection, const ContentFilter& filter,
                                   bool onScreenOnly = false);
// The same from windows listed already (front to back).
std::optional<FilterScene> sceneOf(const Connection& connection, const ContentFilter& filter,
                                   const std::vector<TopLevel>& listed);

}  // namespace kelm::platform::x11
