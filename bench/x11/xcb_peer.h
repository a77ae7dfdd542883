#pragma once

// A plain XCB client of the same server as the backend, for peers' figures beside the
// backend's: what the server itself needs for a shared-memory image read and for telling a
// client that a window was drawn into, without any of the backend's work around them.

#include <sys/types.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelm::bench {

class XcbPeer {
  public:
    // Throws std::runtime_error when the display cannot be opened or lacks MIT-SHM or DAMAGE.
    explicit XcbPeer(const std::string& display);
    ~XcbPeer();
    XcbPeer(const XcbPeer&) = delete;
    XcbPeer& operator=(const XcbPeer&) = delete;

    // One request answered by the server (GetInputFocus): what every wait for an answer costs
    // at the least; false when the server did not answer.
    bool roundTrip();

    // The X server's process: -1 when the server is not on this machine's local socket.
    pid_t serverPid() const;
    // The processes of the desktop: the X server and, under a Wayland compositor, the
    // compositor too; empty when the server is not on this machine's local socket.
    std::vector<pid_t> desktopPids() const;

    // One ShmGetImage of an area of the window; false when it failed.
    bool readWindow(xcb_window_t window, int x, int y, int width, int height);

    // Reports every drawing into the window from now on.
    void watch(xcb_window_t window);
    // Drops what has been reported so far.
    void forgetDamage();
    // Waits for the next report; false when none came within `limit`.
    bool awaitDamage(std::chrono::milliseconds limit);

  private:
    xcb_connection_t* connection_ = nullptr;
    std::uint8_t damageNotify_ = 0;
    xcb_damage_damage_t damage_ = 0;
    int shmId_ = -1;
    void* memory_ = nullptr;
    std::size_t size_ = 0;
    std::uint32_t segment_ = 0;
};

}  // namespace kelm::bench
