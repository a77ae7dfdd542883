#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/content.h"
#include "platform/geometry.h"
#include "platform/x11/connection.h"

namespace kelm::platform::x11 {

// One top-level window as the capture sees it.
struct TopLevel {
    xcb_window_t id = 0;      // the client window: the window number callers know
    xcb_window_t frame = 0;   // the root's child holding it (itself without a window manager)
    Rectangle bounds;         // the client's inside, in root coordinates
    std::int32_t frameX = 0;  // where the frame's pixmap (border included) starts on the root
    std::int32_t frameY = 0;
    std::uint8_t depth = 0;
    std::int64_t layer = 0;
    std::optional<ProcessId> pid;
    bool viewable = false;
    bool desktop = false;  // a desktop element (the background window of a desktop shell)
};

// The top-level windows, front to back; with onScreenOnly only those that are viewable. Windows
// that vanish while we ask are left out. Empty when the server does not answer.
std::vector<TopLevel> listWindows(const Connection& connection, bool onScreenOnly);

}  // namespace kelm::platform::x11
