#pragma once

#include <csignal>
#include <memory>
#include <string>

#include "child_process.h"
#include "xvfb_server.h"

namespace kelm::x11test {

// The desktops the backend is tried on. Bare: Xvfb alone. Metacity: a compositing manager under
// Xvfb that frames every window in a 32-bit ARGB frame. Weston: a Wayland compositor (headless,
// no GPU) with its Xwayland server, as on GNOME and KDE Wayland desktops: rootless (the root
// window holds no picture) and every window in a 32-bit frame of weston's window manager.
// i3 (every window floating, as its dialogs are) and fluxbox (with its toolbar): reparenting
// managers without compositing whose frames are override-redirect windows.
enum class DesktopKind { bare, metacity, weston, i3, fluxbox };

const char* desktopName(DesktopKind kind);

// What the desktop tests run on: each real desktop with the viewer in an ordinary window and in
// a 32-bit ARGB one, and bare Xvfb with the ARGB one (the ordinary one is the other tests' own).
struct DesktopCase {
    DesktopKind kind;
    bool argb;
};
inline constexpr DesktopCase kDesktopCases[] = {
    {DesktopKind::bare, true},    {DesktopKind::metacity, false}, {DesktopKind::metacity, true},
    {DesktopKind::weston, false}, {DesktopKind::weston, true},    {DesktopKind::i3, false},
    {DesktopKind::i3, true},      {DesktopKind::fluxbox, false},  {DesktopKind::fluxbox, true},
};
// A test name for a case, such as "XwaylandArgb".
std::string desktopCaseName(const DesktopCase& c);

// A private desktop for one test: the X server, and its window manager running and ready to
// manage windows. Everything is stopped when the object goes away, however the test ends.
class Desktop {
  public:
    // Throws std::runtime_error when the desktop does not come up.
    explicit Desktop(DesktopKind kind, const XvfbOptions& options = {});
    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    DesktopKind kind() const { return kind_; }
    // ":N", for DISPLAY or a connection.
    const std::string& display() const { return display_; }

  private:
    void startWeston(const XvfbOptions& options);
    void startI3();
    void startFluxbox();
    // Makes privateDir_, for the manager's own files.
    void makePrivateDir(const std::string& name);

    DesktopKind kind_;
    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<test::ChildProcess> manager_;  // the window manager, or weston with Xwayland
    int managerEnd_ = SIGTERM;                     // how the manager is asked to end
    // The manager's files, never the user's: weston's XDG_RUNTIME_DIR, i3's configuration and
    // socket, fluxbox's home.
    std::string privateDir_;
    std::string display_;
};

}  // namespace kelm::x11test
