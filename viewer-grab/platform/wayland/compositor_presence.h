#pragma once

namespace kelm::platform::wayland {

// Whether WAYLAND_DISPLAY names the socket of a compositor that takes connections now (a name
// relative to XDG_RUNTIME_DIR, or an absolute path). Connects once and hangs up; speaks nothing.
bool waylandCompositorPresent();

}  // namespace kelm::platform::wayland
