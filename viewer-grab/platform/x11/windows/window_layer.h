#pragma once

// Window layers, from a window's type and state.

#include <xcb/xcb.h>

#include <cstdint>
#include <span>

#include "platform/x11/connection/connection.h"

namespace kelm::platform::x11 {

// Window layers, numbered as window servers with layers number them: 0 is the normal layer.
inline constexpr std::int64_t kNormalLayer = 0;
inline constexpr std::int64_t kFloatingLayer = 3;
inline constexpr std::int64_t kDockLayer = 20;
inline constexpr std::int64_t kStatusLayer = 25;
inline constexpr std::int64_t kPopUpMenuLayer = 101;
inline constexpr std::int64_t kHelpLayer = 200;

// The layer of a window from what it says about itself: its window types (first is preferred),
// its states, and whether it bypasses the window manager.
std::int64_t windowLayer(const Connection& connection, std::span<const xcb_atom_t> types,
                         std::span<const xcb_atom_t> states, bool overrideRedirect);

}  // namespace kelm::platform::x11
