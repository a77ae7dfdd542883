#pragma once

#include <cstdint>
#include <vector>

#include "base/pixels.h"
#include "finder/sample_grid.h"

namespace kelm {

// The up to four most frequent near-grey colours among every 8th pixel of every 8th row,
// most frequent first: the likely pasteboard colours of a viewer frame.
std::vector<Colour> pasteboardCandidates(const Pixels& pixels);

// The same count with its table kept between calls, so that repeated searches allocate nothing.
class PasteboardCounter {
  public:
    // Every sample lies on the grid (x and y multiples of 8 are multiples of 4) except in the
    // last column and row of pixels that make no whole block; those come from the frame.
    std::vector<Colour> candidates(const SampleGrid& grid);

  private:
    void count(const std::uint8_t* pixel);

    // Near-grey colours have red and blue within 4 of green: 256 x 9 x 9 slots.
    static constexpr std::size_t kSlots = 256 * 9 * 9;

    std::vector<std::int64_t> counts_;
    std::vector<std::uint16_t> seen_;  // slots in order of first sighting
};

}  // namespace kelm
