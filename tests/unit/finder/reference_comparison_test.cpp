// The finder's search is built for speed (one grid pass for all colours, count tables, batched
// edge lines). These tests hold it to the plain reference on random viewer-like frames: the same
// candidates, placements, edges, results and texts, to the last character.

#include <gtest/gtest.h>

#include <random>

#include "finder/coarse_placements.h"
#include "finder/composition_finder.h"
#include "finder/edge_refinement.h"
#include "finder/pasteboard_candidates.h"
#include "random_frames.h"
#include "reference_search.h"

namespace kelm {
namespace {

constexpr int kScenes = 150;

TEST(ReferenceComparison, StagesAgreeOnRandomFrames) {
    std::mt19937 random(20261217);
    int placementsCompared = 0;
    for (int scene = 0; scene < kScenes; ++scene) {
        const test::RandomScene s = test::randomScene(random);
        const Pixels pixels = s.image.pixels();
        SCOPED_TRACE("scene " + std::to_string(scene));

        const std::vector<Colour> colours = pasteboardCandidates(pixels);
        ASSERT_EQ(colours, reference::pasteboardCandidates(pixels));

        for (const PixelSize size : s.sizes) {
            if (size.width < 32 || size.height < 32) {
                continue;  // never scanned: the search skips such sizes before the scan
            }
            for (const Colour& colour : colours) {
                const CoarsePlacements coarse = coarsePlacements(pixels, colour, size);
                const reference::Coarse expected =
                    reference::coarsePlacements(pixels, colour, size);
                ASSERT_EQ(coarse.placements, expected.placements);
                ASSERT_EQ(coarse.best, expected.best);
                for (const Rect& placement : coarse.placements) {
                    const Edges edges = refineEdges(pixels, colour, placement);
                    const reference::Edges plain =
                        reference::refineEdges(pixels, colour, placement);
                    ASSERT_EQ(edges, (Edges{plain.left, plain.top, plain.right, plain.bottom,
                                            plain.found}));
                    ++placementsCompared;
                }
            }
        }
    }
    EXPECT_GT(placementsCompared, 50);  // the scenes do reach the refinement
}

TEST(ReferenceComparison, SearchesAgreeOnRandomFrames) {
    std::mt19937 random(7);
    int found = 0;
    int rejected = 0;
    for (int scene = 0; scene < kScenes; ++scene) {
        const test::RandomScene s = test::randomScene(random);
        SCOPED_TRACE("scene " + std::to_string(scene));
        CompFinder finder;
        const std::optional<Placement> result = finder.find(s.image.pixels(), s.sizes);
        const reference::Search expected = reference::find(s.image.pixels(), s.sizes);

        ASSERT_EQ(result.has_value(), expected.found.has_value());
        if (result) {
            EXPECT_EQ(result->rect, expected.found->first);
            EXPECT_EQ(result->colour, expected.found->second);
            EXPECT_EQ(finder.lastRect(), expected.found->first);
            ++found;
        }
        EXPECT_EQ(finder.rejections(), expected.rejections);
        rejected += static_cast<int>(!expected.rejections.empty());
    }
    EXPECT_GT(found, 10);
    EXPECT_GT(rejected, 10);
}

// One finder searching many frames in a row must not carry anything over but its memory of
// the last placement: each search agrees with a fresh reference search whenever that memory
// does not decide it.
TEST(ReferenceComparison, ReusedFinderAgreesFrameAfterFrame) {
    std::mt19937 random(99);
    CompFinder finder;
    for (int scene = 0; scene < kScenes / 2; ++scene) {
        const test::RandomScene s = test::randomScene(random, 300, 200);
        SCOPED_TRACE("scene " + std::to_string(scene));
        const std::optional<Rect> remembered = finder.lastRect();
        const std::optional<Placement> result = finder.find(s.image.pixels(), s.sizes);
        const bool reused = result && remembered && result->rect == *remembered;
        if (reused) {
            EXPECT_TRUE(finder.rejections().empty());
            continue;
        }
        const reference::Search expected = reference::find(s.image.pixels(), s.sizes);
        ASSERT_EQ(result.has_value(), expected.found.has_value());
        if (result) {
            EXPECT_EQ(result->rect, expected.found->first);
        }
        EXPECT_EQ(finder.rejections(), expected.rejections);
    }
}

// Whatever a search found is confirmed by the region check on the same pixels, and never once
// the composition has shrunk on one side, however its content and pasteboard look: the check
// measures the edges as the search does.
TEST(ReferenceComparison, AFoundPlaceHoldsUntilTheCompositionShrinks) {
    std::mt19937 random(4242);
    int confirmed = 0;
    for (int scene = 0; scene < kScenes; ++scene) {
        const test::RandomScene s = test::randomScene(random);
        SCOPED_TRACE("scene " + std::to_string(scene));
        CompFinder finder;
        const std::optional<Placement> found = finder.find(s.image.pixels(), s.sizes);
        if (!found) {
            continue;
        }
        const test::RegionView same = test::regionAround(s.image, found->rect);
        EXPECT_EQ(finder.lastHolds(same.pixels, same.origin, s.sizes),
                  (Rect{found->rect.x - same.origin.x, found->rect.y - same.origin.y,
                        found->rect.width, found->rect.height}));
        ++confirmed;

        // Pasteboard over 1 to 20 lines of one side: the composition is that much smaller.
        const auto [x, y, w, h] = found->rect;
        const std::int64_t lines = std::uniform_int_distribution<std::int64_t>(1, 20)(random);
        const Rect bands[] = {{x, y, lines, h},
                              {x + w - lines, y, lines, h},
                              {x, y, w, lines},
                              {x, y + h - lines, w, lines}};
        test::TestImage shrunk = s.image;
        shrunk.fill(bands[random() % 4], found->colour);
        const test::RegionView region = test::regionAround(shrunk, found->rect);
        EXPECT_EQ(finder.lastHolds(region.pixels, region.origin, s.sizes), std::nullopt);
        const std::optional<Placement> again = finder.find(shrunk.pixels(), s.sizes);
        EXPECT_TRUE(!again || again->rect != found->rect);
    }
    EXPECT_GT(confirmed, 10);
}

}  // namespace
}  // namespace kelm
