#pragma once

// The top-level windows: listed with their clients, bounds, owners and layers, or located again.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/content.h"
#include "platform/geometry.h"
#include "platform/x11/connection/connection.h"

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
    std::uint16_t frameBorder = 0;  // what DAMAGE reports of the frame starts inside it
    std::uint16_t frameWidth = 0;   // the frame's inside, border excluded
    std::uint16_t frameHeight = 0;
    std::uint8_t depth = 0;        // of the frame, and so of its pixmap
    xcb_visualid_t visual = 0;     // of the frame: what the pixels of its pixmap mean
    std::uint8_t clientDepth = 0;  // 32 for a client that may be translucent (ARGB)
    // A window's visual never changes. A client whose visual differs from its frame's is kept
    // by the server in a pixmap of its own (border included), from which the frame's is drawn.
    xcb_visualid_t clientVisual = 0;
    std::uint16_t clientBorder = 0;
    std::int64_t layer = 0;
    std::optional<ProcessId> pid;
    bool viewable = false;
    bool desktop = false;  // a desktop element (the background window of a desktop shell)
};

// The top-level windows, front to back; with onScreenOnly only those that are viewable. Windows
// that vanish while we ask are left out. Empty when the server does not answer.
std::vector<TopLevel> listWindows(const Connection& connection, bool onScreenOnly);

// Windows of an earlier listing as they are now, in one round trip instead of a listing's
// several: their place, size, depth and visual read anew, those no longer on screen left out,
// bottom to top in today's stacking order. What a listing would give for them, provided each
// client is still where the listing found it (its frame a child of the root, and the client the
// frame or a child of it); nothing when one is not, and the caller lists anew.
std::optional<std::vector<TopLevel>> locateAgain(const Connection& connection,
                                                 const std::vector<TopLevel>& listed);

}  // namespace kelm::platform::x11
