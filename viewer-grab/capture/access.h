#pragma once

#include "platform/platform.h"

namespace kelm {

// What the capture waited for, as its time-limit failures name it.
inline constexpr const char* kScreenStreamLabel = "The screen stream";
inline constexpr const char* kScreenCaptureLabel = "The screen capture";

// Throws why capture cannot go on, once the platform has said that it may not: permission when
// it was refused; when the service that grants it has stopped answering, the time limit of
// what was waited for (`label`); when that service went away, the platform's own error. A
// parent that is told "permission" asks its user for a grant, which helps with neither.
[[noreturn]] void failCaptureAccess(platform::Platform& platform, const char* label);

// Returns when the platform allows capture of `process` now; throws as failCaptureAccess
// otherwise.
void requireCaptureAccess(platform::Platform& platform, platform::ProcessId process,
                          const char* label);

}  // namespace kelm
