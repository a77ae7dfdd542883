#pragma once

// The portal's request dance: a method call answers at once with a Request object's path, and
// the real answer comes later as that object's Response signal, after a person has chosen where
// the call shows a dialog. The signal is subscribed before the call (the path is known from the
// handle token), so an answer that comes quickly is never missed.

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/wayland/portal_bus.h"

namespace kelm::platform::wayland::portal {

inline constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kScreenCastInterface = "org.freedesktop.portal.ScreenCast";

struct PortalResponse {
    // The portal's response codes.
    static constexpr std::uint32_t kSuccess = 0;
    static constexpr std::uint32_t kCancelled = 1;  // the person declined
    std::uint32_t code = 2;                         // 2: ended some other way
    // Read position at the results dictionary.
    MessagePtr message;
};

// Calls `method` of the ScreenCast portal. `arguments` appends the arguments before the options
// dictionary, `options` the dictionary's entries (handle_token is added here). Returns the
// response, or nothing when none came before the deadline: the request is then closed, so a
// dialog it showed goes away.
// Throws PlatformError when the call itself fails.
std::optional<PortalResponse> callWithResponse(
    sd_bus* bus, const char* method, const std::function<void(sd_bus_message*)>& arguments,
    const std::function<void(sd_bus_message*)>& options, Deadline deadline);

}  // namespace kelm::platform::wayland::portal
