#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>
#include <memory>

#include "manual_clock.h"
#include "runtime/timer_service.h"
#include "runtime/worker.h"

namespace kelm::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Worker, AWaitingTaskDoesNotHoldUpAnother) {
    std::promise<void> released;
    std::promise<void> secondRan;
    spawn([f = released.get_future().share()] { f.wait(); });
    spawn([&] { secondRan.set_value(); });
    // A held-up task never runs; the bound only turns that hang into a failure.
    EXPECT_EQ(secondRan.get_future().wait_for(5min), std::future_status::ready);
    released.set_value();
}

// More request tasks than any fixed pool of a few hundred threads, each waiting for an
// operation of its own, as a burst of requests racing their time limits does: every operation
// runs, none waits behind the tasks that wait for it.
TEST(Worker, RequestTasksWaitingForOperationsNeverStarveThem) {
    constexpr int kTasks = 1500;
    // Owned by the tasks too: a failing run must not leave them writing into a finished test.
    struct Burst {
        std::atomic<int> finished{0};
        std::promise<void> allFinished;
    };
    auto burst = std::make_shared<Burst>();
    for (int i = 0; i < kTasks; ++i) {
        spawn([burst] {
            auto ran = std::make_shared<std::promise<void>>();
            auto done = ran->get_future();
            spawnOperation([ran] { ran->set_value(); });
            done.wait();
            if (++burst->finished == kTasks) {
                burst->allFinished.set_value();
            }
        });
    }
    // A starved pool never finishes; the bound only turns that hang into a failure.
    EXPECT_EQ(burst->allFinished.get_future().wait_for(5min), std::future_status::ready)
        << burst->finished << " of " << kTasks << " finished";
}

TEST(TimerService, RunsWorkAfterItsDelayUnlessCancelled) {
    test::ManualClock clock;
    TimerService timers(clock);
    std::promise<Clock::TimePoint> ranAt;
    std::atomic<bool> cancelledRan{false};
    const Clock::TimePoint start = clock.now();
    TimerHandle cancelled = timers.after(1h, [&] { cancelledRan = true; });
    timers.after(40ms, [&] { ranAt.set_value(clock.now()); });
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(cancelled.cancel());

    // Work runs in the order it falls due: work due now runs before work due a millisecond on,
    // unless that was (wrongly) run already.
    clock.advance(39ms);
    std::promise<void> probed;
    timers.after(0s, [&] { probed.set_value(); });
    probed.get_future().wait();
    auto ran = ranAt.get_future();
    EXPECT_EQ(ran.wait_for(0s), std::future_status::timeout) << "ran before its delay";

    clock.advance(1ms);
    EXPECT_EQ(ran.get(), start + 40ms);

    // Long past the cancelled work's time: work due after it has run, and it has not.
    clock.advance(2h);
    std::promise<void> later;
    timers.after(0s, [&] { later.set_value(); });
    later.get_future().wait();
    EXPECT_FALSE(cancelledRan);
}

TEST(TimerService, AnyDelayIsSafe) {
    TimerService timers;
    const double delays[] = {-1.0, 0.0, std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::infinity()};
    for (const double seconds : delays) {
        std::promise<void> ran;
        timers.after(std::chrono::duration<double>(seconds), [&] { ran.set_value(); });
        EXPECT_EQ(ran.get_future().wait_for(5min), std::future_status::ready) << seconds;
    }
    for (const double seconds : {1e300, std::numeric_limits<double>::infinity()}) {
        TimerHandle far = timers.after(std::chrono::duration<double>(seconds), [] {});
        EXPECT_TRUE(far.cancel()) << seconds;  // still pending: it did not wrap into the past
    }
}

TEST(TimerService, ACancelAfterTheWorkRanReportsFalse) {
    TimerService timers;
    std::promise<void> ran;
    TimerHandle handle = timers.after(0s, [&] { ran.set_value(); });
    ran.get_future().wait();
    EXPECT_FALSE(handle.cancel());
}

}  // namespace
}  // namespace kelm::runtime
