#include "platform/wayland/frame_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kelm::platform::wayland {
namespace {

struct Measured {
    std::int64_t width, height, frameWidth, frameHeight;
    std::optional<ScaleRatio> scale;
};

TEST(ScaleOfFrame, IsTheRatioOfTheSidesWhenBothAgree) {
    const Measured cases[] = {
        {1200, 800, 1200, 800, ScaleRatio{1, 1}},
        {1200, 800, 2400, 1600, ScaleRatio{2, 1}},
        {1200, 800, 1800, 1200, ScaleRatio{3, 2}},
        // A fractional scale rounds each side to a pixel, either way.
        {1201, 799, 1802, 1198, ScaleRatio{3, 2}},
        {1001, 701, 1251, 876, ScaleRatio{5, 4}},
        // The heights disagree: more than the window (a GTK window's shadows), or a frame that
        // is not the window's any more.
        {500, 360, 528, 389, std::nullopt},
        {1200, 800, 2400, 800, std::nullopt},
        // Smaller than the window, far larger, or nothing at all.
        {1200, 800, 600, 400, std::nullopt},
        {100, 100, 1800, 1800, std::nullopt},
        {0, 800, 1200, 800, std::nullopt},
        {1200, 800, 0, 0, std::nullopt},
    };
    for (const Measured& m : cases) {
        EXPECT_EQ(scaleOfFrame(m.width, m.height, m.frameWidth, m.frameHeight), m.scale)
            << m.width << "x" << m.height << " in " << m.frameWidth << "x" << m.frameHeight;
    }
}

TEST(RatioOf, IsTheScaleToTheNearest120thInLowestTerms) {
    EXPECT_EQ(ratioOf(1), (ScaleRatio{1, 1}));
    EXPECT_EQ(ratioOf(2), (ScaleRatio{2, 1}));
    EXPECT_EQ(ratioOf(1.25), (ScaleRatio{5, 4}));
    EXPECT_EQ(ratioOf(1.5).value(), 1.5);
    EXPECT_EQ(ratioOf(0), (ScaleRatio{1, 1}));
    EXPECT_EQ(ratioOf(std::nan("")), (ScaleRatio{1, 1}));
    EXPECT_EQ(ratioOf(std::numeric_limits<double>::infinity()), (ScaleRatio{1, 1}));
}

TEST(FrameScales, KeepAWindowsMeasureWhileItKeepsItsSize) {
    FrameScales scales;
    SourceWindow window;
    window.id = 3;
    window.width = 600;
    window.height = 400;
    scales.listed({window});
    EXPECT_EQ(scales.of(3), std::nullopt);  // no frame yet
    scales.seen(3, 1200, 800);
    scales.seen(9, 1200, 800);  // not listed: nothing to measure it against
    EXPECT_EQ(scales.of(3), (ScaleRatio{2, 1}));
    EXPECT_EQ(scales.of(9), std::nullopt);
    scales.listed({window});
    EXPECT_EQ(scales.of(3), (ScaleRatio{2, 1}));
    // Resized: its next frame tells again.
    window.width = 700;
    scales.listed({window});
    EXPECT_EQ(scales.of(3), std::nullopt);
    scales.seen(3, 700, 400);
    EXPECT_EQ(scales.of(3), (ScaleRatio{1, 1}));
    scales.listed({});
    EXPECT_EQ(scales.of(3), std::nullopt);
}

}  // namespace
}  // namespace kelm::platform::wayland
