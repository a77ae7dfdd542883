#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kelm::platform::x11 {

class Connection;

// Runs `connect` on a thread of its own and waits for it at most `limit`; nothing when it takes
// longer. libxcb's handshake has no time limit, so a stopped server would hold the caller for
// good. An attempt that hangs is left to end by itself; until it does, later ones to the same
// display wait only for what is left of its limit instead of starting another, so a stopped
// server holds at most one thread.
std::shared_ptr<Connection> connectWithin(
    const std::string& displayName, std::chrono::milliseconds limit,
    const std::function<std::shared_ptr<Connection>()>& connect);

}  // namespace kelm::platform::x11
