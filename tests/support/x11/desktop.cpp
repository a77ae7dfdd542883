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
    }
    if (kind != DesktopKind::bare) {
        XClient(display_).waitForWindowManager(kStartTime);
    }
}

void Desktop::startWeston(const XvfbOptions& options) {
    // Xwayland's socket lives where every X server's does; on a fresh machine nobody made it.
    if (mkdir("/tmp/.X11-unix", 01777) == 0) {
        chmod("/tmp/.X11-unix", 01777);
    }
    char dir[] = "/tmp/kelm-weston-XXXXXX";  // made private (0700), as weston wants it
    if (mkdtemp(dir) == nullptr) {
        throw std::runtime_error("cannot make a runtime directory for weston");
    }
    runtimeDir_ = dir;
    const std::string log = runtimeDir_ + "/weston.log";
    // The pixman renderer draws what changed, as a desktop's compositor does. The headless
    // default renders nothing, yet reads every byte of each buffer a client commits: some 20 ms
    // of a core per frame of a full-screen window, taken from the X server and us on a busy
    // machine.
    manager_ = std::make_unique<test::ChildProcess>(
        "/usr/bin/weston",
        serverOptions({"--backend=headless-backend.so", "--xwayland", "--socket=wayland-kelm",
                       "--width=" + std::to_string(options.width),
                       "--height=" + std::to_string(options.height), "--no-config", "--idle-time=0",
                       "--use-pixman", "--log=" + log},
                      {"XDG_RUNTIME_DIR=" + runtimeDir_}));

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
        manager_->stop(SIGTERM, 10s);
    }
    manager_.reset();
    xvfb_.reset();
    if (!runtimeDir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
    }
}

}  // namespace kelm::x11test
