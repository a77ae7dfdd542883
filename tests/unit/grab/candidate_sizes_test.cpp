#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/failure.h"
#include "grab/candidate_sizes.h"

namespace kelm {
namespace {

TEST(CandidateSizes, ScaledFirstThenOneToOneWithoutRepeats) {
    struct Case {
        std::vector<RequestedSize> requested;
        double scale;
        std::vector<PixelSize> expected;
    };
    const Case cases[] = {
        {{{1920, 1080}}, 2, {{3840, 2160}, {1920, 1080}}},
        {{{1920, 1080}}, 1, {{1920, 1080}}},
        {{{1920, 1080}, {1280, 720}}, 1.5, {{2880, 1620}, {1920, 1080}, {1280, 720}}},
        {{{1000.5, 562.5}}, 1, {{1001, 563}}},
        {{{1280.4, 720.5}}, 1.5, {{1921, 1081}, {1280, 721}}},
        {{{0, 0}}, 2, {{0, 0}}},
        {{{-10.5, 20}}, 1, {{-11, 20}}},
        {{{1920, 1080}, {1920, 1080}}, 2, {{3840, 2160}, {1920, 1080}}},
        {{{100, 50}, {50, 25}}, 2, {{200, 100}, {100, 50}, {50, 25}}},  // 1:1 of the first
        {{}, 2, {}},
        {{{1920, 1080}}, 0, {{0, 0}, {1920, 1080}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(candidateSizes(c.requested, c.scale), c.expected)
            << c.requested.size() << " sizes at " << c.scale;
    }
}

// Sizes or scales that leave the 64-bit integers refuse the grab with a sentence naming them.
TEST(CandidateSizes, RefusesValuesBeyondSixtyFourBitIntegers) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        std::vector<RequestedSize> requested;
        double scale;
        const char* detail;
    };
    const Case cases[] = {
        {{{1e300, 1080}}, 2, "The size 1e+300x1080 at scale 2 is out of range."},
        {{{1920, 1080}}, nan, "The size 1920x1080 at scale nan is out of range."},
        {{{1920, 1080}}, inf, "The size 1920x1080 at scale inf is out of range."},
        {{{1920, -inf}}, 1, "The size 1920x-inf at scale 1 is out of range."},
        // 2^62 scaled by 2 is 2^63, one past the largest integer; unscaled it would fit.
        {{{4611686018427387904.0, 10}},
         2,
         "The size 4611686018427387904x10 at scale 2 is out of range."},
        // A later entry out of range refuses the whole list.
        {{{1920, 1080}, {1e19, 5}}, 1, "The size 1e+19x5 at scale 1 is out of range."},
    };
    for (const Case& c : cases) {
        try {
            candidateSizes(c.requested, c.scale);
            ADD_FAILURE() << c.detail << ": not refused";
        } catch (const GrabFailure& failure) {
            EXPECT_EQ(failure.kind(), GrabFailure::Kind::other);
            EXPECT_EQ(failure.detail(), c.detail);
        }
    }
}

TEST(CandidateSizes, KeepsTheExtremesOfTheIntegerRange) {
    // -2^63 is itself an integer; the largest double below 2^63 rounds to itself.
    const double below = std::nextafter(9223372036854775808.0, 0.0);
    EXPECT_EQ(candidateSizes(std::vector<RequestedSize>{{-9223372036854775808.0, below}}, 1),
              (std::vector<PixelSize>{
                  {std::numeric_limits<std::int64_t>::min(), static_cast<std::int64_t>(below)}}));
}

}  // namespace
}  // namespace kelm
