/*
 * Fixes the wording and number format of the texts that explain a rejected candidate, comparing
 * whole strings so that a changed space or digit fails.
 */
#include <gtest/gtest.h>

#include "finder/rejection_texts.h"

namespace kelm {
namespace {

TEST(RejectionTexts, PercentagesHaveOneRoundedDecimalAndAlwaysAFraction) {
    struct Case {
        double fraction;
        const char* text;
    };
    // Fractions above 1 are not capped: 12.3456 becomes 1234.6.
    const Case cases[] = {
        {0.0, "0.0"},       {1.0, "100.0"},          {0.125, "12.5"},
        {0.375, "37.5"},    {1100.0 / 1250, "88.0"}, {1110.0 / 1250, "88.8"},
        {0.03125, "3.1"},   {0.00049, "0.0"},        {0.0005, "0.1"},  // halves away from zero
        {0.99951, "100.0"}, {238.0 / 240, "99.2"},   {2.0 / 3, "66.7"},
        {0.1, "10.0"},      {0.7, "70.0"},           {12.3456, "1234.6"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percentText(c.fraction), c.text) << c.fraction;
    }
}

TEST(RejectionTexts, EachTextStartsWithTheLabelOfSizeAndGreen) {
    // The three channels differ, so the 38 in the labels can only come from green.
    const Colour colour{41, 38, 40};
    EXPECT_EQ(noPlacementText(colour, {1920, 1080}, 0.375),
              "grey 38 1920x1080: no placement (best 37.5%)");
    // Edges are inclusive, so the width is 4055 - 210 + 1 = 3846 and the height 2253 - 96 + 1 =
    // 2158.
    EXPECT_EQ(edgesGaveText(colour, {3840, 2160}, {210, 96, 4055, 2253}),
              "grey 38 3840x2160: edges gave 3846x2158 at 210,96");
    EXPECT_EQ(edgesGaveText(colour, {40, 40}, {-6, -3, 35, 38}),
              "grey 38 40x40: edges gave 42x42 at -6,-3");
    EXPECT_EQ(surroundText({41, 41, 41}, {1920, 1080}, {105, 48, 2024, 1127}, {0.882, 0.031}),
              "grey 41 1920x1080: at 105,48 surround 88.2% pasteboard, own edge 3.1%");
}

}  // namespace
}  // namespace kelm
