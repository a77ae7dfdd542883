/*
 * Checks rounding to one decimal and the measuring of elapsed milliseconds.
 */
#include "runtime/clock.h"

#include <gtest/gtest.h>

namespace kelm {
namespace {

TEST(Clock, RoundedGoesToOneDecimalWithHalvesAwayFromZero) {
    const std::pair<double, double> cases[] = {
        {0.05, 0.1}, {-0.05, -0.1}, {1234.56, 1234.6}, {12.34, 12.3}, {12.35, 12.4},
        {0.04, 0.0}, {0.25, 0.3},   {-0.25, -0.3},     {0.0, 0.0},    {99.95, 100.0},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_DOUBLE_EQ(rounded(input), expected) << input;
    }
}

TEST(Clock, MillisecondsKeepTheFraction) {
    // The start lies 1,500,000 ns back, so at least 1.5 ms have passed; the upper bound leaves 0.4
    // ms for the calls themselves.
    const double elapsed = milliseconds(now() - 1'500'000);
    EXPECT_GE(elapsed, 1.5);
    EXPECT_LT(elapsed, 1.9);
}

}  // namespace
}  // namespace kelm
