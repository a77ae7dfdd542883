#include "manual_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace kelm::test {
namespace {

using namespace std::chrono_literals;

// A wait for other threads to settle polls this often, and turns into a failure after this long.
constexpr auto kPollInterval = 100us;
constexpr auto kGiveUpAfter = std::chrono::minutes(2);

}  // namespace

ManualClock::TimePoint ManualClock::now() const {
    return TimePoint(Duration(sinceEpoch_.load()));
}

bool ManualClock::waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                            TimePoint deadline, const std::function<bool()>& ready) const {
    Waiter waiter{&changed, deadline};
    {
        std::lock_guard guard(lock_);
        waiters_.push_back(&waiter);
    }
    struct Leave {
        const ManualClock& clock;
        Waiter& waiter;
        ~Leave() {
            std::lock_guard guard(clock.lock_);
            std::erase(clock.waiters_, &waiter);
        }
    } leave{*this, waiter};

    for (;;) {
        if (ready()) {
            return true;
        }
        // The advance is read before the time, so a waiter that reports it has seen an advance
        // has seen the time it set.
        const std::uint64_t advance = advances_.load();
        if (now() >= deadline) {
            return false;
        }
        waiter.seen.store(advance);
        // An advance that comes before this wait blocks is not lost: advance() notifies until
        // the waiter reports it has seen it.
        changed.wait(lock);
    }
}

void ManualClock::advance(Duration step) {
    sinceEpoch_ += step.count();
    const std::uint64_t advance = ++advances_;
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    for (;;) {
        {
            std::lock_guard guard(lock_);
            bool settled = true;
            for (Waiter* waiter : waiters_) {
                if (waiter->seen.load() < advance) {
                    settled = false;
                    waiter->changed->notify_all();
                }
            }
            if (settled) {
                return;
            }
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            // A waiter that never looks at the time again: the test's own fault, made visible.
            std::fprintf(stderr, "ManualClock: a waiter never saw the clock advance\n");
            std::abort();
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

bool ManualClock::awaitWaiter(TimePoint deadline, std::size_t count) const {
    const auto giveUp = std::chrono::steady_clock::now() + kGiveUpAfter;
    for (;;) {
        {
            std::lock_guard guard(lock_);
            const std::uint64_t advance = advances_.load();
            const auto waiting =
                std::count_if(waiters_.begin(), waiters_.end(), [&](const Waiter* waiter) {
                    return waiter->deadline == deadline && waiter->seen.load() == advance;
                });
            if (static_cast<std::size_t>(waiting) >= count) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() > giveUp) {
            return false;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

}  // namespace kelm::test
