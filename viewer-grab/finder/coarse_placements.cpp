#include "finder/coarse_placements.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "finder/mark_counts.h"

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
    return bit;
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
    const auto width = static_cast<std::size_t>(w4);
    const auto marksOf = [&](std::int64_t gy) { return marks_.data() + gy * w4; };

    // The counts move down with the rectangle's top row y instead of being tabled for the whole
    // grid: for each grid column the cells among the rows [y, y + ch), and along the rows just
    // above the rectangle, its top, its bottom and just below it, the cells left of each column.
    columnCells_.assign(width, 0);
    blankRow_.assign(width, 0);
    for (std::int64_t gy = 1; gy <= ch; ++gy) {
        slideMarkedRows(columnCells_.data(), marksOf(gy), blankRow_.data(), width, bit);
    }
    rowPrefixes_.resize(4 * (width + 1));
    std::int32_t* above = rowPrefixes_.data();
    std::int32_t* top = above + width + 1;
    std::int32_t* bottom = top + width + 1;
    std::int32_t* below = bottom + width + 1;
    countMarksAlong(marksOf(0), width, bit, above);
    countMarksAlong(marksOf(1), width, bit, top);
    countMarksAlong(marksOf(ch), width, bit, bottom);
    countMarksAlong(marksOf(ch + 1), width, bit, below);
    const std::int32_t* column = columnCells_.data();
    const auto along = [cw](const std::int32_t* prefix, std::int64_t x) {
        return prefix[x + cw] - prefix[x];
    };

    const double perimeter = 2.0 * static_cast<double>(cw + ch);
    // Shares are compared through whole counts where that decides the same, which spares a
    // division at most positions. The least ring count whose share reaches kMinRing is found
    // with the very division of the test itself.
    auto minRingCount = static_cast<std::int32_t>(std::max(0.0, kMinRing * perimeter - 2));
    while (minRingCount / perimeter < kMinRing) {
        ++minRingCount;
    }
    // A score, ring / D - inner / D, grows with the difference of the counts: one cell more is
    // worth 1 / D, far more than the rounding of the divisions (about 1e-16). So a position
    // whose difference is below the best one so far and below any that could score above
    // kMinScore changes neither `best` nor the shortlist.
    const auto shortlistFloor = static_cast<std::int32_t>(kMinScore * perimeter) - 1;
    std::int32_t bestDifference = 0;
    double best = 0;
    Shortlist shortlist;
    for (std::int64_t y = 1; y <= h4 - ch - 1; ++y) {
        if (y > 1) {
            slideMarkedRows(columnCells_.data(), marksOf(y + ch - 1), marksOf(y - 1), width, bit);
            std::swap(above, top);
            countMarksAlong(marksOf(y), width, bit, top);
            std::swap(bottom, below);
            countMarksAlong(marksOf(y + ch), width, bit, below);
        }
        const std::uint8_t* oneThird = marksOf(y + ch / 3);
        const std::uint8_t* twoThirds = marksOf(y + (2 * ch) / 3);
        for (std::int64_t x = 1; x <= w4 - cw - 1; ++x) {
            if ((((oneThird[x - 1] | twoThirds[x - 1]) >> bit) & 1) == 0) {
                continue;
            }
            const std::int32_t ringCount =
                column[x - 1] + column[x + cw] + along(above, x) + along(below, x);
            if (ringCount < minRingCount) {
                continue;  // ring share below kMinRing
            }
            const std::int32_t innerCount =
                column[x] + column[x + cw - 1] + along(top, x) + along(bottom, x);
            const std::int32_t difference = ringCount - innerCount;
            if (difference < bestDifference && difference < shortlistFloor) {
                continue;
            }
            const double score = ringCount / perimeter - innerCount / perimeter;
            bestDifference = std::max(bestDifference, difference);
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
