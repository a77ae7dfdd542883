#pragma once

// The composition finder: where, in a captured frame of the viewer, the composition sits.
//
// Words used throughout finder/:
//   viewer       the application's panel that shows the composition; a grab captures the
//                application's windows, so a frame holds the viewer among other panels.
//   composition  the image being edited, drawn by the viewer as one rectangle of a known size
//                (give or take 3 pixels); the grab asks for it in a few candidate pixel sizes.
//   pasteboard   the even, near-grey area around the composition inside the viewer. It frames
//                the composition on all four sides, which is what the search looks for.
//
// A search (CompFinder::find) runs these stages in order, and stops at the first rectangle
// that passes:
//   1. memory:     the remembered placement, if one of the sizes fits it, it still passes the
//                  exact test (isFramedBy, edge_fractions.cpp) and its edges measured afresh
//                  are still its own (refineEdges, edge_refinement.cpp);
//   2. sampling:   one pixel of every 4 x 4 block, read once (CoarseScanner::sample into a
//                  SampleGrid, sample_grid.cpp);
//   3. colours:    the up to four most frequent near-grey colours, the pasteboard candidates
//                  (PasteboardCounter, pasteboard_candidates.cpp);
//   4. coarse:     for each size and colour, the best grid positions of a rectangle framed by
//                  that colour (CoarseScanner::scan, coarse_placements.cpp, with the running
//                  counts of mark_counts.cpp);
//   5. refinement: each edge of such a position moved to the pixel where the colour stops
//                  (refineEdges, edge_refinement.cpp), and the measured size checked against the
//                  one looked for; a side where the colour does not stop at all measured nothing,
//                  and the position is turned down;
//   6. exact test: the ring just outside mostly of the colour, the rectangle's own border mostly
//                  not (edgeFractions and passes, edge_fractions.cpp).
// Every candidate turned down at stages 4 to 6 leaves one text (rejection_texts.cpp). A success
// is remembered; lastHolds applies stage 1's test to the remembered placement in a small region
// image, which lets the next grab skip the search.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/overlap_check.h"
#include "base/pixels.h"
#include "finder/coarse_placements.h"
#include "finder/pasteboard_candidates.h"

namespace kelm {

// A composition rectangle with the pasteboard colour that framed it.
struct Placement {
    Rect rect;
    Colour colour;

    friend bool operator==(const Placement&, const Placement&) = default;
};

// Finds the composition inside a captured frame of the viewer and remembers where it was.
// Not guarded: calls on one finder must not overlap (debug builds check), and `rejections`
// belongs to whoever ran the latest `find` until the next one starts.
class CompFinder {
  public:
    // The composition's rectangle in `pixels` and its pasteboard colour, trying `sizes` in
    // order; nothing when no rectangle passes. Replaces `rejections`; remembers a success.
    std::optional<Placement> find(const Pixels& pixels, std::span<const PixelSize> sizes);

    // One text per candidate that the latest `find` turned down, in the order met.
    const std::vector<std::string>& rejections() const { return rejections_; }

    // The remembered rectangle, in the coordinates of the frame it was found in.
    std::optional<Rect> lastRect() const;

    // The remembered rectangle moved into a region image whose top-left pixel sits at
    // `origin` of the full frame, when the composition is still exactly there, edges and all;
    // nothing when nothing is remembered, no size of `sizes` is within 3 of it, or the test
    // fails.
    std::optional<Rect> lastHolds(const Pixels& pixels, Point origin,
                                  std::span<const PixelSize> sizes) const;

  private:
    std::optional<Placement> last_;
    std::vector<std::string> rejections_;
    // Working memory of the search, kept so that repeated searches reuse it.
    PasteboardCounter counter_;
    CoarseScanner scanner_;
    OverlapCheck calls_;
};

}  // namespace kelm
