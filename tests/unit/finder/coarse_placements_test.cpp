#include <gtest/gtest.h>

#include "finder/coarse_placements.h"
#include "test_image.h"

namespace kelm {
namespace {

using test::TestImage;

constexpr Colour kGrey{40, 40, 40};

TEST(CoarsePlacements, SizeMustLeaveARingOfGridCells) {
    // Grid sides are a quarter of the size, halves away from zero: 1918 gives 480, 1917 gives
    // 479, and the rectangle needs two cells to spare in the frame's grid (W / 4 cells).
    struct Case {
        std::int64_t frameWidth;
        PixelSize size;
        bool scanned;
    };
    const Case cases[] = {
        {1928, {1918, 100}, false},  // 480 + 2 = 482 cells, the whole grid
        {1928, {1917, 100}, true},  {1932, {1918, 100}, true},
        {2000, {1990, 100}, false},  // 498 + 2 = 500
        {1928, {100, 31}, false},    // below 32 pixels
    };
    for (const Case& c : cases) {
        TestImage image(c.frameWidth, 200, kGrey, 0);
        image.paintPhoto({4, 48, c.size.width, c.size.height}, 1);
        const CoarsePlacements scan = coarsePlacements(image.pixels(), kGrey, c.size);
        EXPECT_EQ(!scan.placements.empty(), c.scanned) << c.frameWidth << " " << c.size.width;
        EXPECT_EQ(scan.best > 0, c.scanned) << c.frameWidth << " " << c.size.width;
    }
}

TEST(CoarsePlacements, EvenAreaScoresZero) {
    const TestImage image(400, 300, kGrey);
    const CoarsePlacements scan = coarsePlacements(image.pixels(), kGrey, {200, 100});
    EXPECT_TRUE(scan.placements.empty());
    EXPECT_EQ(scan.best, 0.0);
}

TEST(CoarsePlacements, FindsARectangleOnTheGridExactlyAndOffTheGridWithinACell) {
    for (const std::int64_t offset : {0, 1, 2, 3}) {
        TestImage image(400, 300, kGrey);
        const Rect composition{100 + offset, 60 + offset, 160, 120};
        image.paintPhoto(composition, 2);
        const CoarsePlacements scan = coarsePlacements(image.pixels(), kGrey, {160, 120});
        ASSERT_FALSE(scan.placements.empty()) << offset;
        const Rect first = scan.placements.front();
        EXPECT_LE(std::abs(first.x - composition.x), 4) << offset;
        EXPECT_LE(std::abs(first.y - composition.y), 4) << offset;
        EXPECT_EQ(first.width, 160);
        EXPECT_EQ(first.height, 120);
        if (offset == 0) {
            EXPECT_EQ(first, composition);
            EXPECT_EQ(scan.best, 1.0);
            // Neighbouring positions also score above 0.4 but give way to the exact one.
            EXPECT_EQ(scan.placements.size(), 1u);
        }
    }
}

TEST(CoarsePlacements, KeepsDistantPlacesInScanOrderAndOneOfEachNeighbourhood) {
    TestImage image(600, 300, kGrey);
    image.paintPhoto({320, 40, 200, 40}, 1);
    image.paintPhoto({40, 200, 200, 40}, 2);
    // 204 wide: the positions one cell apart at its left and right end score the same (ring
    // one short side short, inner nothing); only the first met stays.
    image.paintPhoto({40, 100, 204, 40}, 3);
    const CoarsePlacements scan = coarsePlacements(image.pixels(), kGrey, {200, 40});
    EXPECT_EQ(scan.placements,
              (std::vector<Rect>{{320, 40, 200, 40}, {40, 200, 200, 40}, {40, 100, 200, 40}}));
    EXPECT_EQ(scan.best, 1.0);
}

TEST(CoarsePlacements, QuickTestLooksLeftAtOneAndTwoThirdsOfTheHeight) {
    // 160 x 120: 40 x 30 cells at grid (25, 15); the quick test reads grid column 24 at rows
    // 15 + 10 and 15 + 20, that is the pixels (96, 100) and (96, 140).
    const auto scanWith = [](std::vector<std::int64_t> redRows) {
        TestImage image(400, 300, kGrey);
        image.paintPhoto({100, 60, 160, 120}, 2);
        for (const std::int64_t y : redRows) {
            image.set(96, y, {0, 0, 255});
        }
        return coarsePlacements(image.pixels(), kGrey, {160, 120}).placements;
    };
    const Rect exact{100, 60, 160, 120};
    const auto contains = [&](const std::vector<Rect>& rects) {
        return std::find(rects.begin(), rects.end(), exact) != rects.end();
    };
    EXPECT_TRUE(contains(scanWith({100})));
    EXPECT_TRUE(contains(scanWith({140})));
    EXPECT_TRUE(contains(scanWith({96, 104, 136, 144})));  // other cells of that column
    EXPECT_FALSE(contains(scanWith({100, 140})));          // would have scored 238 / 240
}

TEST(CoarsePlacements, ShortlistHoldsEightBestFirst) {
    // Ten places of one size, none near another; those with a grey cell in their own top row
    // score lower. Eight survive, the better ones first.
    TestImage image(1000, 400, kGrey);
    std::vector<Rect> expected;
    for (std::int64_t i = 0; i < 10; ++i) {
        const Rect place{40 + 192 * (i % 5), 40 + 192 * (i / 5), 128, 128};
        image.paintPhoto(place, 1);
        if (i % 2 == 1) {
            image.fill({place.x, place.y, 8, 1}, kGrey);  // two grid cells of its top row
        }
    }
    for (const std::int64_t i : {0, 2, 4, 6, 8, 1, 3, 5}) {
        expected.push_back({40 + 192 * (i % 5), 40 + 192 * (i / 5), 128, 128});
    }
    const CoarsePlacements scan = coarsePlacements(image.pixels(), kGrey, {128, 128});
    EXPECT_EQ(scan.placements, expected);
}

}  // namespace
}  // namespace kelm
