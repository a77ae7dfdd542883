/*
 * Makes one blocking Lookup call and folds its result into three answers: a reply means true, the
 * NotFound error means false, and any other failure means nothing. It does without `check`, so bus
 * trouble reads as "cannot tell" instead of an exception.
 */
#include "platform/wayland/portal_permission_store.h"

namespace kelm::platform::wayland::portal {

std::optional<bool> grantInPermissionStore(sd_bus* bus, const std::string& restoreToken,
                                           Deadline deadline) {
    sd_bus_message* raw = nullptr;
    if (sd_bus_message_new_method_call(bus, &raw, kPermissionStoreService, kPermissionStorePath,
                                       kPermissionStoreInterface, "Lookup") < 0) {
        return std::nullopt;
    }
    MessagePtr call(raw);
    if (sd_bus_message_append(call.get(), "ss", "screencast", restoreToken.c_str()) < 0) {
        return std::nullopt;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        deadline - std::chrono::steady_clock::now());
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    // A passed deadline is sent as 1 us, because sd-bus takes 0 as a request for its default
    // timeout.
    const int result = sd_bus_call(
        bus, call.get(), static_cast<std::uint64_t>(std::max<std::int64_t>(1, left.count())),
        &error, &reply);
    MessagePtr replyOwner(reply);
    std::optional<bool> stored;
    if (result >= 0) {
        stored = true;
    } else if (sd_bus_error_has_name(&error, "org.freedesktop.portal.Error.NotFound")) {
        stored = false;
    }
    sd_bus_error_free(&error);
    return stored;
}

}  // namespace kelm::platform::wayland::portal
