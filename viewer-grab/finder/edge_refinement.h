#pragma once

#include <cstdint>

#include "base/pixels.h"

namespace kelm {

// Half-open range [begin, end) of rows or columns.
struct Span {
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

// The share of pixels of one column (row) that match `colour`, sampled every second row
// (column) of `span` within the frame; 0 for a line outside the frame or with no samples.
double columnFraction(const Pixels& pixels, const Colour& colour, std::int64_t column, Span rows);
double rowFraction(const Pixels& pixels, const Colour& colour, std::int64_t row, Span columns);

// The edges of a composition measured to the pixel: first column and row inside, last column
// and row inside.
struct Edges {
    std::int64_t left = 0;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 0;
    // Whether the colour stops at all four: at each, the line just outside matches more often
    // than the line just inside. Where no position of an edge's window shows that (the
    // pasteboard runs on through it, or content lies on both sides), the window's first
    // position stands in for the edge and measures nothing: a rectangle of pasteboard around a
    // smaller composition would otherwise come out at the size looked for.
    bool found = true;

    friend bool operator==(const Edges&, const Edges&) = default;
};

// Moves each edge of a placement (sides at least 29: a coarse placement, or a remembered
// rectangle checked again) by up to 6 pixels to where the colour stops: most of it just
// outside, least just inside. Each edge is measured over the middle half of the placement's
// other dimension.
Edges refineEdges(const Pixels& pixels, const Colour& colour, const Rect& placement);

}  // namespace kelm
