#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/pixels.h"
#include "finder/sample_grid.h"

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

// The coarse scan for several sizes and colours of one frame: `sample` reads the frame's grid
// once, and each `scan` then works on that grid alone. Colour marks are kept while they can
// serve the next scan, and all memory is kept for the next frame.
class CoarseScanner {
  public:
    void sample(const Pixels& pixels);
    const SampleGrid& grid() const { return grid_; }

    CoarsePlacements scan(const Colour& colour, PixelSize size);

  private:
    static constexpr std::size_t kMaxMarked = 8;

    std::uint8_t bitFor(const Colour& colour);

    SampleGrid grid_;
    // One byte per grid cell; bit k is set when the cell matches marked_[k].
    std::vector<std::uint8_t> marks_;
    std::array<Colour, kMaxMarked> marked_{};
    std::size_t markedCount_ = 0;
    // Running counts of the scan: cells per grid column, and cells along four grid rows.
    std::vector<std::int32_t> columnCells_;
    std::vector<std::int32_t> rowPrefixes_;
    std::vector<std::uint8_t> blankRow_;
};

}  // namespace kelm
