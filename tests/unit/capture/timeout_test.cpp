#include "capture/timeout.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace kelm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

GrabFailure failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const GrabFailure& failure) {
        return failure;
    }
    ADD_FAILURE() << "no GrabFailure thrown";
    return GrabFailure::other("none");
}

TEST(WithTimeout, ValueBeforeTheLimitArrivesWithoutWaitingForTheLimit) {
    const auto start = Clock::now();
    const int value = withTimeout(1.5, "The screen capture", [] {
        std::this_thread::sleep_for(50ms);
        return 42;
    });
    EXPECT_EQ(value, 42);
    EXPECT_LT(secondsSince(start), 1.0);
}

TEST(WithTimeout, FailureBeforeTheLimitPassesUnchanged) {
    const GrabFailure failure = failureOf([] {
        withTimeout(1.5, "The screen capture", []() -> int {
            std::this_thread::sleep_for(20ms);
            throw GrabFailure::permission();
        });
    });
    EXPECT_EQ(failure, GrabFailure::permission());
}

TEST(WithTimeout, OperationThatNeverAnswersTimesOutWithItsLabelAndKeepsRunning) {
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    const auto start = Clock::now();
    const GrabFailure failure = failureOf([&] {
        withTimeout(0.1, "The screen stream", [release, finished] {
            while (!*release) {
                std::this_thread::sleep_for(1ms);
            }
            *finished = true;
            return 1;
        });
    });
    EXPECT_EQ(failure, GrabFailure::timeout("The screen stream"));
    EXPECT_EQ(failure.detail(), "The screen stream did not answer in time.");
    EXPECT_GE(secondsSince(start), 0.1);
    EXPECT_FALSE(*finished) << "the loser must not be cancelled or awaited";
    *release = true;
}

// A value that reports when it is destroyed, to see what becomes of a late result.
struct Tracked {
    std::shared_ptr<std::atomic<int>> destroyed;
    Tracked(std::shared_ptr<std::atomic<int>> counter) : destroyed(std::move(counter)) {}
    Tracked(Tracked&& other) noexcept = default;
    ~Tracked() {
        if (destroyed) {
            ++*destroyed;
        }
    }
};

TEST(WithTimeout, LateValueIsDroppedAfterTheTimeout) {
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    const GrabFailure failure = failureOf([&] {
        withTimeout(0.05, "The screen capture", [destroyed] {
            std::this_thread::sleep_for(200ms);
            return Tracked(destroyed);
        });
    });
    EXPECT_EQ(failure.kind(), GrabFailure::Kind::timeout);
    for (int i = 0; i < 200 && *destroyed == 0; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(*destroyed, 1);
}

TEST(WithTimeout, LimitOfZeroOrLessOrNotANumberIsDueAtOnce) {
    for (double limit : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        const auto start = Clock::now();
        const GrabFailure failure = failureOf([&] {
            withTimeout(limit, "The screen capture", [] {
                std::this_thread::sleep_for(300ms);
                return 1;
            });
        });
        EXPECT_EQ(failure, GrabFailure::timeout("The screen capture")) << limit;
        EXPECT_LT(secondsSince(start), 0.25) << limit;
    }
}

TEST(WithTimeout, HugeLimitDoesNotOverflowTheClock) {
    for (double limit : {1e300, std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(withTimeout(limit, "x", [] { return 7; }), 7);
    }
}

TEST(WithTimeout, ConcurrentRacesAreIndependent) {
    constexpr int kRaces = 24;
    std::vector<std::thread> callers;
    std::vector<int> outcomes(kRaces, 0);
    for (int i = 0; i < kRaces; ++i) {
        callers.emplace_back([i, &outcomes] {
            // Odd races answer at once, even ones too late.
            try {
                outcomes[i] = withTimeout(0.1, "race", [i] {
                    if (i % 2 == 0) {
                        std::this_thread::sleep_for(400ms);
                    }
                    return i + 1000;
                });
            } catch (const GrabFailure&) {
                outcomes[i] = -1;
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    for (int i = 0; i < kRaces; ++i) {
        EXPECT_EQ(outcomes[i], i % 2 == 0 ? -1 : i + 1000) << i;
    }
}

}  // namespace
}  // namespace kelm
