#pragma once

// One ScreenCast session of the desktop portal for one window: created, the window selected
// (or an earlier choice restored), started, and its PipeWire remote opened. The session lives
// on a bus connection of its own, because the portal ends a session when the connection that
// created it goes away; once it streams, a thread of its own watches for the portal's Closed
// signal on that connection.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/wayland/portal_bus.h"

namespace kelm::platform::wayland::portal {

// What Start answered for the chosen window.
struct ChosenWindow {
    std::uint32_t nodeId = 0;
    // The stream's size as the portal announced it; 0 where it did not.
    std::int64_t width = 0;
    std::int64_t height = 0;
    // The token that restores this choice later without a dialog; empty when none came. A
    // token restores once: every restore hands out the next one.
    std::string restoreToken;
};

enum class StartOutcome {
    started,   // a window is chosen and streams
    declined,  // the person cancelled the dialog
    failed,    // the portal ended the request some other way
    noAnswer,  // no answer before the deadline (a dialog waiting for a person was closed)
};

class ScreenCastSession {
  public:
    // Creates the session. Throws PlatformError when there is no portal or it refuses.
    explicit ScreenCastSession(Deadline deadline);
    ~ScreenCastSession();
    ScreenCastSession(const ScreenCastSession&) = delete;
    ScreenCastSession& operator=(const ScreenCastSession&) = delete;

    // Selects one window, to be remembered until revoked, and starts. With a restore token the
    // portal restores that earlier choice; where it cannot, it shows its dialog, which a
    // deadline short of a person's answer closes again (noAnswer).
    StartOutcome start(const std::string& restoreToken, Deadline deadline);
    const ChosenWindow& chosen() const { return chosen_; }

    // The PipeWire remote that carries the chosen window's node; the caller owns the fd.
    int openPipeWireRemote(Deadline deadline);

    // Calls `closed` once, from the session's own thread, when the portal closes the session
    // or the connection to it breaks. After this the connection belongs to that thread until
    // the destructor, which stops it first; the destructor never returns while `closed` runs.
    void watchClosed(std::function<void()> closed);

  private:
    static int onClosed(sd_bus_message* message, void* userdata, sd_bus_error* error);
    void watch(std::function<void()> closed);

    BusPtr bus_;
    std::string sessionPath_;
    SlotPtr closedSlot_;
    bool closedByPortal_ = false;  // touched by the bus's callbacks only
    ChosenWindow chosen_;
    int wakeFd_ = -1;
    std::thread watcher_;
};

}  // namespace kelm::platform::wayland::portal
