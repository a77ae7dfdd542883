#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace kelm::waylandtest {

// A headless KDE Plasma desktop for one test program: its own session bus, PipeWire with
// WirePlumber, and KWin on a virtual output with its Xwayland, all in a private runtime folder
// and home. Programs named in `grantedPrograms` get KWin's window-management and screencast
// interfaces through the helper's .desktop file, as an installed helper does; programs named in
// `inputPrograms` get KDE's fake input and window management (a test that answers the portal's
// picker, KdePicker). With `portal`, the desktop portal with its KDE backend runs as well.
// Everything it starts ends when the object goes away, however the test ends.
class KdeDesktop {
  public:
    struct Options {
        int width = 1280;
        int height = 720;
        std::vector<std::string> grantedPrograms;
        // The virtual output's scale: its size above is in points, its mode scale times larger.
        double scale = 1;
        std::vector<std::string> inputPrograms = {};
        bool portal = false;
    };

    // Throws std::runtime_error, with the desktop's logs, when it does not come up.
    explicit KdeDesktop(const Options& options);
    ~KdeDesktop();
    KdeDesktop(const KdeDesktop&) = delete;
    KdeDesktop& operator=(const KdeDesktop&) = delete;

    // "NAME=value" entries that put a program on this desktop: runtime folder, Wayland and X
    // displays, session bus, home and XDG folders.
    const std::vector<std::string>& environment() const { return environment_; }
    const std::string& waylandDisplay() const { return waylandDisplay_; }
    const std::string& xDisplay() const { return xDisplay_; }
    const std::string& runtimeDir() const { return runtimeDir_; }
    // The last lines each process of the desktop wrote, for a failure message.
    std::string logs() const;
    // Puts this process itself on the desktop (setenv of environment()).
    void enter() const;
    // Shows virtual desktop `number` (from 1), making desktops up to it where there are fewer;
    // returns once KWin has switched.
    void showDesktop(int number);
    // Puts the windows of `pid` on virtual desktop `desktop` (from 1), or on all of them (0).
    // KWin does it soon after this returns.
    void putWindowsOn(pid_t pid, int desktop);
    // Kills KWin, as when the compositor crashes; the session's other services stay.
    void killCompositor();
    // Kills KWin and starts it again on the same sockets, as Plasma does after a crash.
    void restartCompositor();

  private:
    std::string makeDir(const std::string& name);
    // Starts `program` with its output in a log of its own, through a shell that first runs
    // `prelude` (empty, or commands that set up descriptors and variables).
    std::unique_ptr<test::ChildProcess> startLogged(const std::string& name,
                                                    const std::string& program,
                                                    std::vector<std::string> arguments,
                                                    const std::string& prelude = {});
    // gdbus call to KWin with `arguments`; its answer's first line.
    std::string callKwin(const std::vector<std::string>& arguments);
    void makeDesktops(int count);
    void startBus();
    void grant(const Options& options);
    void startPortal();
    // Waits until `name` is owned on the session bus, or `owner` ended.
    void awaitName(const std::string& name, test::ChildProcess& owner);
    void startPipewire();
    void reserveXDisplay();
    void startKwin();
    void waitForKwin(std::chrono::steady_clock::time_point deadline);
    void stopAll();

    std::string root_;  // private (0700): runtime folder, home, logs
    std::string runtimeDir_;
    std::string waylandDisplay_;
    std::string xDisplay_;
    std::pair<int, int> size_;  // of the virtual output
    double scale_ = 1;
    int scripts_ = 0;      // KWin scripts loaded, for their names
    std::string xLock_;    // the lock file that reserves the X display
    std::string xSocket_;  // its socket's path
    std::vector<std::string> environment_;
    std::vector<std::string> logNames_;
    std::unique_ptr<test::ChildProcess> bus_;
    std::unique_ptr<test::ChildProcess> pipewire_;
    std::unique_ptr<test::ChildProcess> wireplumber_;
    std::unique_ptr<test::ChildProcess> kwin_;
    std::vector<std::unique_ptr<test::ChildProcess>> portal_;  // store, backend, portal
};

}  // namespace kelm::waylandtest
