#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "gnome_remote.h"
#include "pipewire_daemon.h"
#include "platform/wayland/portal_bus.h"

namespace kelm::waylandtest {

// A headless GNOME 43 desktop with its screen-sharing portal, for one test program: a session
// bus and a system bus of its own, PipeWire with WirePlumber, dconf, gnome-shell on a virtual
// monitor, the permission store, xdg-desktop-portal-gnome and xdg-desktop-portal, in a private
// folder that holds the runtime folder, home and state folder. Each start is waited for on the
// bus. The only services the bus can start by itself are the portal's
// GNOME backend and the permission store (the backend crashes when a session closes under its
// dialog, and the portal starts it again); everything on the bus is ended with the desktop.
class GnomeDesktop {
  public:
    // Applications with a .desktop file, so that GNOME gives their windows a stable app id.
    explicit GnomeDesktop(const std::vector<std::string>& appIds = {"kelm-wayland-host"});
    ~GnomeDesktop();
    GnomeDesktop(const GnomeDesktop&) = delete;
    GnomeDesktop& operator=(const GnomeDesktop&) = delete;

    // "NAME=value" entries that put a program on this desktop.
    const std::vector<std::string>& environment() const { return environment_; }
    const std::string& busAddress() const { return sessionAddress_; }
    // The folder the helper keeps its grant in (XDG_STATE_HOME/kelm-viewer-grab).
    std::string grantFolder() const { return root_ + "/state/kelm-viewer-grab"; }
    // Keys and clicks on the desktop.
    GnomeRemote& remote() { return *remote_; }
    // The number of screencast grants the permission store holds.
    int storedGrants();

    // Answers the portal's window picker as a person would, with the pointer, once the
    // monitor's picture shows it: the first window ("Remember this selection" left on) and
    // Share, or Cancel. Each click is checked in the picture and repeated while it had no
    // effect (a dialog that is up but not yet taking input). False when the picker did not come
    // or did not answer in time; the last picture is then in pickerFailurePicture().
    // `whileShown` runs once the picker is on the screen, before it is answered.
    enum class PickerAnswer { share, cancel };
    bool answerPicker(
        PickerAnswer answer, const std::function<void()>& whileShown = [] {});
    static std::string pickerFailurePicture();
    // The last lines each process of the desktop wrote, for a failure message.
    std::string logs() const;

  private:
    std::unique_ptr<test::ChildProcess> startLogged(const std::string& name,
                                                    const std::string& program,
                                                    const std::vector<std::string>& arguments,
                                                    std::vector<std::string> environment = {});
    std::string startBus(const std::string& name, const std::string& type,
                         const std::string& serviceDir);
    void awaitName(const char* name, const test::ChildProcess& owner);
    void leaveOverview();
    void endWhatIsLeftOnTheBus();
    void stopAll();

    std::string root_;
    std::unique_ptr<PipeWireDaemon> pipewire_;  // its runtime folder is the desktop's
    std::string runtimeDir_;
    std::string sessionAddress_;
    std::vector<std::string> environment_;
    std::vector<std::string> logNames_;
    platform::wayland::portal::BusPtr bus_;  // ours, to watch names and end what is left
    std::vector<std::unique_ptr<test::ChildProcess>> buses_;
    std::vector<std::unique_ptr<test::ChildProcess>> processes_;  // in the order started
    std::unique_ptr<GnomeRemote> remote_;
};

}  // namespace kelm::waylandtest
