#pragma once

// The error domain of the backend's own failures, which callers may compare errors with.

namespace kelm::platform {

inline constexpr const char* kX11ErrorDomain = "kelm.platform.x11";

}  // namespace kelm::platform
