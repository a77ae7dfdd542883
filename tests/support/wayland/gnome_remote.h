#pragma once

// A test's hands and eyes on a headless GNOME desktop: mutter's RemoteDesktop sends keys and
// pointer clicks (which drives the portal's window picker), and the monitor's screencast, which
// the pointer needs anyway, gives a picture of the whole screen for a failing test's log.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/wayland/portal_bus.h"

namespace kelm::waylandtest {

class GnomeRemote {
  public:
    // Keysyms the picker's tests press.
    static constexpr std::uint32_t kTab = 0xff09;
    static constexpr std::uint32_t kReturn = 0xff0d;
    static constexpr std::uint32_t kEscape = 0xff1b;
    static constexpr std::uint32_t kSpace = 0x0020;
    static constexpr std::uint32_t kDown = 0xff54;

    // Starts a remote desktop session on the session bus at `busAddress`, with the monitor
    // `connector` recorded. Throws std::runtime_error when mutter refuses.
    GnomeRemote(const std::string& busAddress, const std::string& connector = "Meta-0");
    ~GnomeRemote();
    GnomeRemote(const GnomeRemote&) = delete;
    GnomeRemote& operator=(const GnomeRemote&) = delete;

    void pressKey(std::uint32_t keysym);
    // Moves the pointer to (x, y) of the monitor and clicks the left button.
    void click(double x, double y);

    // The monitor's PipeWire node on the session's default daemon.
    std::uint32_t monitorNode() const { return node_; }

  private:
    void call(const char* path, const char* interface, const char* method, const char* types, ...);

    kelm::platform::wayland::portal::BusPtr bus_;
    std::string remotePath_;
    std::string castPath_;
    std::string streamPath_;
    std::uint32_t node_ = 0;
};

}  // namespace kelm::waylandtest
