#pragma once

// The one thread that breaks off connections whose X server has stalled.

#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <unordered_map>

#include "base/thread_safety.h"
#include "platform/x11/connection/round_trips.h"

namespace kelm::platform::x11 {

// Knows the round trips of every open connection of this backend, and runs the one thread that
// breaks off a connection whose server has stalled. The thread sleeps while nobody waits.
class StallWatchdog {
  public:
    // The process's one watchdog; it lives until the process ends.
    static StallWatchdog& instance();

    void add(xcb_connection_t* connection, RoundTrips* trips);
    void remove(xcb_connection_t* connection);
    // The round trips of a connection of this backend; nothing for a foreign one.
    RoundTrips* find(xcb_connection_t* connection);

    // A wait begins or ends somewhere; the thread watches while any is under way.
    void waitBegins();
    void waitEnds();

  private:
    StallWatchdog() = default;
    void run();

    Mutex lock_;
    std::condition_variable busy_;
    std::unordered_map<xcb_connection_t*, RoundTrips*> connections_ GUARDED_BY(lock_);
    std::atomic<int> waits_{0};
    bool running_ GUARDED_BY(lock_) = false;
};

}  // namespace kelm::platform::x11
