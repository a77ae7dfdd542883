#include "finder/coarse_placements.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace kelm {

namespace {

constexpr std::int64_t kCell = SampleGrid::kCell;
constexpr std::size_t kShortlistLength = 8;
constexpr std::int64_t kNeighbourCells = 3;
constexpr double kMinRing = 0.85;
constexpr double kMinScore = 0.4;
constexpr std::int64_t kMinSide = 32;

struct Candidate {
    double score;
    std::int64_t x;
    std::int64_t y;
};

// The best positions so far, highest score first; positions within 3 cells of each other keep
// only the better one, so that one place cannot crowd out the others.
class Shortlist {
  public:
    void offer(double score, std::int64_t x, std::int64_t y) {
        if (length_ == kShortlistLength && score <= entries_[kShortlistLength - 1].score) {
            return;
        }
        for (std::size_t i = 0; i < length_; ++i) {
            const Candidate& e = entries_[i];
            if (std::abs(e.x - x) <= kNeighbourCells && std::abs(e.y - y) <= kNeighbourCells) {
                if (score <= e.score) {
                    return;
                }
                std::copy(entries_.begin() + i + 1, entries_.begin() + length_,
                          entries_.begin() + i);
                --length_;
                break;
            }
        }
        std::size_t at = 0;
        while (at < length_ && entries_[at].score >= score) {
            ++at;
        }
        if (length_ == kShortlistLength) {
            --length_;  // the last entry falls off; `at` cannot be past it here
        }
        std::copy_backward(entries_.begin() + at, entries_.begin() + length_,
                           entries_.begin() + length_ + 1);
        entries_[at] = {score, x, y};
        ++length_;
    }

    std::vector<Rect> rects(PixelSize size) const {
        std::vector<Rect> result;
        result.reserve(length_);
        for (std::size_t i = 0; i < length_; ++i) {
            result.push_back(
                {kCell * entries_[i].x, kCell * entries_[i].y, size.width, size.height});
        }
        return result;
    }

  private:
    std::array<Candidate, kShortlistLength> entries_{};
    std::size_t length_ = 0;
};

// Grid cells per side of a rectangle: a quarter of the side, halves rounded away from zero.
std::int64_t cellsFor(std::int64_t pixels) {
    return static_cast<std::int64_t>(std::round(static_cast<double>(pixels) / 4.0));
}

}  // namespace

void CoarseScanner::sample(const Pixels& pixels) {
    grid_.sample(pixels);
    marks_.resize(static_cast<std::size_t>(grid_.width() * grid_.height()));
    markedCount_ = 0;
    countsBit_ = -1;
}

std::uint8_t CoarseScanner::bitFor(const Colour& colour) {
    for (std::size_t k = 0; k < markedCount_; ++k) {
        if (marked_[k] == colour) {
            return static_cast<std::uint8_t>(k);
        }
    }
    if (markedCount_ == kMaxMarked) {
        markedCount_ = 0;  // start over; the search never asks for this many colours
    }
    const auto bit = static_cast<std::uint8_t>(markedCount_);
    marked_[markedCount_++] = colour;
    markMatches(grid_.cells(), marks_.size(), colour, bit, marks_.data());
    if (countsBit_ == bit) {
        countsBit_ = -1;
    }
    return bit;
}

void CoarseScanner::buildCounts(std::uint8_t bit) {
    const auto w4 = static_cast<std::size_t>(grid_.width());
    const auto h4 = static_cast<std::size_t>(grid_.height());
    columnCounts_.resize((h4 + 1) * w4);
    rowCounts_.resize(h4 * (w4 + 1));
    std::fill_n(columnCounts_.begin(), w4, 0);
    for (std::size_t gy = 0; gy < h4; ++gy) {
        const std::uint8_t* cells = marks_.data() + gy * w4;
        const std::int32_t* above = columnCounts_.data() + gy * w4;
        std::int32_t* below = columnCounts_.data() + (gy + 1) * w4;
        std::int32_t* along = rowCounts_.data() + gy * (w4 + 1);
        along[0] = 0;
        for (std::size_t gx = 0; gx < w4; ++gx) {
            const std::int32_t hit = (cells[gx] >> bit) & 1;
            below[gx] = above[gx] + hit;
            along[gx + 1] = along[gx] + hit;
        }
    }
}

CoarsePlacements CoarseScanner::scan(const Colour& colour, PixelSize size) {
    const std::int64_t w4 = grid_.width();
    const std::int64_t h4 = grid_.height();
    if (size.width < kMinSide || size.height < kMinSide) {
        return {};
    }
    const std::int64_t cw = cellsFor(size.width);
    const std::int64_t ch = cellsFor(size.height);
    if (!(cw + 2 < w4 && ch + 2 < h4)) {
        return {};
    }
    const std::uint8_t bit = bitFor(colour);
    if (countsBit_ != bit) {
        buildCounts(bit);
        countsBit_ = bit;
    }
    const std::uint8_t* mask = marks_.data();
    const std::int32_t* column = columnCounts_.data();
    const std::int32_t* row = rowCounts_.data();
    const std::int64_t rowStride = w4 + 1;
    // Cells of grid column gx among grid rows [a, b); of grid row gy among columns [a, b).
    const auto down = [&](std::int64_t gx, std::int64_t a, std::int64_t b) {
        return column[b * w4 + gx] - column[a * w4 + gx];
    };
    const auto along = [&](std::int64_t gy, std::int64_t a, std::int64_t b) {
        return row[gy * rowStride + b] - row[gy * rowStride + a];
    };

    const double perimeter = 2.0 * static_cast<double>(cw + ch);
    double best = 0;
    Shortlist shortlist;
    for (std::int64_t y = 1; y <= h4 - ch - 1; ++y) {
        const std::uint8_t* oneThird = mask + (y + ch / 3) * w4;
        const std::uint8_t* twoThirds = mask + (y + (2 * ch) / 3) * w4;
        for (std::int64_t x = 1; x <= w4 - cw - 1; ++x) {
            if (((oneThird[x - 1] | twoThirds[x - 1]) >> bit & 1) == 0) {
                continue;
            }
            const std::int32_t ringCount = down(x - 1, y, y + ch) + down(x + cw, y, y + ch) +
                                           along(y - 1, x, x + cw) + along(y + ch, x, x + cw);
            const double ring = ringCount / perimeter;
            if (ring < kMinRing) {
                continue;
            }
            const std::int32_t innerCount = down(x, y, y + ch) + down(x + cw - 1, y, y + ch) +
                                            along(y, x, x + cw) + along(y + ch - 1, x, x + cw);
            const double score = ring - innerCount / perimeter;
            best = std::max(best, score);
            if (score > kMinScore) {
                shortlist.offer(score, x, y);
            }
        }
    }
    return {shortlist.rects(size), best};
}

CoarsePlacements coarsePlacements(const Pixels& pixels, const Colour& colour, PixelSize size) {
    CoarseScanner scanner;
    scanner.sample(pixels);
    return scanner.scan(colour, size);
}

}  // namespace kelm
