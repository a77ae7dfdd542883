#include "request/failure_report.h"

#include "base/failure.h"
#include "platform/platform_error.h"

namespace kelm {

FailureReport report(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const GrabFailure& grab) {
        return {grab.reason(), grab.detail()};
    } catch (const platform::PlatformError& error) {
        const bool declined = error.domain() == platform::kStreamErrorDomain &&
                              error.code() == platform::kUserDeclined;
        return {declined ? "permission" : "error", error.description()};
    } catch (const std::exception& other) {
        return {"error", other.what()};
    } catch (...) {
        return {"error", "An unknown failure occurred."};
    }
}

}  // namespace kelm
