/*
 * Pins down how pasteboardCandidates turns a frame into a short list of greys: it samples a sparse
 * grid, drops samples that are not near grey, counts exact shades and returns the commonest first.
 * Each test paints a small image whose grid samples are known beforehand, so the expected list can
 * be worked out by hand. Colours are written blue, green, red.
 */
#include <gtest/gtest.h>

#include "finder/pasteboard_candidates.h"
#include "test_image.h"

namespace kelm {
namespace {

using test::TestImage;

TEST(PasteboardCandidates, SamplesEveryEighthColumnOfEveryEighthRow) {
    struct Case {
        std::int64_t width, height;
        std::vector<std::int64_t> sampledColumns;
    };
    const Case cases[] = {
        {1, 1, {0}},
        {16, 9, {0, 8}},
        {17, 9, {0, 8, 16}},
    };
    for (const Case& c : cases) {
        // Every pixel red except the sampled ones, each its own grey and seen once per
        // sampled row; greys elsewhere must not count.
        TestImage image(c.width, c.height, {0, 0, 200});
        std::vector<Colour> expected;
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(c.sampledColumns.size()); ++i) {
            // Greys 10, 30 and 50 get equal counts, so the expected left-to-right order also fixes
            // ties: the shade met first comes first.
            const Colour grey{10 + 20 * i, 10 + 20 * i, 10 + 20 * i};
            for (std::int64_t y = 0; y < c.height; y += 8) {
                image.set(c.sampledColumns[static_cast<std::size_t>(i)], y, grey);
            }
            expected.push_back(grey);
        }
        for (std::int64_t x = 1; x < c.width; x += 8) {
            image.set(x, 0, {250, 250, 250});  // never sampled
        }
        // A frame one row high has no row 1 to paint.
        if (c.height > 1) {
            image.set(0, 1, {250, 250, 250});
        }
        EXPECT_EQ(pasteboardCandidates(image.pixels()), expected) << c.width;
    }
}

TEST(PasteboardCandidates, KeepsOnlyNearGreySamples) {
    struct Case {
        Colour sample;
        bool nearGrey;
    };
    // Blue and red may each lie at most 4 from green: 100, 104, 108 passes with blue and red 8
    // apart, while 0, 5, 0 fails.
    const Case cases[] = {
        {{100, 104, 108}, true}, {{100, 104, 109}, false}, {{99, 104, 108}, false},
        {{108, 104, 100}, true}, {{104, 100, 104}, true},  {{0, 0, 0}, true},
        {{255, 255, 255}, true}, {{255, 251, 247}, true},  {{0, 5, 0}, false},
    };
    for (const Case& c : cases) {
        const TestImage image(1, 1, c.sample);
        const std::vector<Colour> expected =
            c.nearGrey ? std::vector<Colour>{c.sample} : std::vector<Colour>{};
        EXPECT_EQ(pasteboardCandidates(image.pixels()), expected)
            << c.sample.b << "," << c.sample.g << "," << c.sample.r;
    }
}

TEST(PasteboardCandidates, OrdersExactShadesByCountAndKeepsFour) {
    // 8 x 8 samples: pasteboard 40 on most, a one-unit lighter shade, three more greys with
    // fewer samples, and a colourful composition that does not count.
    TestImage image(64, 64, {40, 40, 40});
    image.fill({0, 0, 64, 16}, {41, 41, 41});     // 16 samples
    image.fill({0, 16, 24, 8}, {200, 200, 200});  // 3
    image.fill({24, 16, 16, 8}, {10, 12, 14});    // 2
    image.fill({40, 16, 8, 8}, {90, 90, 90});     // 1
    image.paintPhoto({16, 32, 40, 24}, 1);        // 15 samples, none grey
    // The 37 repainted samples leave 27 of shade 40, ahead of 41 with 16, so neighbouring shades
    // are not merged; 90 comes fifth and drops out.
    EXPECT_EQ(pasteboardCandidates(image.pixels()),
              (std::vector<Colour>{{40, 40, 40}, {41, 41, 41}, {200, 200, 200}, {10, 12, 14}}));
}

TEST(PasteboardCandidates, FewerThanFourGreysGiveAShorterListAndNoneGiveNothing) {
    TestImage image(64, 64, {40, 40, 40});
    // Covers 36 of the 64 samples, leaving 28 of a single grey.
    image.paintPhoto({8, 8, 48, 48}, 2);
    EXPECT_EQ(pasteboardCandidates(image.pixels()), (std::vector<Colour>{{40, 40, 40}}));

    const TestImage red(64, 64, {0, 0, 255});
    EXPECT_TRUE(pasteboardCandidates(red.pixels()).empty());
}

}  // namespace
}  // namespace kelm
