#include "platform/wayland/kde_virtual_desktops.h"

#include <plasma-virtual-desktop-client-protocol.h>

#include <algorithm>

namespace kelm::platform::wayland {

namespace {

using Desktop = KdeVirtualDesktops::Desktop;

Desktop& of(void* data) {
    return *static_cast<Desktop*>(data);
}

const org_kde_plasma_virtual_desktop_listener kDesktopEvents = {
    .desktop_id = [](void*, org_kde_plasma_virtual_desktop*, const char*) {},
    .name = [](void*, org_kde_plasma_virtual_desktop*, const char*) {},
    .activated = [](void* data, org_kde_plasma_virtual_desktop*) { of(data).active = true; },
    .deactivated = [](void* data, org_kde_plasma_virtual_desktop*) { of(data).active = false; },
    .done = [](void* data, org_kde_plasma_virtual_desktop*) { of(data).initialised = true; },
    .removed = [](void* data,
                  org_kde_plasma_virtual_desktop*) { of(data).desktops->forget(of(data).id); },
};

KdeVirtualDesktops& desktopsOf(void* data) {
    return *static_cast<KdeVirtualDesktops*>(data);
}

const org_kde_plasma_virtual_desktop_management_listener kManagerEvents = {
    .desktop_created = [](void* data, org_kde_plasma_virtual_desktop_management*, const char* id,
                          std::uint32_t) { desktopsOf(data).announce(id); },
    .desktop_removed = [](void* data, org_kde_plasma_virtual_desktop_management*,
                          const char* id) { desktopsOf(data).forget(id); },
    .done = [](void*, org_kde_plasma_virtual_desktop_management*) {},
    .rows = [](void*, org_kde_plasma_virtual_desktop_management*, std::uint32_t) {},
};

}  // namespace

KdeVirtualDesktops::KdeVirtualDesktops(org_kde_plasma_virtual_desktop_management* manager)
    : manager_(manager) {
    org_kde_plasma_virtual_desktop_management_add_listener(manager_, &kManagerEvents, this);
}

KdeVirtualDesktops::~KdeVirtualDesktops() {
    for (auto& [id, desktop] : desktops_) {
        org_kde_plasma_virtual_desktop_destroy(desktop->proxy);
    }
    org_kde_plasma_virtual_desktop_management_destroy(manager_);
}

void KdeVirtualDesktops::announce(const char* id) {
    if (desktops_.contains(id)) {
        return;
    }
    auto desktop = std::make_unique<Desktop>();
    desktop->desktops = this;
    desktop->id = id;
    desktop->proxy = org_kde_plasma_virtual_desktop_management_get_virtual_desktop(manager_, id);
    org_kde_plasma_virtual_desktop_add_listener(desktop->proxy, &kDesktopEvents, desktop.get());
    desktops_.emplace(id, std::move(desktop));
}

void KdeVirtualDesktops::forget(const std::string& id) {
    const auto at = desktops_.find(id);
    if (at == desktops_.end()) {
        return;
    }
    org_kde_plasma_virtual_desktop_destroy(at->second->proxy);
    desktops_.erase(at);  // the last use of the desktop (and of an `id` that was its own)
}

bool KdeVirtualDesktops::settled() const {
    return std::all_of(desktops_.begin(), desktops_.end(),
                       [](const auto& entry) { return entry.second->initialised; });
}

std::optional<std::string> KdeVirtualDesktops::current() const {
    for (const auto& [id, desktop] : desktops_) {
        if (desktop->active) {
            return id;
        }
    }
    return std::nullopt;
}

}  // namespace kelm::platform::wayland
