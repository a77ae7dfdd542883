#pragma once

// Asking the desktop's permission store whether a screen-sharing grant is still there, without
// showing anything. The portal keeps each restore token of a "remember this selection" grant in
// the store's screencast table until the person revokes it or a restore finds the window gone.

#include <optional>
#include <string>

#include "platform/wayland/portal_bus.h"

namespace kelm::platform::wayland::portal {

inline constexpr const char* kPermissionStoreService =
    "org.freedesktop.impl.portal.PermissionStore";
inline constexpr const char* kPermissionStorePath = "/org/freedesktop/impl/portal/PermissionStore";
inline constexpr const char* kPermissionStoreInterface =
    "org.freedesktop.impl.portal.PermissionStore";

// true when the store holds `restoreToken`, false when it says it does not, nothing when it
// cannot tell (no store on this bus, or it did not answer before the deadline).
std::optional<bool> grantInPermissionStore(sd_bus* bus, const std::string& restoreToken,
                                           Deadline deadline);

}  // namespace kelm::platform::wayland::portal
