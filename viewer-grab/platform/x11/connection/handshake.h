#pragma once

// The X handshake, on a thread of its own so that its caller can give up in time.

#include <xcb/xcb.h>

#include <chrono>
#include <optional>
#include <string>

namespace kelm::platform::x11 {

// A connection whose server has answered the handshake, and the screen the display names.
struct Greeting {
    xcb_connection_t* connection = nullptr;
    int screen = 0;
};

// Connects to the display on a thread of its own and waits at most `limit` for the server's
// answer; nothing when it failed or took longer. libxcb's handshake has no time limit, so a
// stopped server would hold the caller for good. An attempt that hangs is left to end by
// itself (and to close what it made); until it does, later ones to the same display wait only
// for what is left of its limit instead of starting another, so a stopped server holds at most
// one thread.
std::optional<Greeting> greetWithin(const std::string& displayName,
                                    std::chrono::milliseconds limit);

}  // namespace kelm::platform::x11
