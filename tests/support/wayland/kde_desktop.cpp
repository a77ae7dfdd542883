/*
 * Brings up a KDE desktop in a temporary folder: a session bus, PipeWire with WirePlumber, a
 * virtual KWin with Xwayland and, on request, the portal. The constructor's order matters, since
 * startBus and reserveXDisplay add to the environment that later programs are started with, and
 * the grants must be in place before KWin runs. The PipeWire, Wayland and X sockets are made
 * listening here and passed on as descriptors, while KWin and the portal's services are waited
 * for. Afterwards callKwin changes desktops and windows over the bus. stopAll takes everything
 * down, for the destructor and for a failed constructor alike.
 */
#include "kde_desktop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>

#include "x_client.h"

namespace kelm::waylandtest {

namespace {

using namespace std::chrono_literals;

// A desktop on a loaded two-core machine takes a few seconds; one that takes longer than this
// is broken.
constexpr auto kStartTime = 90s;

// Serves both as the socket's file name in the runtime folder and as WAYLAND_DISPLAY, so clients
// find the socket by it.
const std::string kWaylandSocket = "kelm-kde";

// A file that cannot be opened reads as an empty string. Callers count on that: logs() shows a
// bare heading, staleLock answers false and grant finds no placeholder.
std::string readFile(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Flushing before the check makes a failed open or a full disk show up here, not later in the
// program that reads the file.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A listening Unix socket at `path`, inheritable: the server it is made for is started with it
// and takes the connections that wait in its backlog, so nobody polls for the server to come up.
int listeningSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The comparison leaves room for the terminating zero: with Linux's 108-byte sun_path the
    // longest path accepted has 107 characters.
    if (path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("socket path too long: " + path);
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Leaving out SOCK_CLOEXEC is what lets the descriptor survive the exec of the server. The
    // caller closes its own copy once the server is started.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 128) != 0) {
        // Taken before close, which may overwrite errno.
        const std::string error = std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("cannot listen on " + path + ": " + error);
    }
    return fd;
}

// Returns -1 on failure, and otherwise a descriptor the caller owns. The path's length is not
// checked here; waitForKwin passes the path that listeningSocket has already measured.
int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// Whether an X display's lock file names a process that is gone (a test desktop that was killed
// leaves its lock behind, as a killed X server does).
bool staleLock(const std::string& path) {
    std::istringstream text(readFile(path));
    long pid = 0;
    // Signal 0 sends nothing and only tests whether the process exists. ESRCH means it does not;
    // EPERM would mean that it runs as another user, so that lock is respected. A file without a
    // positive number does not count as stale.
    return (text >> pid) && pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// The last lines of a log.
std::string tail(const std::string& text, std::size_t lines) {
    if (text.empty()) {
        return text;  // a log nothing was written to yet
    }
    std::size_t at = text.size();
    // One search more than the lines wanted, because the first finds the newline that ends the
    // text. For "a\nb\nc\n" and 2 lines the newlines at 5, 3 and 1 are found, and the text from 2
    // on, "b\nc\n", is returned. With too few newlines the search ends in npos and the whole text
    // is returned.
    for (std::size_t n = 0; n <= lines && at != std::string::npos && at > 0; ++n) {
        at = text.rfind('\n', at - 1);
    }
    return at == std::string::npos ? text : text.substr(at + 1);
}

// The classic locale keeps the decimal point: 1.5 must not reach KWin's command line as "1,5".
std::string scaleText(double scale) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << scale;
    return text.str();
}

}  // namespace

KdeDesktop::KdeDesktop(const Options& options) {
    try {
        root_ = makeDir("kde");
        runtimeDir_ = root_ + "/runtime";
        // mkdir makes one level at a time, so "/data" has to come before "/data/applications".
        for (const char* dir :
             {"/runtime", "/home", "/data", "/data/applications", "/config", "/cache", "/logs"}) {
            if (::mkdir((root_ + dir).c_str(), 0700) != 0) {
                throw std::runtime_error("cannot make " + root_ + dir);
            }
        }
        waylandDisplay_ = kWaylandSocket;
        environment_ = {"XDG_RUNTIME_DIR=" + runtimeDir_,
                        "HOME=" + root_ + "/home",
                        "XDG_DATA_HOME=" + root_ + "/data",
                        "XDG_CONFIG_HOME=" + root_ + "/config",
                        "XDG_CACHE_HOME=" + root_ + "/cache",
                        "XDG_CURRENT_DESKTOP=KDE",
                        "XDG_SESSION_TYPE=wayland",
                        "WAYLAND_DISPLAY=" + waylandDisplay_,
                        "QT_QPA_PLATFORM=wayland"};
        startBus();
        grant(options);
        startPipewire();
        // Kept in members so that restartCompositor can start KWin with the same screen again.
        size_ = {options.width, options.height};
        scale_ = options.scale;
        // Must come before startKwin, which needs the display's name and socket path and passes
        // DISPLAY on in the environment.
        reserveXDisplay();
        startKwin();
        if (options.portal) {
            startPortal();
        }
    } catch (const std::exception& error) {
        // The logs are read before stopAll deletes the folder they lie in. The cleanup has to
        // happen here because the destructor does not run for a constructor that throws.
        const std::string message = std::string(error.what()) + "\n" + logs();
        stopAll();
        throw std::runtime_error("the KDE desktop did not come up: " + message);
    }
}

KdeDesktop::~KdeDesktop() {
    stopAll();
}

void KdeDesktop::stopAll() {
    // The portal first (it is KWin's client), then the compositor (its Xwayland ends with it),
    // the session's services after it.
    while (!portal_.empty()) {
        portal_.back()->stop(SIGTERM, 5s);
        portal_.pop_back();
    }
    // Members that are still null are skipped, so this also ends a desktop that came up only in
    // part.
    for (auto* process : {&kwin_, &wireplumber_, &pipewire_, &bus_}) {
        if (*process) {
            (*process)->stop(SIGTERM, 5s);
            process->reset();
        }
    }
    // The path is empty until reserveXDisplay holds a lock, so the socket of a display that was
    // never reserved is not touched. The same goes for the lock file.
    if (!xSocket_.empty()) {
        ::unlink(xSocket_.c_str());
    }
    if (!xLock_.empty()) {
        ::unlink(xLock_.c_str());
    }
    if (!root_.empty()) {
        // With an error_code a failed removal is ignored, not thrown out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
}

std::string KdeDesktop::makeDir(const std::string& name) {
    std::string dir = "/tmp/kelm-" + name + "-XXXXXX";  // made private (0700)
    // mkdtemp replaces the six X's in place, so dir then holds the real name.
    if (mkdtemp(dir.data()) == nullptr) {
        throw std::runtime_error("cannot make a private directory for " + name);
    }
    return dir;
}

// Gives up to 40 lines for each log name, in the order the names were first started.
std::string KdeDesktop::logs() const {
    std::string text;
    for (const auto& name : logNames_) {
        text += "--- " + name + "\n" + tail(readFile(root_ + "/logs/" + name + ".log"), 40);
    }
    return text;
}

// Changes the calling process itself, so that programs it starts later inherit the desktop too.
// Call it before other threads use the environment, since setenv does not guard against them. The
// system bus address is dropped because this desktop starts no system bus.
void KdeDesktop::enter() const {
    for (const auto& entry : environment_) {
        // Split at the first equals sign only, as a value may hold more of them:
        // "DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/..." keeps "unix:path=/tmp/..." whole.
        const auto equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

// Runs "gdbus call" on this desktop's bus and returns the first line it prints, or an empty string
// if there is none. The arguments must begin with "--object-path", the path, "--method" and the
// method's name, in that order: the error message takes the name from index 3.
std::string KdeDesktop::callKwin(const std::vector<std::string>& arguments) {
    test::ChildProcess::Options start;
    start.arguments = {"call", "--session", "--dest", "org.kde.KWin"};
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    start.environment = environment_;
    test::ChildProcess gdbus("/usr/bin/gdbus", start);
    const auto answer = gdbus.readLine(kStartTime);
    if (gdbus.wait(kStartTime) != 0) {
        throw std::runtime_error("KWin did not answer " + arguments.at(3) + ": " +
                                 gdbus.readError(1s));
    }
    return answer.value_or("");
}

void KdeDesktop::makeDesktops(int count) {
    const std::string answer = callKwin({"--object-path", "/VirtualDesktopManager", "--method",
                                         "org.freedesktop.DBus.Properties.Get",
                                         "org.kde.KWin.VirtualDesktopManager", "count"});
    // "(<uint32 N>,)"
    const auto digits = answer.find_first_of("0123456789", answer.find("uint32") + 6);
    // The search for digits starts six characters past the start of "uint32", or the 32 in the
    // type's name would be read as the count. From "(<uint32 2>,)" and a count of 4, have runs
    // through 2 and 3, which adds "Desktop 3" at position 2 and "Desktop 4" at position 3:
    // positions start at 0, names at 1. An answer without digits counts as one desktop.
    for (int have = digits == std::string::npos ? 1 : std::stoi(answer.substr(digits));
         have < count; ++have) {
        callKwin({"--object-path", "/VirtualDesktopManager", "--method",
                  "org.kde.KWin.VirtualDesktopManager.createDesktop", std::to_string(have),
                  "Desktop " + std::to_string(have + 1)});
    }
}

void KdeDesktop::showDesktop(int number) {
    // The desktop must exist before KWin can switch to it. Numbers start at 1 here.
    makeDesktops(number);
    callKwin({"--object-path", "/KWin", "--method", "org.kde.KWin.setCurrentDesktop",
              std::to_string(number)});
}

// Desktop 0 stands for all desktops, and makeDesktops then has nothing to add.
void KdeDesktop::putWindowsOn(pid_t pid, int desktop) {
    makeDesktops(desktop);
    // A KWin script, as a person's "Move to desktop" or "All desktops" does it.
    const std::string name = "kelm-place-" + std::to_string(++scripts_);
    // The counter in the name gives each placement its own file and script name, so that it does
    // not clash with a script loaded earlier.
    const std::string script = root_ + "/" + name + ".js";
    const std::string place =
        desktop == 0 ? "c.onAllDesktops = true;"
                     : "c.onAllDesktops = false; c.desktop = " + std::to_string(desktop) + ";";
    // The script goes once through the windows that exist when it runs, so windows the process
    // opens later are not moved. Call this after they are on the screen.
    writeFile(script, "workspace.clientList().forEach(function (c) { if (c.pid == " +
                          std::to_string(pid) + ") { " + place + " } });\n");
    callKwin({"--object-path", "/Scripting", "--method", "org.kde.kwin.Scripting.loadScript",
              script, name});
    // loadScript only registers the script; this call makes it run.
    callKwin({"--object-path", "/Scripting", "--method", "org.kde.kwin.Scripting.start"});
}

// SIGKILL leaves KWin no chance to take leave of its clients, as in a crash. The process object
// stays in kwin_ until startKwin replaces it or stopAll resets it.
void KdeDesktop::killCompositor() {
    if (kwin_) {
        kwin_->stop(SIGKILL, 5s);
    }
}

// The bus, PipeWire, the X display number and the environment stay as they are, so clients find
// the new KWin under the same names. Programs that were connected to the old one, the portal's
// included, are not started again here.
void KdeDesktop::restartCompositor() {
    killCompositor();
    try {
        startKwin();
    } catch (const std::exception& error) {
        throw std::runtime_error(std::string("KWin did not start again: ") + error.what() + "\n" +
                                 logs());
    }
}

std::unique_ptr<test::ChildProcess> KdeDesktop::startLogged(const std::string& name,
                                                            const std::string& program,
                                                            std::vector<std::string> arguments,
                                                            const std::string& prelude) {
    // A program started a second time, as KWin is by restartCompositor, keeps its one entry and
    // appends to the same log.
    if (std::find(logNames_.begin(), logNames_.end(), name) == logNames_.end()) {
        logNames_.push_back(name);
    }
    test::ChildProcess::Options start;
    // bash takes the log's path as $0 and the program with its arguments as "$@". The last exec
    // replaces the shell, so the program keeps the shell's pid: stop signals reach it directly,
    // and a LISTEN_PID set from $$ in the prelude stays true.
    start.arguments = {"-c", prelude + "exec >>\"$0\" 2>&1; exec \"$@\"",
                       root_ + "/logs/" + name + ".log", program};
    start.arguments.insert(start.arguments.end(), arguments.begin(), arguments.end());
    start.environment = environment_;
    start.pipes = false;
    start.errorPipe = false;
    start.endSignal = SIGTERM;
    start.endGrace = 5s;
    return std::make_unique<test::ChildProcess>("/bin/bash", start);
}

void KdeDesktop::startBus() {
    // A bus of the desktop's own that starts no service by itself: whatever runs on this
    // desktop is started, and ended, here.
    const std::string config = root_ + "/bus.conf";
    // Having no servicedir element is what keeps this bus from starting services. The policy lets
    // any client own any name and send to any other.
    writeFile(config,
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig><type>session</type><listen>unix:path=" +
                  runtimeDir_ +
                  "/bus</listen>"
                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n");
    test::ChildProcess::Options start;
    // With --nofork the daemon stays our direct child, so stopping the child ends the bus. The
    // address is printed on its standard output, which is read below.
    start.arguments = {"--config-file=" + config, "--nofork", "--print-address"};
    start.environment = environment_;
    start.errorPipe = false;
    start.endSignal = SIGTERM;
    start.endGrace = 5s;
    bus_ = std::make_unique<test::ChildProcess>("/usr/bin/dbus-daemon", start);
    // It prints its address once it listens.
    const auto address = bus_->readLine(kStartTime);
    if (!address || address->empty()) {
        throw std::runtime_error("the session bus did not start");
    }
    // Each start takes environment_ as it is at that moment, so only programs started from here on
    // find the bus.
    environment_.push_back("DBUS_SESSION_BUS_ADDRESS=" + *address);
}

void KdeDesktop::grant(const Options& options) {
    // KWin looks the grant up by the program's own path among the applications ksycoca knows.
    const std::string grantFile = readFile(KELM_KDE_GRANT_TEMPLATE);
    const std::string placeholder = "@KELM_VIEWER_GRAB_PATH@";
    // This also catches a template that could not be read, since its text is then empty.
    if (grantFile.find(placeholder) == std::string::npos) {
        throw std::runtime_error("no program placeholder in " KELM_KDE_GRANT_TEMPLATE);
    }
    const auto& programs = options.grantedPrograms;
    for (std::size_t i = 0; i < programs.size(); ++i) {
        std::string text = grantFile;
        // canonical resolves symbolic links, so the entry names the real executable, and it throws
        // for a program that does not exist.
        text.replace(text.find(placeholder), placeholder.size(),
                     std::filesystem::canonical(programs[i]).string());
        writeFile(root_ + "/data/applications/kelm-granted-" + std::to_string(i) + ".desktop",
                  text);
    }
    // These programs get an entry of their own, for injecting input and managing windows; KWin
    // offers such restricted interfaces only to programs whose .desktop file lists them.
    for (std::size_t i = 0; i < options.inputPrograms.size(); ++i) {
        writeFile(root_ + "/data/applications/kelm-input-" + std::to_string(i) + ".desktop",
                  "[Desktop Entry]\nType=Application\nName=kelm test input\nNoDisplay=true\nExec=" +
                      std::filesystem::canonical(options.inputPrograms[i]).string() +
                      "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,"
                      "org_kde_plasma_window_management\n");
    }
    test::ChildProcess::Options start;
    start.environment = environment_;
    start.pipes = false;
    start.errorPipe = false;
    // Runs after the entries are written, since it builds the ksycoca cache from them.
    test::ChildProcess build("/usr/bin/kbuildsycoca5", start);
    if (build.wait(kStartTime) != 0) {
        throw std::runtime_error("kbuildsycoca5 failed");
    }
}

void KdeDesktop::startPortal() {
    // The picker's QML pieces that Debian ships only inside the whole Plasma workspace come
    // from its packages unpacked by scripts/install-deps.sh (see there).
    const std::string plasma = KELM_PLASMA_DIALOG_DIR;
    if (!std::filesystem::exists(plasma + "/qml/org/kde/taskmanager")) {
        throw std::runtime_error("the portal's picker needs " + plasma +
                                 ": run scripts/install-deps.sh");
    }
    // Setting XDG_DATA_DIRS replaces its default, so the usual system folders are named again
    // after the unpacked ones.
    const std::string prelude = "export QML2_IMPORT_PATH='" + plasma + "/qml' QT_PLUGIN_PATH='" +
                                plasma + "/plugins' XDG_DATA_DIRS='" + plasma +
                                "/share:/usr/local/share:/usr/share'; ";
    // The bus starts nothing by itself, so the portal has to find its permission store and its KDE
    // backend already there: hence this order and the wait after each start.
    for (const auto& [name, program, arguments, service] :
         {std::tuple{"permission-store", "/usr/libexec/xdg-permission-store",
                     std::vector<std::string>{"--replace"},
                     "org.freedesktop.impl.portal.PermissionStore"},
          std::tuple{"portal-kde", "/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde",
                     std::vector<std::string>{}, "org.freedesktop.impl.portal.desktop.kde"},
          std::tuple{"portal", "/usr/libexec/xdg-desktop-portal", std::vector<std::string>{},
                     "org.freedesktop.portal.Desktop"}}) {
        // Stored before the wait, so that stopAll also ends a service that never takes its name.
        portal_.push_back(startLogged(name, program, arguments, prelude));
        awaitName(service, *portal_.back());
    }
}

void KdeDesktop::awaitName(const std::string& name, test::ChildProcess& owner) {
    // Asked with the bus's own tool, as the desktop's programs see the bus.
    const auto deadline = std::chrono::steady_clock::now() + kStartTime;
    // An owner that has ended can no longer take the name, so the wait stops at once and does not
    // use up its 90 seconds.
    while (std::chrono::steady_clock::now() < deadline && !owner.ended()) {
        test::ChildProcess::Options ask;
        ask.arguments = {"--session",
                         "--print-reply",
                         "--dest=org.freedesktop.DBus",
                         "/org/freedesktop/DBus",
                         "org.freedesktop.DBus.NameHasOwner",
                         "string:" + name};
        ask.environment = environment_;
        ask.errorPipe = false;
        test::ChildProcess call("/usr/bin/dbus-send", ask);
        // The output is read to its end before the wait, so dbus-send cannot hang on a full pipe.
        const std::string answer = call.readRest();
        if (call.wait(kStartTime) == 0 && answer.find("boolean true") != std::string::npos) {
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    throw std::runtime_error(name + " did not come on the bus");
}

void KdeDesktop::startPipewire() {
    // Socket activation: PipeWire takes the socket made here, which is listening already.
    const int socket = listeningSocket(runtimeDir_ + "/pipewire-0");
    const std::string fd = std::to_string(socket);
    // Socket activation expects the first passed descriptor to be 3. A socket numbered 7 gives
    // "exec 3<&7 7<&-; ", which copies it to 3 and closes 7. One that is 3 already is left alone,
    // as the same line would close it again. LISTEN_PID must name the process that reads it; $$
    // does, because exec keeps the shell's pid.
    pipewire_ = startLogged("pipewire", "/usr/bin/pipewire", {},
                            (socket == 3 ? "" : "exec 3<&" + fd + " " + fd + "<&-; ") +
                                "export LISTEN_FDS=1 LISTEN_PID=$$; ");
    ::close(socket);
    // Needs no wait for PipeWire: an early connection stays in the socket's backlog.
    wireplumber_ = startLogged("wireplumber", "/usr/bin/wireplumber", {});
}

void KdeDesktop::reserveXDisplay() {
    // The umask cuts down the mode given to mkdir, so a folder made here gets its full mode from
    // chmod: writable for everyone, with the sticky bit.
    if (::mkdir("/tmp/.X11-unix", 01777) == 0) {
        ::chmod("/tmp/.X11-unix", 01777);
    }
    // Reserved with a lock file, as X servers do it.
    for (int display = 40; display < 200; ++display) {
        const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
        // O_EXCL makes creating the file and claiming the display one step, so two test programs
        // running at once cannot both get the same number.
        int lockFd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0444);
        if (lockFd < 0 && staleLock(lock)) {
            ::unlink(lock.c_str());
            // Tried once more after the stale lock is removed. If another program was faster, this
            // fails as well and the next number is tried.
            lockFd = ::open(lock.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0444);
        }
        if (lockFd < 0) {
            continue;
        }
        char pid[16];
        // An X lock file holds the pid padded to ten characters and a newline, 11 bytes in all:
        // pid 4242 is written after six spaces. staleLock reads the same format back.
        std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(::getpid()));
        [[maybe_unused]] const auto written = ::write(lockFd, pid, 11);
        ::close(lockFd);
        // Set only once the lock is ours, since stopAll deletes the files these members name.
        xLock_ = lock;
        xSocket_ = "/tmp/.X11-unix/X" + std::to_string(display);
        xDisplay_ = ":" + std::to_string(display);
        environment_.push_back("DISPLAY=" + xDisplay_);
        return;
    }
    throw std::runtime_error("no free X display");
}

void KdeDesktop::startKwin() {
    // The packaged binary carries a file capability that a container cannot grant (its exec
    // fails): a plain copy of it runs.
    const std::string kwin = root_ + "/kwin_wayland";
    // The copy is made once and used again on a restart. copy_file does not carry over extended
    // attributes, which is where the capability is kept.
    if (!std::filesystem::exists(kwin)) {
        std::filesystem::copy_file("/usr/bin/kwin_wayland", kwin);
    }
    // Its sockets are made here and handed to it, listening: clients that connect early wait in
    // the backlog until it serves them. What a KWin before it left is gone with it.
    const std::string waylandPath = runtimeDir_ + "/" + kWaylandSocket;
    ::unlink(waylandPath.c_str());
    ::unlink(xSocket_.c_str());
    // bind fails on a path that already exists, which is why both paths are unlinked first.
    const int wayland = listeningSocket(waylandPath);
    const int x = listeningSocket(xSocket_);
    // The descriptors pass through the shell under the same numbers, so the numbers in the
    // arguments hold in KWin. Our copies are closed right afterwards: otherwise the sockets would
    // go on listening after KWin has ended, and clients would wait on them in vain.
    kwin_ = startLogged("kwin", kwin,
                        {"--virtual", "--width", std::to_string(size_.first), "--height",
                         std::to_string(size_.second), "--scale", scaleText(scale_), "--socket",
                         kWaylandSocket, "--wayland-fd", std::to_string(wayland), "--xwayland",
                         "--xwayland-fd", std::to_string(x), "--xwayland-display", xDisplay_,
                         "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"});
    ::close(wayland);
    ::close(x);
    // One deadline covers both waits, so the X part gets only the time that KWin's start has left
    // over.
    const auto deadline = std::chrono::steady_clock::now() + kStartTime;
    waitForKwin(deadline);
    // KWin is Xwayland's window manager: once it has said so on the root, X clients are managed.
    x11test::XClient(xDisplay_).waitForWindowManager(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                              std::chrono::steady_clock::now()));
}

void KdeDesktop::waitForKwin(std::chrono::steady_clock::time_point deadline) {
    // The answer to a sync comes once KWin serves its clients, its globals made.
    const int fd = connectTo(runtimeDir_ + "/" + kWaylandSocket);
    wl_display* display = fd < 0 ? nullptr : wl_display_connect_to_fd(fd);
    if (display == nullptr) {
        throw std::runtime_error("cannot connect to KWin's socket");
    }
    bool done = false;
    static const wl_callback_listener events = {
        .done = [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
    };
    wl_callback* sync = wl_display_sync(display);
    wl_callback_add_listener(sync, &events, &done);
    // The request sits in a local buffer until it is flushed; without this KWin would never see it
    // and the loop would wait for nothing.
    wl_display_flush(display);
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Each poll lasts at most 100 ms, so a KWin that has ended is noticed soon: with 30 s left
        // it waits 100 ms, with 40 ms left only 40.
        pollfd watch{wl_display_get_fd(display), POLLIN, 0};
        // The checks run from left to right, and dispatch is reached only when there is something
        // to read, so it does not block past the deadline. A poll interrupted by a signal is not a
        // failure; the loop goes round again.
        if (left.count() <= 0 || kwin_->ended() ||
            (::poll(&watch, 1, static_cast<int>(std::min<long>(left.count(), 100))) < 0 &&
             errno != EINTR) ||
            ((watch.revents & POLLIN) != 0 && wl_display_dispatch(display) < 0)) {
            // The listener points at the local variable done, so callback and connection are
            // released before the exception leaves this function.
            wl_callback_destroy(sync);
            wl_display_disconnect(display);
            throw std::runtime_error("KWin did not come up");
        }
    }
    wl_callback_destroy(sync);
    wl_display_disconnect(display);
}

}  // namespace kelm::waylandtest
