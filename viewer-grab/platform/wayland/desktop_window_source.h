#pragma once

#include "platform/wayland/window_source.h"

namespace kelm::platform::wayland {

// The window source of this desktop, chosen when it is first used (so that the helper's start
// waits for no desktop service): KDE's windows by process id where KWin grants them to this
// program, else the desktop portal's ScreenCast where the session bus has one. Without either,
// it lists nothing and grants nothing.
WindowSourceRef makeDesktopWindowSource();

}  // namespace kelm::platform::wayland
