#include "desktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "x_client.h"

namespace kelm::x11test {

namespace {

using namespace std::chrono_literals;

// A desktop on a loaded machine may take a while; one that takes longer than this is broken.
constexpr auto kStartTime = 60s;

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream file(path);
    file << text;
    if (!file.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

// The X display weston's log names once its Xwayland's socket listens; empty before.
std::string xwaylandDisplay(const std::string& logPath) {
    std::ifstream file(logPath);
    const std::string log((std::istreambuf_iterator<char>(file)), {});
    const std::string marker = "xserver listening on display ";
    const auto at = log.find(marker);
    const auto end = at == std::string::npos ? at : log.find('\n', at);
    if (end == std::string::npos) {
        return {};  // not yet, or not yet the whole line
    }
    return log.substr(at + marker.size(), end - at - marker.size());
}

}  // namespace

const char* desktopName(DesktopKind kind) {
    switch (kind) {
        case DesktopKind::bare:
            return "Xvfb";
        case DesktopKind::metacity:
            return "metacity";
        case DesktopKind::weston:
            return "Xwayland";
        case DesktopKind::i3:
            return "i3";
        case DesktopKind::fluxbox:
            return "fluxbox";
    }
    return "";
}

std::string desktopCaseName(const DesktopCase& c) {
    return std::string(desktopName(c.kind)) + (c.argb ? "Argb" : "Rgb");
}

Desktop::Desktop(DesktopKind kind, const XvfbOptions& options) : kind_(kind) {
    if (kind == DesktopKind::weston) {
        startWeston(options);
    } else {
        xvfb_ = std::make_unique<XvfbServer>(options);
        display_ = xvfb_->display();
    }
    if (kind == DesktopKind::metacity) {
        manager_ = std::make_unique<test::ChildProcess>(
            "/usr/bin/metacity",
            serverOptions({}, {"DISPLAY=" + display_, "GSETTINGS_BACKEND=memory"}));
    } else if (kind == DesktopKind::i3) {
        startI3();
    } else if (kind == DesktopKind::fluxbox) {
        startFluxbox();
    }
    if (kind != DesktopKind::bare) {
        XClient(display_).waitForWindowManager(kStartTime);
    }
}

void Desktop::makePrivateDir(const std::string& name) {
    std::string dir = "/tmp/kelm-" + name + "-XXXXXX";  // made private (0700)
    if (mkdtemp(dir.data()) == nullptr) {
        throw std::runtime_error("cannot make a private directory for " + name);
    }
    privateDir_ = dir;
}

void Desktop::startI3() {
    // Floating, every window keeps the size and place it asks for, as a dialog does under a
    // tiling manager; tiled, it would fill the screen. No bar and nothing started: only the
    // manager runs, and its socket is its own.
    makePrivateDir("i3");
    const std::string config = privateDir_ + "/config";
    writeFile(config,
              "# i3 config file (v4)\n"
              "font fixed\n"
              "ipc-socket " +
                  privateDir_ +
                  "/ipc\n"
                  "focus_follows_mouse no\n"
                  "for_window [class=\".*\"] floating enable\n");
    manager_ = std::make_unique<test::ChildProcess>(
        "/usr/bin/i3", serverOptions({"-c", config}, {"DISPLAY=" + display_, "HOME=" + privateDir_,
                                                      "XDG_RUNTIME_DIR=" + privateDir_}));
}

void Desktop::startFluxbox() {
    // fluxbox fills a missing ~/.fluxbox with its defaults, and an existing one keeps what it
    // has. Its style would set the wallpaper with helper programs, which show a message window
    // when they fail and may outlive it: "unset" leaves the root alone and starts nothing. The
    // toolbar stays, as users have it.
    makePrivateDir("fluxbox");
    const std::string home = privateDir_ + "/.fluxbox";
    if (mkdir(home.c_str(), 0700) != 0) {
        throw std::runtime_error("cannot make a home for fluxbox");
    }
    writeFile(home + "/overlay", "background: unset\n");
    writeFile(home + "/init",
              "session.configVersion: 13\n"
              "session.screen0.workspaces: 1\n"
              "session.styleOverlay: " +
                  home + "/overlay\n");
    // Its handler of SIGTERM talks to the server and deadlocks when the signal lands inside
    // Xlib (fluxbox 1.3.5), as it does while the manager handles a client's exit; it has nothing
    // to clean up, its files being in the private directory.
    auto options =
        serverOptions({"-rc", home + "/init"}, {"DISPLAY=" + display_, "HOME=" + privateDir_});
    managerEnd_ = options.endSignal = SIGKILL;
    manager_ = std::make_unique<test::ChildProcess>("/usr/bin/fluxbox", options);
}

void Desktop::startWeston(const XvfbOptions& options) {
    // Xwayland's socket lives where every X server's does; on a fresh machine nobody made it.
    if (mkdir("/tmp/.X11-unix", 01777) == 0) {
        chmod("/tmp/.X11-unix", 01777);
    }
    makePrivateDir("weston");  // private, as weston wants it
    const std::string log = privateDir_ + "/weston.log";
    // The pixman renderer draws what changed, as a desktop's compositor does. The headless
    // default renders nothing, yet reads every byte of each buffer a client commits: some 20 ms
    // of a core per frame of a full-screen window, taken from the X server and us on a busy
    // machine.
    std::vector<std::string> arguments = {"--backend=headless-backend.so",
                                          "--xwayland",
                                          "--socket=wayland-kelm",
                                          "--width=" + std::to_string(options.width),
                                          "--height=" + std::to_string(options.height),
                                          "--no-config",
                                          "--idle-time=0",
                                          "--use-pixman",
                                          "--log=" + log};
    if (options.outputScale != 1) {
        arguments.push_back("--scale=" + std::to_string(options.outputScale));
    }
    manager_ = std::make_unique<test::ChildProcess>(
        "/usr/bin/weston", serverOptions(arguments, {"XDG_RUNTIME_DIR=" + privateDir_}));

    // weston writes the display to its log once Xwayland's socket listens (Xwayland itself
    // starts when the first X client connects). weston ending before that is a failure at once.
    const auto deadline = std::chrono::steady_clock::now() + kStartTime;
    while ((display_ = xwaylandDisplay(log)).empty()) {
        if (manager_->ended(20ms) || std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error("weston did not start its X server");
        }
    }
}

Desktop::~Desktop() {
    if (manager_) {
        manager_->stop(managerEnd_, 10s);
    }
    manager_.reset();
    xvfb_.reset();
    if (!privateDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(privateDir_, ignored);
    }
}

}  // namespace kelm::x11test
