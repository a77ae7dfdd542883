#pragma once

// KWin's list of the windows it manages, kept up to date from org_kde_plasma_window_management:
// each window's UUID (what its screencast names), the process that owns it, its geometry, title,
// state, and the stacking order. Lives on the connection's thread: every member is called there.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/wayland/window_source.h"

struct org_kde_plasma_window_management;
struct org_kde_plasma_window;

namespace kelm::platform::wayland {

// The ids handed to windows, counted over every list a source makes.
using WindowIds = std::atomic<WindowId>;

class KdeWindowList {
  public:
    // Takes over the bound manager; the compositor then announces every window it has.
    KdeWindowList(org_kde_plasma_window_management* manager, std::shared_ptr<WindowIds> ids);
    ~KdeWindowList();
    KdeWindowList(const KdeWindowList&) = delete;
    KdeWindowList& operator=(const KdeWindowList&) = delete;

    // Whether every window announced so far has sent its whole initial state.
    bool settled() const;
    // The windows managed now, in the order they were announced; a window is on screen when it
    // is not minimised and shows on `currentDesktop` (every window does while that is unknown).
    std::vector<SourceWindow> windows(const std::optional<std::string>& currentDesktop) const;
    // The UUID of a listed window, or nothing when it is gone.
    std::optional<std::string> uuid(WindowId id) const;

    // What the compositor said of one window; its events' listeners (in the .cpp) fill it.
    struct Window {
        KdeWindowList* list = nullptr;
        org_kde_plasma_window* proxy = nullptr;
        std::string uuid;
        SourceWindow listed;
        bool minimised = false;
        // The virtual desktops it shows on: all of them when it is on none.
        std::set<std::string> desktops;
        bool onAllDesktops = false;
        bool initialised = false;
    };
    void announce(const char* uuid);
    void forget(Window* window);
    void restack(const char* uuids);

  private:
    org_kde_plasma_window_management* manager_;
    std::map<std::string, std::unique_ptr<Window>> windows_;  // by UUID
    std::vector<std::string> stacking_;                       // back to front
    std::shared_ptr<WindowIds> ids_;
};

}  // namespace kelm::platform::wayland
