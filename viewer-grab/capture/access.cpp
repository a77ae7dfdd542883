/*
 * Checks whether a process may be captured and, if not, asks the platform whether its service was
 * lost to choose which failure to throw.
 */
#include "capture/access.h"

#include "base/failure.h"

namespace kelm {

using namespace kelm::platform;

void failCaptureAccess(Platform& platform, const char* label) {
    // Empty means the service was not lost, so the refusal stands.
    std::optional<PlatformError> lost = platform.captureServiceLost();
    if (!lost) {
        throw GrabFailure::permission();
    }
    if (lost->domain() == kPlatformErrorDomain && lost->code() == kNotAnswering) {
        throw GrabFailure::timeout(label);
    }
    throw std::move(*lost);
}

void requireCaptureAccess(Platform& platform, ProcessId process, const char* label) {
    if (!platform.preflightScreenCaptureAccessOfProcess(process)) {
        failCaptureAccess(platform, label);
    }
}

}  // namespace kelm
