#pragma once

// Windows of KDE Plasma by process id: KWin's plasma window management names every window with
// its owner's pid, and its screencast protocol streams one window through PipeWire. KWin offers
// both interfaces only to a program that a .desktop file grants them (X-KDE-Wayland-Interfaces,
// its Exec naming the program's own path); without that grant, or on another compositor, there
// is no such source.

#include <memory>

#include "platform/wayland/window_source.h"

namespace kelm::platform::wayland {

// The source on the compositor WAYLAND_DISPLAY names; nullptr when there is none, or it does not
// offer both interfaces to this program. Its streams are nodes of the session's own PipeWire
// daemon (pipewireFd() is -1). When KWin goes away the source lists nothing any more and every
// stream's closed notice is called.
std::shared_ptr<WindowSource> makeKdeWindowSource();

}  // namespace kelm::platform::wayland
