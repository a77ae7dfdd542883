/*
 * Checks that spawned tasks do not wait for each other and that timers run, cancel and cope with
 * extreme delays. Tasks and timer work run on other threads and report back through promises and
 * atomics owned by the test, so each test waits for them before it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <limits>

#include "runtime/timer_service.h"
#include "runtime/worker.h"

namespace kelm::runtime {
namespace {

using namespace std::chrono_literals;

TEST(Worker, AWaitingTaskDoesNotHoldUpAnother) {
    std::promise<void> released;
    std::promise<void> secondRan;
    // The first task holds its own shared future, so it does not depend on this function's locals
    // while it waits.
    spawn([f = released.get_future().share()] { f.wait(); });
    spawn([&] { secondRan.set_value(); });
    EXPECT_EQ(secondRan.get_future().wait_for(5s), std::future_status::ready);
    released.set_value();
}

TEST(Worker, ManyWaitingTasksAllRun) {
    constexpr int kTasks = 200;
    std::promise<void> gate;
    auto open = gate.get_future().share();
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    for (int i = 0; i < kTasks; ++i) {
        spawn([&, open] {
            ++started;
            open.wait();
            ++finished;
        });
    }
    // The gate opens only after all 200 tasks have started, so each must have got a thread while
    // the others were blocked.
    while (started < kTasks) {
        std::this_thread::sleep_for(1ms);
    }
    gate.set_value();
    while (finished < kTasks) {
        std::this_thread::sleep_for(1ms);
    }
    SUCCEED();
}

// The cancelled work was due at 20 ms, before the 40 ms work that the test waits for, so it had
// its chance to run. Only the first cancel() reports true.
TEST(TimerService, RunsWorkAfterItsDelayUnlessCancelled) {
    TimerService timers;
    std::promise<void> ran;
    std::atomic<bool> cancelledRan{false};
    const auto start = std::chrono::steady_clock::now();
    TimerHandle cancelled = timers.after(20ms, [&] { cancelledRan = true; });
    timers.after(40ms, [&] { ran.set_value(); });
    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(cancelled.cancel());
    ran.get_future().wait();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
    EXPECT_FALSE(cancelledRan);
}

// Negative, zero and NaN delays count as due now; delays too large for the clock stay pending.
TEST(TimerService, AnyDelayIsSafe) {
    TimerService timers;
    const double delays[] = {-1.0, 0.0, std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::infinity()};
    for (const double seconds : delays) {
        std::promise<void> ran;
        timers.after(std::chrono::duration<double>(seconds), [&] { ran.set_value(); });
        EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready) << seconds;
    }
    for (const double seconds : {1e300, std::numeric_limits<double>::infinity()}) {
        TimerHandle far = timers.after(std::chrono::duration<double>(seconds), [] {});
        EXPECT_TRUE(far.cancel()) << seconds;  // still pending: it did not wrap into the past
    }
}

// The promise is set inside the work, so cancel() must report false even if the work has only just
// begun to return.
TEST(TimerService, ACancelAfterTheWorkRanReportsFalse) {
    TimerService timers;
    std::promise<void> ran;
    TimerHandle handle = timers.after(0s, [&] { ran.set_value(); });
    ran.get_future().wait();
    EXPECT_FALSE(handle.cancel());
}

}  // namespace
}  // namespace kelm::runtime
