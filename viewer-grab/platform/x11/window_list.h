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
//
// An application's window is its client window, and its bounds and image are the client's
// inside: never the frame, title bar, border or shadow a reparenting window manager puts around
// it. The frame is the manager's window (its owner is the manager's process), it looks different
// under every manager and is absent without one, and its shadow margin is translucent and lies
// over other windows. The client's content is what the application draws and the same on every
// desktop, so a window has the same size and pixels under metacity, weston, openbox or none; only
// where it sits differs, and that is read from the server.
struct TopLevel {
    xcb_window_t id = 0;      // the client window: the window number callers know
    xcb_window_t frame = 0;   // the root's child holding it (itself without a window manager)
    PointRect bounds;         // the client's inside, in root coordinates
    std::int32_t frameX = 0;  // where the frame's pixmap (border included) starts on the root
    std::int32_t frameY = 0;
    std::uint8_t depth = 0;        // of the frame, and so of its pixmap
    xcb_visualid_t visual = 0;     // of the frame: what the pixels of its pixmap mean
    std::uint8_t clientDepth = 0;  // 32 for a client that may be translucent (ARGB)
    std::int64_t layer = 0;
    std::optional<ProcessId> pid;
    bool viewable = false;
    bool desktop = false;  // a desktop element (the background window of a desktop shell)
};

// The top-level windows, front to back; with onScreenOnly only those that are viewable. Windows
// that vanish while we ask are left out. Empty when the server does not answer.
std::vector<TopLevel> listWindows(const Connection& connection, bool onScreenOnly);

}  // namespace kelm::platform::x11
