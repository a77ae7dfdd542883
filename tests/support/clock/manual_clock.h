#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/clock.h"

namespace kelm::test {

// A clock that stands still until the test moves it, so that a time limit passes exactly when
// the test says so, never because the machine is slow, and without waiting for it.
//
//   ManualClock clock;
//   auto answer = std::async(std::launch::async, [&] { return waitsOnTheClock(clock); });
//   ASSERT_TRUE(clock.awaitWaiter(clock.now() + 1s));  // it waits for its 1 second limit
//   clock.advance(999ms);  // still waiting: answer is not ready
//   clock.advance(1ms);    // the limit has passed
class ManualClock final : public runtime::Clock {
  public:
    TimePoint now() const override;
    bool waitUntil(std::condition_variable& changed, std::unique_lock<std::mutex>& lock,
                   TimePoint deadline, const std::function<bool()>& ready) const override;

    // Moves the clock on by `step`. Returns once every thread that waits on the clock has seen
    // the new time: it has either left its wait or waits again, so whatever the new time does
    // not finish is certain to be still waiting.
    void advance(Duration step);

    // Blocks until `count` threads wait on the clock for `deadline`, each having seen the
    // current time. False when they do not within minutes: a hang becomes a failure.
    bool awaitWaiter(TimePoint deadline, std::size_t count = 1) const;

  private:
    struct Waiter {
        std::condition_variable* changed;
        TimePoint deadline;
        // The last advance this waiter has seen the time of before it began to wait.
        std::atomic<std::uint64_t> seen{0};
    };

    // Far from the clock's epoch, so that a test may also look back.
    std::atomic<Duration::rep> sinceEpoch_{
        std::chrono::duration_cast<Duration>(std::chrono::hours(1000)).count()};
    std::atomic<std::uint64_t> advances_{1};
    mutable std::mutex lock_;  // guards waiters_; taken after a waiter's own lock, never before
    mutable std::vector<Waiter*> waiters_;
};

// Runs `call` on a thread of its own until it waits on `clock` for `limit` from now, then lets
// that limit pass: first up to just before it, where `call` must still be waiting, then all of
// it. Returns once `call` has returned; false when it never waited for that limit (time is let
// pass anyway) or returned before the limit had passed.
template <class Call>
bool passLimit(ManualClock& clock, runtime::Clock::Duration limit, Call call) {
    using namespace std::chrono_literals;
    const runtime::Clock::TimePoint deadline = clock.now() + limit;
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        call();
        returned = true;
    });
    const bool waited = clock.awaitWaiter(deadline);
    clock.advance(limit - 1ns);
    const bool early = returned;
    clock.advance(1ns);
    caller.join();
    return waited && !early;
}

}  // namespace kelm::test
