#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/pixels.h"

// The composition search written as plainly as possible, with no tables, batching or reuse:
// the yardstick that the finder's faster code is compared with on random frames.
namespace kelm::reference {

// Equal counts keep the order in which their colours were first sampled.
std::vector<Colour> pasteboardCandidates(const Pixels& pixels);

struct Coarse {
    std::vector<Rect> placements;
    double best = 0;
};
// Counts every ring and inner cell of every position directly.
Coarse coarsePlacements(const Pixels& pixels, const Colour& colour, PixelSize size);

struct Edges {
    std::int64_t left, top, right, bottom;
    bool found;  // every edge's best score above 0
};
Edges refineEdges(const Pixels& pixels, const Colour& colour, const Rect& placement);

std::optional<std::pair<double, double>> edgeFractions(const Pixels& pixels, const Rect& rect,
                                                       const Colour& colour);

struct Search {
    std::optional<std::pair<Rect, Colour>> found;
    std::vector<std::string> rejections;
};
// A search with nothing remembered.
Search find(const Pixels& pixels, const std::vector<PixelSize>& sizes);

}  // namespace kelm::reference
