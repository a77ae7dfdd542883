// The one thread that breaks off connections whose X server has stalled.
#include "platform/x11/connection/stall_watchdog.h"

#include <system_error>
#include <thread>

namespace kelm::platform::x11 {

namespace {

// How often a waited-on connection is looked at: a stall is noticed within a quarter of the
// limit after it passed.
constexpr auto kLookInterval = kStallLimit / 4;

}  // namespace

StallWatchdog& StallWatchdog::instance() {
    // Never destroyed: connections of detached threads may outlive static destruction.
    static auto* watchdog = new StallWatchdog();
    return *watchdog;
}

void StallWatchdog::add(xcb_connection_t* connection, RoundTrips* trips) {
    MutexLock guard(lock_);
    connections_[connection] = trips;
    if (!running_) {
        try {
            std::thread(&StallWatchdog::run, this).detach();
            running_ = true;
        } catch (const std::system_error&) {
            // Without the thread, waits still end when the server closes the connection; the
            // next connection tries again.
        }
    }
}

void StallWatchdog::remove(xcb_connection_t* connection) {
    MutexLock guard(lock_);
    connections_.erase(connection);
}

RoundTrips* StallWatchdog::find(xcb_connection_t* connection) {
    MutexLock guard(lock_);
    const auto found = connections_.find(connection);
    return found == connections_.end() ? nullptr : found->second;
}

void StallWatchdog::waitBegins() {
    if (waits_.fetch_add(1, std::memory_order_acq_rel) == 0) {
        // Under the lock, so the thread cannot miss it between its test and its sleep.
        MutexLock guard(lock_);
        busy_.notify_one();
    }
}

void StallWatchdog::waitEnds() {
    waits_.fetch_sub(1, std::memory_order_acq_rel);
}

void StallWatchdog::run() {
    MutexLock lock(lock_);
    for (;;) {
        while (waits_.load(std::memory_order_acquire) <= 0) {
            lock.wait(busy_);
        }
        lock.unlock();
        std::this_thread::sleep_for(kLookInterval);
        lock.lock();
        // A connection is in the map only while it is open, so breaking it off here is safe.
        const auto now = RoundTrips::Clock::now();
        for (const auto& [connection, trips] : connections_) {
            if (trips->stalled(now)) {
                trips->breakOff();
            }
        }
    }
}

}  // namespace kelm::platform::x11
