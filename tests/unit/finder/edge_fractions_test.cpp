#include <gtest/gtest.h>

#include "finder/edge_fractions.h"
#include "test_image.h"

namespace kelm {
namespace {

using test::TestImage;

constexpr Colour kGrey{40, 40, 40};
constexpr Colour kRed{20, 30, 200};

// A 100 x 50 composition of photo content at (10, 10) on pasteboard grey.
TestImage composition() {
    TestImage image(130, 80, kGrey);
    image.paintPhoto({10, 10, 100, 50}, 4);
    return image;
}

TEST(EdgeFractions, MeasuresRingAndInnerBorder) {
    struct Case {
        const char* name;
        Rect rect;
        double ring, inner;
        bool accepted;
    };
    const Case cases[] = {
        {"exact", {10, 10, 100, 50}, 1.0, 0.0, true},
        // Right ring column runs through the composition; the left inner column is pasteboard
        // and its two ends count again in the horizontal pass.
        {"one pixel left", {9, 10, 100, 50}, 250.0 / 300, 52.0 / 300, false},
        {"inside an even area", {112, 62, 12, 12}, 1.0, 1.0, false},
    };
    const TestImage image = composition();
    for (const Case& c : cases) {
        const std::optional<EdgeFractions> f = edgeFractions(image.pixels(), c.rect, kGrey);
        ASSERT_TRUE(f.has_value()) << c.name;
        EXPECT_EQ(f->ring, c.ring) << c.name;
        EXPECT_EQ(f->inner, c.inner) << c.name;
        EXPECT_EQ(isFramedBy(image.pixels(), c.rect, kGrey), c.accepted) << c.name;
    }
}

TEST(EdgeFractions, RingMustLieInsideTheFrame) {
    const TestImage image = composition();  // 130 x 80
    const Rect outside[] = {
        {0, 10, 100, 50}, {10, 0, 100, 50}, {30, 10, 100, 50}, {10, 30, 100, 50},
        {-5, 10, 20, 20}, {10, 10, 0, 50},  {10, 10, 100, -1}, {1, 1, std::int64_t{1} << 62, 5},
    };
    for (const Rect& rect : outside) {
        EXPECT_FALSE(edgeFractions(image.pixels(), rect, kGrey).has_value())
            << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
        EXPECT_FALSE(isFramedBy(image.pixels(), rect, kGrey));
    }
    // One free pixel on every side is enough.
    EXPECT_TRUE(edgeFractions(image.pixels(), {1, 1, 128, 78}, kGrey).has_value());
}

TEST(EdgeFractions, AcceptsRingOfNinetyAndInnerOfFiftyPercentExactly) {
    // A 50 x 50 composition: n = 200 pixels per border.
    const auto scene = [](int redAbove, std::int64_t greyLeftRows) {
        TestImage image(80, 80, kGrey);
        image.paintPhoto({10, 10, 50, 50}, 5);
        image.fill({10, 9, redAbove, 1}, kRed);
        // Grey top row (50, plus its right end in the vertical pass) and grey left column
        // rows 10 to 9 + greyLeftRows (plus nothing more in the horizontal pass while the
        // bottom-left corner stays photo).
        image.fill({10, 10, 50, 1}, kGrey);
        image.fill({10, 10, 1, greyLeftRows}, kGrey);
        return image;
    };
    struct Case {
        int redAbove;
        std::int64_t greyLeftRows;
        double ring, inner;
        bool accepted;
    };
    const Case cases[] = {
        {20, 49, 0.9, 0.5, true},
        {21, 49, 179.0 / 200, 0.5, false},
        {20, 50, 0.9, 102.0 / 200, false},  // the bottom-left corner counts twice
    };
    for (const Case& c : cases) {
        const TestImage image = scene(c.redAbove, c.greyLeftRows);
        const auto f = edgeFractions(image.pixels(), {10, 10, 50, 50}, kGrey);
        ASSERT_TRUE(f.has_value());
        EXPECT_EQ(f->ring, c.ring) << c.redAbove << " " << c.greyLeftRows;
        EXPECT_EQ(f->inner, c.inner) << c.redAbove << " " << c.greyLeftRows;
        EXPECT_EQ(isFramedBy(image.pixels(), {10, 10, 50, 50}, kGrey), c.accepted);
    }
}

}  // namespace
}  // namespace kelm
