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
                    ASSERT_EQ(edges, (Edges{plain.left, plain.top, plain.right, plain.bottom}));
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

}  // namespace
}  // namespace kelm
