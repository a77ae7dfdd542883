/*
 * Checks the rectangle arithmetic for windows against expected results: overlap, containment,
 * widening from points to whole pixels, the visible part of a window, and the trip through
 * xcb_rectangle_t. A PixelArea is a position and size in integers, with its right edge at x +
 * width; a PointRect holds the same in doubles. The overlap table serves both kinds, with inPoints
 * turning its pixel input into points. An empty optional means that there is no result, as opposed
 * to a result of zero size. The tests share no state and need no X server.
 */
#include "platform/x11/windows/area.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace kelm::platform::x11 {
namespace {

// Every case is asked both ways round, of the pixel areas and of the same rectangles in points:
// the two share one rule and differ only where rectangles touch.
struct Case {
    std::string name;
    PixelArea a;
    PixelArea b;
    std::optional<PixelArea> pixels;  // what the pixel areas share
    std::optional<PointRect> points;  // what the same rectangles in points share
};

PointRect inPoints(const PixelArea& area) {
    return {static_cast<double>(area.x), static_cast<double>(area.y),
            static_cast<double>(area.width), static_cast<double>(area.height)};
}

TEST(AreaArithmetic, PixelAreasSharePixelsAndPointRectanglesShareEvenAnEdge) {
    const PixelArea box{10, 20, 100, 50};  // right 110, bottom 70
    // Worked for "over a corner": the second area ends at x = -5 + 20 = 15 and y = -5 + 30 = 25,
    // the box starts at 10, 20, so they share 5 by 5. For "touching the left side" the second ends
    // at 0 + 10 = 10, where the box starts: no pixel is shared, but in points a strip of width 0
    // is. One unit further off, as in "apart sideways" at 111 against 110, the points share
    // nothing either.
    const std::vector<Case> cases = {
        {"inside", box, {30, 30, 10, 10}, PixelArea{30, 30, 10, 10}, PointRect{30, 30, 10, 10}},
        {"same", box, box, box, inPoints(box)},
        {"over the left side",
         box,
         {0, 30, 20, 10},
         PixelArea{10, 30, 10, 10},
         PointRect{10, 30, 10, 10}},
        {"over the right side",
         box,
         {100, 30, 20, 10},
         PixelArea{100, 30, 10, 10},
         PointRect{100, 30, 10, 10}},
        {"over the top",
         box,
         {30, 0, 10, 30},
         PixelArea{30, 20, 10, 10},
         PointRect{30, 20, 10, 10}},
        {"over the bottom",
         box,
         {30, 60, 10, 30},
         PixelArea{30, 60, 10, 10},
         PointRect{30, 60, 10, 10}},
        {"over a corner", box, {-5, -5, 20, 30}, PixelArea{10, 20, 5, 5}, PointRect{10, 20, 5, 5}},
        {"across", box, {50, 0, 5, 100}, PixelArea{50, 20, 5, 50}, PointRect{50, 20, 5, 50}},
        {"touching the left side", box, {0, 30, 10, 10}, std::nullopt, PointRect{10, 30, 0, 10}},
        {"touching the right side", box, {110, 30, 5, 10}, std::nullopt, PointRect{110, 30, 0, 10}},
        {"touching the top", box, {30, 10, 10, 10}, std::nullopt, PointRect{30, 20, 10, 0}},
        {"touching the bottom", box, {30, 70, 10, 10}, std::nullopt, PointRect{30, 70, 10, 0}},
        {"touching a corner", box, {110, 70, 5, 5}, std::nullopt, PointRect{110, 70, 0, 0}},
        {"apart sideways", box, {111, 30, 5, 5}, std::nullopt, std::nullopt},
        {"apart below", box, {30, 71, 5, 5}, std::nullopt, std::nullopt},
        {"empty inside", box, {30, 30, 0, 10}, std::nullopt, PointRect{30, 30, 0, 10}},
        {"at the X limits",
         {-kLargestCoordinate, -kLargestCoordinate, 2 * kLargestCoordinate, 2 * kLargestCoordinate},
         {kLargestCoordinate - 1, 0, 5, 5},
         PixelArea{kLargestCoordinate - 1, 0, 1, 5},
         PointRect{kLargestCoordinate - 1, 0, 1, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(intersection(c.a, c.b), c.pixels);
        EXPECT_EQ(intersection(c.b, c.a), c.pixels);
        // meets() has to agree with intersection() on pixels, so a shared edge or an empty area
        // does not count as meeting.
        EXPECT_EQ(meets(c.a, c.b), c.pixels.has_value());
        EXPECT_EQ(meets(c.b, c.a), c.pixels.has_value());
        EXPECT_EQ(intersection(inPoints(c.a), inPoints(c.b)), c.points);
        EXPECT_EQ(intersection(inPoints(c.b), inPoints(c.a)), c.points);
    }
}

TEST(AreaArithmetic, HoldingCountsTheEdgesAsInside) {
    const PixelArea screen{0, 0, 1280, 800};
    EXPECT_TRUE(holds(screen, screen));
    // Ends exactly on the screen's corner, 1270 + 10 = 1280 and 790 + 10 = 800, and is still held;
    // one pixel further right, 1281, is not.
    EXPECT_TRUE(holds(screen, PixelArea{1270, 790, 10, 10}));
    EXPECT_FALSE(holds(screen, PixelArea{1271, 790, 10, 10}));
    EXPECT_FALSE(holds(screen, PixelArea{-1, 0, 10, 10}));
    // The order of the arguments matters, unlike in intersection() and meets(): the first is the
    // one that holds.
    EXPECT_FALSE(holds(PixelArea{0, 0, 10, 10}, screen));
}

TEST(AreaArithmetic, PointRectanglesWidenToWholePixelsInsideTheXRange) {
    const double limit = kLargestCoordinate;
    const double notANumber = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Widening {
        std::string name;
        PointRect rect;
        std::optional<PixelArea> area;
    };
    // Edges are rounded outward, not the size. For "fractional edges" the left 10.5 goes down to
    // 10 and the right 40.5 up to 41, giving a width of 31, while 20.25 to 60.25 becomes 20 to 61,
    // a height of 41. For "negative", -10.5 goes down to -11 and -5.5 up to -5, so 6. A rectangle
    // past the limit is refused and not clipped, and in "endless both ways" the right edge is
    // -infinity + infinity, which is not a number.
    const std::vector<Widening> cases = {
        {"whole", {10, 20, 30, 40}, PixelArea{10, 20, 30, 40}},
        {"fractional edges", {10.5, 20.25, 30, 40}, PixelArea{10, 20, 31, 41}},
        {"negative", {-10.5, -3, 5, 2}, PixelArea{-11, -3, 6, 2}},
        {"less than a pixel", {7.2, 7.2, 0.1, 0.1}, PixelArea{7, 7, 1, 1}},
        {"empty", {10, 20, 0, 40}, std::nullopt},
        {"negative size", {10, 20, -5, 40}, std::nullopt},
        {"up to the limit",
         {limit - 10, limit - 10, 10, 10},
         PixelArea{kLargestCoordinate - 10, kLargestCoordinate - 10, 10, 10}},
        {"down to the limit",
         {-limit, -limit, 10, 10},
         PixelArea{-kLargestCoordinate, -kLargestCoordinate, 10, 10}},
        {"past the right limit", {limit - 10, 0, 10.5, 10}, std::nullopt},
        {"past the bottom limit", {0, limit - 10, 10, 11}, std::nullopt},
        {"past the left limit", {-limit - 0.5, 0, 10, 10}, std::nullopt},
        {"past the top limit", {0, -limit - 1, 10, 10}, std::nullopt},
        {"not a number", {notANumber, 0, 10, 10}, std::nullopt},
        {"endless", {0, 0, infinity, 10}, std::nullopt},
        {"endless both ways", {-infinity, 0, infinity, 10}, std::nullopt},
    };
    for (const Widening& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pixelArea(c.rect), c.area);
    }
}

TEST(AreaArithmetic, VisiblePartIsTheClientInsideTheArea) {
    TopLevel window;
    window.bounds = {100, 50, 200, 100};
    EXPECT_EQ(visiblePart(window, {0, 0, 1280, 800}), (PixelArea{100, 50, 200, 100}));
    // The window spans 100 to 300 across and 50 to 150 down; the area starts at x 250 and ends at
    // y 120, leaving 300 - 250 = 50 by 120 - 50 = 70.
    EXPECT_EQ(visiblePart(window, {250, 0, 1000, 120}), (PixelArea{250, 50, 50, 70}));
    EXPECT_EQ(visiblePart(window, {300, 0, 100, 100}), std::nullopt);  // touching its right side
}

TEST(AreaArithmetic, AreasTravelAsXRectanglesBothWays) {
    // The width is the largest that the field's unsigned 16 bits hold, and x is negative in a
    // signed field; mixing up the two kinds on the way would turn 65535 into -1 or -3 into 65533.
    const xcb_rectangle_t rectangle{-3, 7, 65535, 1};
    EXPECT_EQ(areaOf(rectangle), (PixelArea{-3, 7, 65535, 1}));
    const xcb_rectangle_t back = rectangleOf(areaOf(rectangle));
    // Compared field by field, since the C struct has no equality operator.
    EXPECT_EQ(back.x, rectangle.x);
    EXPECT_EQ(back.y, rectangle.y);
    EXPECT_EQ(back.width, rectangle.width);
    EXPECT_EQ(back.height, rectangle.height);
}

}  // namespace
}  // namespace kelm::platform::x11
