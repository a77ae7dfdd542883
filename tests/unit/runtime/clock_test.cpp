#include "runtime/clock.h"

#include <gtest/gtest.h>

namespace kelm {
namespace {

TEST(Clock, MillisecondsKeepTheFraction) {
    const double elapsed = milliseconds(now() - 1'500'000);
    EXPECT_GE(elapsed, 1.5);
    EXPECT_LT(elapsed, 1.9);
}

}  // namespace
}  // namespace kelm
