#include "finder/composition_finder.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "finder/edge_fractions.h"
#include "finder/edge_refinement.h"
#include "finder/rejection_texts.h"

namespace kelm {

namespace {

// Applies to each side separately: a size 1920 wide accepts measured widths from 1917 to 1923.
constexpr std::uint64_t kSizeSlack = 3;
constexpr std::int64_t kMinSide = 32;

bool within(std::int64_t a, std::int64_t b) {
    // The distance in unsigned arithmetic, where it cannot overflow for any two sizes.
    const auto distance = a <= b ? static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a)
                                 : static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b);
    return distance <= kSizeSlack;
}

// Both sides must fit the same size: with 640 x 360 and 360 x 640 on offer, a 640 x 640 rectangle
// fits neither.
bool withinAnyOf(const Rect& rect, std::span<const PixelSize> sizes) {
    return std::any_of(sizes.begin(), sizes.end(), [&](const PixelSize& size) {
        return within(size.width, rect.width) && within(size.height, rect.height);
    });
}

// Sizes that leave no room for the pasteboard ring, or are too small to tell apart from
// clutter, are not searched for.
bool searchable(PixelSize size, const Pixels& pixels) {
    return size.width >= kMinSide && size.height >= kMinSide && size.width < pixels.width - 2 &&
           size.height < pixels.height - 2;
}

// Whether a remembered rectangle is still the composition in `pixels`: it passes the exact
// test, and its edges, measured afresh, are where it says, which is what a search of the same
// pixels would measure. The exact test alone tolerates pasteboard in the rectangle's own border
// (a composition with a grey edge), so it also passes one that has since shrunk inside it.
bool stillThere(const Pixels& pixels, const Rect& rect, const Colour& colour) {
    if (!isFramedBy(pixels, rect, colour)) {
        return false;
    }
    // The exact test kept a pixel free on every side, so the last column and row cannot
    // overflow.
    const Edges edges{rect.x, rect.y, rect.x + rect.width - 1, rect.y + rect.height - 1};
    return refineEdges(pixels, colour, rect) == edges;
}

}  // namespace

std::optional<Placement> CompFinder::find(const Pixels& pixels, std::span<const PixelSize> sizes) {
    const OverlapCheck::Scope only(calls_);
    assert(pixels.wellFormed());
    rejections_.clear();
    if (last_ && withinAnyOf(last_->rect, sizes) &&
        stillThere(pixels, last_->rect, last_->colour)) {
        return last_;
    }
    if (std::none_of(sizes.begin(), sizes.end(),
                     [&](PixelSize size) { return searchable(size, pixels); })) {
        return std::nullopt;
    }
    scanner_.sample(pixels);
    const std::vector<Colour> colours = counter_.candidates(scanner_.grid());
    for (const PixelSize size : sizes) {
        if (!searchable(size, pixels)) {
            continue;
        }
        for (const Colour& colour : colours) {
            const CoarsePlacements coarse = scanner_.scan(colour, size);
            if (coarse.placements.empty()) {
                rejections_.push_back(noPlacementText(colour, size, coarse.best));
                continue;
            }
            for (const Rect& placement : coarse.placements) {
                const Edges edges = refineEdges(pixels, colour, placement);
                const Rect measured{edges.left, edges.top, edges.right - edges.left + 1,
                                    edges.bottom - edges.top + 1};
                if (!edges.found || !within(size.width, measured.width) ||
                    !within(size.height, measured.height)) {
                    rejections_.push_back(edgesGaveText(colour, size, edges));
                    continue;
                }
                const std::optional<EdgeFractions> fractions =
                    edgeFractions(pixels, measured, colour);
                if (passes(fractions)) {
                    last_ = Placement{measured, colour};
                    return last_;
                }
                rejections_.push_back(
                    surroundText(colour, size, edges, fractions.value_or(EdgeFractions{})));
            }
        }
    }
    return std::nullopt;
}

std::optional<Rect> CompFinder::lastRect() const {
    const OverlapCheck::Scope only(calls_);
    if (!last_) {
        return std::nullopt;
    }
    return last_->rect;
}

std::optional<Rect> CompFinder::lastHolds(const Pixels& pixels, Point origin,
                                          std::span<const PixelSize> sizes) const {
    const OverlapCheck::Scope only(calls_);
    assert(pixels.wellFormed());
    if (!last_ || !withinAnyOf(last_->rect, sizes)) {
        return std::nullopt;
    }
    Rect moved = last_->rect;
    // An origin so far away that the shift overflows cannot hold the composition either.
    if (__builtin_sub_overflow(moved.x, origin.x, &moved.x) ||
        __builtin_sub_overflow(moved.y, origin.y, &moved.y)) {
        return std::nullopt;
    }
    if (!stillThere(pixels, moved, last_->colour)) {
        return std::nullopt;
    }
    return moved;
}

}  // namespace kelm
