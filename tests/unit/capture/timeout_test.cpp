#include "capture/timeout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "manual_clock.h"

namespace kelm {
namespace {

using namespace std::chrono_literals;
using test::ManualClock;
using test::passLimit;

// Only GrabFailure is caught; another exception passes through to the caller. If nothing is
// thrown, the test is marked as failed and the returned value is a mere placeholder.
GrabFailure failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const GrabFailure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no GrabFailure thrown";
    return GrabFailure::other("none");
}

// An operation held until the test lets it go, so it answers only when the test says so.
struct Gate {
    // Must stay above open, whose initialiser takes its future from this promise.
    std::promise<void> opened;
    std::shared_future<void> open = opened.get_future().share();
};

// The clock never reaches the limit: the outcome is the operation's, and a caller that waited
// for the limit instead would never finish.
TEST(WithTimeout, ValueBeforeTheLimitArrivesWithoutWaitingForTheLimit) {
    ManualClock clock;
    // Shared and captured by value, because an operation can outlive the call that started it.
    auto gate = std::make_shared<Gate>();
    // withTimeout blocks its caller, so it gets a thread of its own while the test opens the gate.
    auto value = std::async(std::launch::async, [&] {
        return withTimeout(clock, 600, "The screen capture", [gate] {
            gate->open.wait();
            return 42;
        });
    });
    EXPECT_TRUE(clock.awaitWaiter(clock.now() + 600s));  // answered while the caller waits
    gate->opened.set_value();
    EXPECT_EQ(value.get(), 42);
}

TEST(WithTimeout, FailureBeforeTheLimitPassesUnchanged) {
    ManualClock clock;
    const GrabFailure failure = failureOf([&] {
        withTimeout(clock, 600, "The screen capture",
                    []() -> int { throw GrabFailure::permission(); });
    });
    EXPECT_EQ(failure, GrabFailure::permission());
}

TEST(WithTimeout, OperationThatNeverAnswersTimesOutWithItsLabelAndKeepsRunning) {
    ManualClock clock;
    auto gate = std::make_shared<Gate>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    GrabFailure failure = GrabFailure::other("none");
    EXPECT_TRUE(passLimit(clock, 100ms, [&] {
        failure = failureOf([&] {
            withTimeout(clock, 0.1, "The screen stream", [gate, finished] {
                gate->open.wait();
                *finished = true;
                return 1;
            });
        });
    })) << "not at the limit";
    EXPECT_EQ(failure, GrabFailure::timeout("The screen stream"));
    EXPECT_EQ(failure.detail(), "The screen stream did not answer in time.");
    // The gate is still shut, so a withTimeout that waited for its operation would have hung
    // above.
    EXPECT_FALSE(*finished) << "the loser must not be cancelled or awaited";
    gate->opened.set_value();
}

// A value that reports when it is destroyed, to see what becomes of a late result.
struct Tracked {
    std::shared_ptr<std::atomic<int>> destroyed;
    Tracked(std::shared_ptr<std::atomic<int>> counter) : destroyed(std::move(counter)) {}
    // The move empties the source's pointer, so a moved-from object is not counted.
    Tracked(Tracked&& other) noexcept = default;
    ~Tracked() {
        if (destroyed) {
            ++*destroyed;
        }
    }
};

// An operation on a service that is still heard from each time the limit passes is given the
// limit again, as often as that holds; the timeout comes at the first limit that passes with the
// service silent, and a value that comes in between is the outcome.
TEST(WithTimeout, AServiceStillHeardFromGetsTheLimitAgainUntilItFallsSilent) {
    ManualClock clock;
    auto gate = std::make_shared<Gate>();
    std::atomic<int> asked{0};
    const auto heardFrom = [&] { return ++asked <= 2; };
    auto outcome = std::async(std::launch::async, [&] {
        return failureOf([&] {
            withTimeout(
                clock, 0.1, "The screen capture",
                [gate] {
                    gate->open.wait();
                    return 1;
                },
                heardFrom);
        });
    });
    for (int limit = 1; limit <= 3; ++limit) {
        ASSERT_TRUE(clock.awaitWaiter(clock.now() + 100ms)) << "limit " << limit;
        clock.advance(100ms);
    }
    EXPECT_EQ(outcome.get(), GrabFailure::timeout("The screen capture"));
    EXPECT_EQ(asked, 3);
    gate->opened.set_value();

    auto answered = std::make_shared<Gate>();
    auto value = std::async(std::launch::async, [&] {
        return withTimeout(
            clock, 0.1, "The screen capture",
            [answered] {
                answered->open.wait();
                return 42;
            },
            [] { return true; });
    });
    ASSERT_TRUE(clock.awaitWaiter(clock.now() + 100ms));
    clock.advance(100ms);
    ASSERT_TRUE(clock.awaitWaiter(clock.now() + 100ms));  // given the limit again
    answered->opened.set_value();
    EXPECT_EQ(value.get(), 42);
}

TEST(WithTimeout, LateValueIsDroppedAfterTheTimeout) {
    ManualClock clock;
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    auto gate = std::make_shared<Gate>();
    GrabFailure failure = GrabFailure::other("none");
    EXPECT_TRUE(passLimit(clock, 50ms, [&] {
        failure = failureOf([&] {
            withTimeout(clock, 0.05, "The screen capture", [destroyed, gate] {
                gate->open.wait();
                return Tracked(destroyed);
            });
        });
    }));
    EXPECT_EQ(failure.kind(), GrabFailure::Kind::timeout);
    gate->opened.set_value();
    // The late value is dropped in real time, which the manual clock cannot drive, so this polls
    // for up to 6000 x 5 ms, that is 30 seconds.
    for (int i = 0; i < 6000 && *destroyed == 0; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(*destroyed, 1);
}

TEST(WithTimeout, LimitOfZeroOrLessOrNotANumberIsDueAtOnce) {
    ManualClock clock;
    // The clock is not moved here, so the limit has to be due from the start. NaN compares false
    // with every number, so a test of limit <= 0 alone would miss it.
    for (double limit : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        auto gate = std::make_shared<Gate>();
        const GrabFailure failure = failureOf([&] {
            withTimeout(clock, limit, "The screen capture", [gate] {
                gate->open.wait();
                return 1;
            });
        });
        EXPECT_EQ(failure, GrabFailure::timeout("The screen capture")) << limit;
        gate->opened.set_value();
    }
}

TEST(WithTimeout, HugeLimitDoesNotOverflowTheClock) {
    for (double limit : {1e300, std::numeric_limits<double>::infinity()}) {
        // A deadline that wrapped into the past could time out before the 7 arrives.
        EXPECT_EQ(withTimeout(runtime::Clock::steady(), limit, "x", [] { return 7; }), 7);
    }
}

TEST(WithTimeout, ConcurrentRacesAreIndependent) {
    constexpr int kRaces = 24;
    ManualClock clock;
    const auto shortDeadline = clock.now() + 100ms;
    auto gate = std::make_shared<Gate>();
    std::vector<std::thread> callers;
    // Each thread writes only its own element, so no lock is needed.
    std::vector<int> outcomes(kRaces, 0);
    for (int i = 0; i < kRaces; ++i) {
        callers.emplace_back([i, &outcomes, &clock, gate] {
            // Odd races answer at once within a generous limit; even ones are held past theirs.
            try {
                outcomes[i] = withTimeout(clock, i % 2 == 0 ? 0.1 : 600.0, "race", [i, gate] {
                    if (i % 2 == 0) {
                        gate->open.wait();
                    }
                    return i + 1000;
                });
            } catch (const GrabFailure&) {
                outcomes[i] = -1;
            }
        });
    }
    // All 12 even races must be waiting before the clock moves; one that started later would count
    // its 0.1 seconds from the new time and never end.
    EXPECT_TRUE(clock.awaitWaiter(shortDeadline, kRaces / 2));
    clock.advance(100ms);
    for (auto& caller : callers) {
        caller.join();
    }
    // Opened only after the joins, so the even races cannot be answered by their operations.
    gate->opened.set_value();
    for (int i = 0; i < kRaces; ++i) {
        EXPECT_EQ(outcomes[i], i % 2 == 0 ? -1 : i + 1000) << i;
    }
}

}  // namespace
}  // namespace kelm
