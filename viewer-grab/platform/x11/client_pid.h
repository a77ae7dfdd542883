#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <vector>

#include "platform/content.h"
#include "platform/x11/connection.h"

namespace kelm::platform::x11 {

// The process that owns each window, in the order given: the X-Resource extension's answer for
// the client that created the window (the server knows it for local clients), and the window's
// own _NET_WM_PID where the server cannot tell. Nothing where neither knows.
std::vector<std::optional<ProcessId>> owningProcesses(const Connection& connection,
                                                      const std::vector<xcb_window_t>& windows);

}  // namespace kelm::platform::x11
