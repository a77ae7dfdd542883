// One listing of what is on screen, shared by the overlapping callers of a connection.
#include "platform/x11/windows/shared_listing.h"

namespace kelm::platform::x11 {

ScreenListing SharedListing::facts(const Connection& connection,
                                   const std::shared_ptr<const void>& owner) {
    const auto scale = scale_.ask(connection, owner);
    const auto monitors = askMonitors(connection);
    ScreenListing listing;
    listing.scale = scale_.answer(connection, owner, scale);
    listing.monitors = monitorsAnswered(connection, monitors);
    return listing;
}

ScreenListing SharedListing::onScreen(const Connection& connection,
                                      const std::shared_ptr<const void>& owner,
                                      Mutex& manyRequests) {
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
        ScreenListing listing;
        try {
            MutexLock many(manyRequests);
            // Asked before the listing's first question and answered after its last: they
            // travel with it.
            const auto scale = scale_.ask(connection, owner);
            const auto monitors = askMonitors(connection);
            listing.windows = listWindows(connection, true);
            listing.scale = scale_.answer(connection, owner, scale);
            listing.monitors = monitorsAnswered(connection, monitors);
        } catch (...) {
            // Out of memory: the waiters must still be let go, and list again themselves.
            guard.lock();
            running_ = false;
            ended_.notify_all();
            throw;
        }
        guard.lock();
        latest_ = std::move(listing);
        endedCount_ = number;
        running_ = false;
        ended_.notify_all();
    }
    return latest_;
}

}  // namespace kelm::platform::x11
