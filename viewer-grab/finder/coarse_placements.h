#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "finder/pixels.h"

namespace kelm {

// The most promising positions of a rectangle framed by one colour, best first (at most 8),
// and the best score seen, which explains a scan that found none.
struct CoarsePlacements {
    std::vector<Rect> placements;
    double best = 0;
};

// The coarse scan on a grid of one pixel per 4 x 4 block. Sizes below 32 pixels, or too large
// to leave a ring of grid cells inside the frame, give no placements and a best of 0.
CoarsePlacements coarsePlacements(const Pixels& pixels, const Colour& colour, PixelSize size);

// The coarse scan for several sizes and colours of one frame. `sample` reads the grid once
// for up to eight colours; each `scan` then works on that grid alone. The grid and the count
// tables are kept between frames so that repeated searches reuse their memory.
class CoarseScanner {
  public:
    static constexpr std::size_t kMaxColours = 8;

    // Reads the grid of `pixels` for `colours` (at most kMaxColours of them).
    void sample(const Pixels& pixels, std::span<const Colour> colours);
    // The scan for the colour at `colourIndex` of the latest `sample`.
    CoarsePlacements scan(std::size_t colourIndex, PixelSize size);

  private:
    void buildCounts(std::uint8_t bit);

    std::int64_t gridWidth_ = 0;
    std::int64_t gridHeight_ = 0;
    // One byte per grid cell, bit k set when the cell matches colour k.
    std::vector<std::uint8_t> mask_;
    // Cumulative counts of one colour's cells: down each grid column ((H4 + 1) x W4) and along
    // each grid row (H4 x (W4 + 1)).
    std::vector<std::int32_t> columnCounts_;
    std::vector<std::int32_t> rowCounts_;
    int countsBit_ = -1;
};

}  // namespace kelm
