#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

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
// Not guarded: calls on one finder must not overlap, and `rejections` belongs to whoever ran
// the latest `find` until the next one starts.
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
    // `origin` of the full frame, when the composition is still exactly there; nothing when
    // nothing is remembered, no size of `sizes` is within 3 of it, or the test fails.
    std::optional<Rect> lastHolds(const Pixels& pixels, Point origin,
                                  std::span<const PixelSize> sizes) const;

  private:
    std::optional<Placement> last_;
    std::vector<std::string> rejections_;
    // Working memory of the search, kept so that repeated searches reuse it.
    PasteboardCounter counter_;
    CoarseScanner scanner_;
};

}  // namespace kelm
