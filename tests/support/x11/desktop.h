#pragma once

#include <memory>
#include <string>

#include "child_process.h"
#include "xvfb_server.h"

namespace kelm::x11test {

// The desktops the backend is tried on. Bare: Xvfb alone. Metacity: a compositing manager under
// Xvfb that frames every window in a 32-bit ARGB frame. Weston: a Wayland compositor (headless,
// no GPU) with its Xwayland server, as on GNOME and KDE Wayland desktops: rootless (the root
// window holds no picture) and every window in a 32-bit frame of weston's window manager.
enum class DesktopKind { bare, metacity, weston };

const char* desktopName(DesktopKind kind);

// What the desktop tests run on: each real desktop with the viewer in an ordinary window and in
// a 32-bit ARGB one, and bare Xvfb with the ARGB one (the ordinary one is the other tests' own).
struct DesktopCase {
    DesktopKind kind;
    bool argb;
};
inline constexpr DesktopCase kDesktopCases[] = {
    {DesktopKind::bare, true},    {DesktopKind::metacity, false}, {DesktopKind::metacity, true},
    {DesktopKind::weston, false}, {DesktopKind::weston, true},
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

    DesktopKind kind_;
    std::unique_ptr<XvfbServer> xvfb_;
    std::unique_ptr<test::ChildProcess> manager_;  // metacity, or weston with its Xwayland
    std::string runtimeDir_;                       // weston's private XDG_RUNTIME_DIR
    std::string display_;
};

}  // namespace kelm::x11test
