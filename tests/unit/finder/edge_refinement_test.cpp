#include <gtest/gtest.h>

#include "finder/edge_refinement.h"
#include "test_image.h"

namespace kelm {
namespace {

using test::TestImage;

constexpr Colour kGrey{40, 40, 40};
constexpr Colour kRed{0, 0, 255};

TEST(EdgeRefinement, MovesEachEdgeToWhereThePasteboardStops) {
    struct Case {
        const char* name;
        Rect composition;
        Rect placement;
        Edges edges;
    };
    const Case cases[] = {
        {"two pixels off", {102, 58, 400, 300}, {104, 56, 400, 300}, {102, 58, 501, 357}},
        {"six pixels off", {98, 62, 400, 300}, {104, 56, 400, 300}, {98, 62, 497, 361}},
        // The true left edge lies 7 pixels left of the placement: out of reach. Every score in
        // the window is 0 (photo on both sides of each line), so its first position stands in
        // for an edge that was not found.
        {"seven pixels off", {97, 58, 407, 300}, {104, 58, 400, 300}, {98, 58, 503, 357, false}},
        // 20 narrower than placed: pasteboard on both sides of every line of the right edge's
        // window, and again its first position, at the size placed.
        {"pasteboard through a window",
         {104, 58, 380, 300},
         {104, 58, 400, 300},
         {104, 58, 497, 357, false}},
        // At x0 = 4 the window starts at -2; columns left of the frame have share 0, so
        // positions -2 and -1 score 0, position 0 scores -1 and position 1 scores 1.
        {"at the frame's left edge", {1, 58, 400, 300}, {4, 58, 400, 300}, {1, 58, 400, 357}},
    };
    for (const Case& c : cases) {
        TestImage image(600, 450, kGrey);
        image.paintPhoto(c.composition, 1);
        EXPECT_EQ(refineEdges(image.pixels(), kGrey, c.placement), c.edges) << c.name;
    }
}

TEST(EdgeRefinement, LineFractionsSampleEverySecondPixelOfTheSpanInsideTheFrame) {
    // Column 5 and row 7 match at odd positions only.
    TestImage image(40, 30, kRed);
    for (std::int64_t i = 1; i < 40; i += 2) {
        if (i < 30) {
            image.set(5, i, kGrey);
        }
        image.set(i, 7, kGrey);
    }
    struct Case {
        Span span;
        double column, row;
    };
    const Case cases[] = {
        {{1, 30}, 1.0, 1.0},   {{2, 30}, 0.0, 0.0},
        {{-9, 9}, 0.0, 0.0},                          // clipped to 0: samples 0, 2, ..., 8
        {{-10, 9}, 0.0, 0.0},  {{3, 6}, 1.0, 1.0},    // 3 and 5
        {{25, 100}, 1.0, 1.0}, {{31, 60}, 0.0, 1.0},  // no row of the frame left for the column
        {{5, 5}, 0.0, 0.0},                           // empty
    };
    for (const Case& c : cases) {
        EXPECT_EQ(columnFraction(image.pixels(), kGrey, 5, c.span), c.column) << c.span.begin;
        EXPECT_EQ(rowFraction(image.pixels(), kGrey, 7, c.span), c.row) << c.span.begin;
    }
    // Half the samples: rows 0 to 9 of column 5 sampled at 0, 2, 4, 6, 8 hit nothing; add
    // matches at 0 and 2.
    image.set(5, 0, kGrey);
    image.set(5, 2, kGrey);
    EXPECT_EQ(columnFraction(image.pixels(), kGrey, 5, {-9, 9}), 2.0 / 5);
    // Lines outside the frame have share 0.
    const TestImage grey(40, 30, kGrey);
    for (const std::int64_t outside : {-1, 40}) {
        EXPECT_EQ(columnFraction(grey.pixels(), kGrey, outside, {0, 30}), 0.0);
    }
    for (const std::int64_t outside : {-1, 30}) {
        EXPECT_EQ(rowFraction(grey.pixels(), kGrey, outside, {0, 40}), 0.0);
    }
    EXPECT_EQ(columnFraction(grey.pixels(), kGrey, 39, {0, 30}), 1.0);
}

TEST(EdgeRefinement, SpansAreTheMiddleHalfOfTheUnrefinedPlacement) {
    // Placement at y0 = 100 with h = 302: vertical edges look at rows 175, 177, ..., 325.
    // With pasteboard left of the composition only on those rows (elsewhere red) the left
    // edge is still found; sampling any other rows would see no pasteboard at all.
    TestImage image(600, 500, kRed);
    image.paintPhoto({100, 100, 400, 302}, 1);
    for (std::int64_t y = 175; y <= 325; y += 2) {
        image.fill({90, y, 10, 1}, kGrey);
    }
    const Edges edges = refineEdges(image.pixels(), kGrey, {98, 100, 400, 302});
    EXPECT_EQ(edges.left, 100);
}

}  // namespace
}  // namespace kelm
