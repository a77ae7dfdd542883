/*
 * Checks that elapsed milliseconds are not rounded: 1,537,250 ns on a hand-moved clock read as
 * 1.53725.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include "manual_clock.h"

namespace kelm {
namespace {

using namespace std::chrono_literals;

TEST(Clock, MillisecondsKeepTheFraction) {
    test::ManualClock clock;
    const Instant start = now(clock);
    clock.advance(1'537'250ns);
    EXPECT_EQ(milliseconds(start, clock), 1.53725);
}

}  // namespace
}  // namespace kelm
