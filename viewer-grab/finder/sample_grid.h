#pragma once

#include <cstdint>
#include <vector>

#include "base/pixels.h"

namespace kelm {

// The pixel at the top-left corner of every whole 4 x 4 block of a frame, copied into one
// contiguous block: all that the coarse scan and the colour count look at, read from the frame
// in a single pass. Cells keep the frame's byte order (blue, green, red, alpha).
class SampleGrid {
  public:
    static constexpr std::int64_t kCell = 4;

    void sample(const Pixels& pixels);

    // The frame last sampled: usable only while the read that gave it lasts.
    const Pixels& pixels() const { return pixels_; }
    std::int64_t width() const { return width_; }    // whole blocks per row: W / 4
    std::int64_t height() const { return height_; }  // whole block rows: H / 4
    // Byte 0 of cell (gx, gy), the pixel (4 gx, 4 gy).
    const std::uint8_t* cell(std::int64_t gx, std::int64_t gy) const {
        return cells_.data() + 4 * (gy * width_ + gx);
    }
    const std::uint8_t* cells() const { return cells_.data(); }

  private:
    Pixels pixels_;
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::vector<std::uint8_t> cells_;
};

// Sets `bit` in marks[i] for every one of the `count` cells that matches `colour`, and clears
// it in the others.
void markMatches(const std::uint8_t* cells, std::size_t count, const Colour& colour,
                 std::uint8_t bit, std::uint8_t* marks);

}  // namespace kelm
