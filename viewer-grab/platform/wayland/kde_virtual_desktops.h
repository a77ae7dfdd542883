#pragma once

// Which of KWin's virtual desktops is shown now, kept up to date from
// org_kde_plasma_virtual_desktop_management. Lives on the connection's thread: every member is
// called there.

#include <map>
#include <memory>
#include <optional>
#include <string>

struct org_kde_plasma_virtual_desktop_management;
struct org_kde_plasma_virtual_desktop;

namespace kelm::platform::wayland {

class KdeVirtualDesktops {
  public:
    // Takes over the bound manager; the compositor then announces every desktop it has.
    explicit KdeVirtualDesktops(org_kde_plasma_virtual_desktop_management* manager);
    ~KdeVirtualDesktops();
    KdeVirtualDesktops(const KdeVirtualDesktops&) = delete;
    KdeVirtualDesktops& operator=(const KdeVirtualDesktops&) = delete;

    // Whether every desktop announced so far has sent its whole initial state.
    bool settled() const;
    // The id of the desktop shown now; nothing while none is known to be.
    std::optional<std::string> current() const;

    // What the compositor said of one desktop; its events' listeners (in the .cpp) fill it.
    struct Desktop {
        KdeVirtualDesktops* desktops = nullptr;
        org_kde_plasma_virtual_desktop* proxy = nullptr;
        std::string id;
        bool active = false;
        bool initialised = false;
    };
    void announce(const char* id);
    void forget(const std::string& id);

  private:
    org_kde_plasma_virtual_desktop_management* manager_;
    std::map<std::string, std::unique_ptr<Desktop>> desktops_;  // by id
};

}  // namespace kelm::platform::wayland
