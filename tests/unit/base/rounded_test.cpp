/*
 * Checks rounding to one decimal on both sides of zero.
 */
#include "base/rounded.h"

#include <gtest/gtest.h>

#include <utility>

namespace kelm {
namespace {

TEST(Rounded, GoesToOneDecimalWithHalvesAwayFromZero) {
    // 99.95 shows the carry into the whole number, 0.04 a value that vanishes.
    const std::pair<double, double> cases[] = {
        {0.05, 0.1}, {-0.05, -0.1}, {1234.56, 1234.6}, {12.34, 12.3}, {12.35, 12.4},
        {0.04, 0.0}, {0.25, 0.3},   {-0.25, -0.3},     {0.0, 0.0},    {99.95, 100.0},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_DOUBLE_EQ(rounded(input), expected) << input;
    }
}

}  // namespace
}  // namespace kelm
