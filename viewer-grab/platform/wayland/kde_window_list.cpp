#include "platform/wayland/kde_window_list.h"

#include <plasma-window-management-client-protocol.h>

#include <algorithm>
#include <utility>

namespace kelm::platform::wayland {

namespace {

using Window = KdeWindowList::Window;

Window& of(void* data) {
    return *static_cast<Window*>(data);
}

void ignoreText(void*, org_kde_plasma_window*, const char*) {}

// libwayland calls every slot of a listener: the events we do not need get a handler that
// ignores them.
const org_kde_plasma_window_listener kWindowEvents = {
    .title_changed = [](void* data, org_kde_plasma_window*,
                        const char* title) { of(data).listed.title = title; },
    .app_id_changed = [](void* data, org_kde_plasma_window*,
                         const char* appId) { of(data).listed.appId = appId; },
    .state_changed =
        [](void* data, org_kde_plasma_window*, std::uint32_t flags) {
            of(data).minimised = (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_MINIMIZED) != 0;
            of(data).onAllDesktops =
                (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ON_ALL_DESKTOPS) != 0;
        },
    .virtual_desktop_changed = [](void*, org_kde_plasma_window*, std::int32_t) {},
    .themed_icon_name_changed = ignoreText,
    .unmapped = [](void* data, org_kde_plasma_window*) { of(data).list->forget(&of(data)); },
    .initial_state = [](void* data, org_kde_plasma_window*) { of(data).initialised = true; },
    .parent_window = [](void*, org_kde_plasma_window*, org_kde_plasma_window*) {},
    .geometry =
        [](void* data, org_kde_plasma_window*, std::int32_t, std::int32_t, std::uint32_t width,
           std::uint32_t height) {
            of(data).listed.width = width;
            of(data).listed.height = height;
        },
    .icon_changed = [](void*, org_kde_plasma_window*) {},
    .pid_changed =
        [](void* data, org_kde_plasma_window*, std::uint32_t pid) {
            // 0 is what KWin sends for a window whose client it cannot name.
            of(data).listed.pid =
                pid == 0 ? std::nullopt : std::optional<ProcessId>(static_cast<ProcessId>(pid));
        },
    .virtual_desktop_entered = [](void* data, org_kde_plasma_window*,
                                  const char* desktop) { of(data).desktops.insert(desktop); },
    .virtual_desktop_left = [](void* data, org_kde_plasma_window*,
                               const char* desktop) { of(data).desktops.erase(desktop); },
    .application_menu = [](void*, org_kde_plasma_window*, const char*, const char*) {},
    .activity_entered = ignoreText,
    .activity_left = ignoreText,
    .resource_name_changed = ignoreText,
};

KdeWindowList& listOf(void* data) {
    return *static_cast<KdeWindowList*>(data);
}

const org_kde_plasma_window_management_listener kManagerEvents = {
    .show_desktop_changed = [](void*, org_kde_plasma_window_management*, std::uint32_t) {},
    // Announced again, with its UUID, in window_with_uuid.
    .window = [](void*, org_kde_plasma_window_management*, std::uint32_t) {},
    .stacking_order_changed = [](void*, org_kde_plasma_window_management*, wl_array*) {},
    .stacking_order_uuid_changed = [](void* data, org_kde_plasma_window_management*,
                                      const char* uuids) { listOf(data).restack(uuids); },
    .window_with_uuid = [](void* data, org_kde_plasma_window_management*, std::uint32_t,
                           const char* uuid) { listOf(data).announce(uuid); },
};

}  // namespace

KdeWindowList::KdeWindowList(org_kde_plasma_window_management* manager,
                             std::shared_ptr<WindowIds> ids)
    : manager_(manager), ids_(std::move(ids)) {
    org_kde_plasma_window_management_add_listener(manager_, &kManagerEvents, this);
}

KdeWindowList::~KdeWindowList() {
    for (auto& [uuid, window] : windows_) {
        org_kde_plasma_window_destroy(window->proxy);
    }
    org_kde_plasma_window_management_destroy(manager_);
}

void KdeWindowList::announce(const char* uuid) {
    if (windows_.contains(uuid)) {
        return;
    }
    auto window = std::make_unique<Window>();
    window->list = this;
    window->uuid = uuid;
    window->listed.id = (*ids_)++;
    window->proxy = org_kde_plasma_window_management_get_window_by_uuid(manager_, uuid);
    org_kde_plasma_window_add_listener(window->proxy, &kWindowEvents, window.get());
    windows_.emplace(uuid, std::move(window));
}

void KdeWindowList::forget(Window* window) {
    org_kde_plasma_window_destroy(window->proxy);
    windows_.erase(window->uuid);  // the last use of `window`
}

void KdeWindowList::restack(const char* uuids) {
    stacking_.clear();
    const std::string text = uuids;
    std::size_t from = 0;
    while (from <= text.size()) {
        const auto to = std::min(text.find(';', from), text.size());
        if (to > from) {
            stacking_.push_back(text.substr(from, to - from));
        }
        from = to + 1;
    }
}

bool KdeWindowList::settled() const {
    return std::all_of(windows_.begin(), windows_.end(),
                       [](const auto& entry) { return entry.second->initialised; });
}

std::vector<SourceWindow> KdeWindowList::windows(
    const std::optional<std::string>& currentDesktop) const {
    std::vector<SourceWindow> listed;
    for (const auto& [uuid, window] : windows_) {
        if (!window->initialised) {
            continue;
        }
        SourceWindow entry = window->listed;
        // KWin lists every window, also those of the desktops not shown: on another one a
        // window is as hidden as a minimised one.
        const bool shownDesktop = !currentDesktop || window->onAllDesktops ||
                                  window->desktops.empty() ||
                                  window->desktops.contains(*currentDesktop);
        entry.onScreen = !window->minimised && shownDesktop;
        const auto at = std::find(stacking_.begin(), stacking_.end(), uuid);
        entry.stackingOrder = at == stacking_.end() ? -1 : at - stacking_.begin();
        listed.push_back(std::move(entry));
    }
    std::sort(listed.begin(), listed.end(),
              [](const SourceWindow& a, const SourceWindow& b) { return a.id < b.id; });
    return listed;
}

std::optional<std::string> KdeWindowList::uuid(WindowId id) const {
    for (const auto& [uuid, window] : windows_) {
        if (window->listed.id == id) {
            return uuid;
        }
    }
    return std::nullopt;
}

}  // namespace kelm::platform::wayland
