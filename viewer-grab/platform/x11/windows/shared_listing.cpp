// One listing of what is on screen, shared by the overlapping callers of a connection.
#include "platform/x11/windows/shared_listing.h"

namespace kelm::platform::x11 {

std::vector<TopLevel> SharedListing::onScreen(const Connection& connection, Mutex& manyRequests) {
    MutexLock guard(lock_);
    // The first listing begun after this call, or any later one.
    const std::uint64_t wanted = begun_ + 1;
    while (endedCount_ < wanted) {
        if (running_) {
            guard.wait(ended_);
            continue;
        }
        running_ = true;
        const std::uint64_t number = ++begun_;
        guard.unlock();
        std::vector<TopLevel> windows;
        try {
            MutexLock many(manyRequests);
            windows = listWindows(connection, true);
        } catch (...) {
            // Out of memory: the waiters must still be let go, and list again themselves.
            guard.lock();
            running_ = false;
            ended_.notify_all();
            throw;
        }
        guard.lock();
        latest_ = std::move(windows);
        endedCount_ = number;
        running_ = false;
        ended_.notify_all();
    }
    return latest_;
}

}  // namespace kelm::platform::x11
