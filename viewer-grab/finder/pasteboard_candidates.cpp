/*
 * Picks the likeliest pasteboard colours by building a histogram of near-grey samples taken 8
 * pixels apart. Each sample becomes a slot number that packs its green level and its red and blue
 * offsets, and slots seen for the first time are queued so that sorting and clearing touch only
 * those. Most samples come from the grid, the rest straight from the frame, so the frame's pixels
 * must still be readable during the count.
 */
#include "finder/pasteboard_candidates.h"

#include <algorithm>

namespace kelm {

namespace {

constexpr std::size_t kMaxCandidates = 4;
constexpr std::int64_t kStep = 8;

// The counting slot of a near-grey sample, or -1 when red or blue strays more than 4 from
// green. Slots differ exactly when colours do.
int slotOf(const std::uint8_t* p) {
    const int b = p[0];
    const int g = p[1];
    const int r = p[2];
    const int redOffset = r - g;
    const int blueOffset = b - g;
    if (redOffset < -4 || redOffset > 4 || blueOffset < -4 || blueOffset > 4) {
        return -1;
    }
    // Grey 38 gives (38 * 9 + 4) * 9 + 4 = 3118. The largest slot, 255 * 81 + 80 = 20735, still
    // fits the 16 bits kept in seen_.
    return (g * 9 + (redOffset + 4)) * 9 + (blueOffset + 4);
}

// Undoes slotOf: 3118 % 9 and 3118 / 9 % 9 are both 4, so both offsets are 0, and 3118 / 81 is 38.
Colour colourOf(int slot) {
    const int blueOffset = slot % 9 - 4;
    const int redOffset = slot / 9 % 9 - 4;
    const int g = slot / 81;
    return Colour{g + blueOffset, g, g + redOffset};
}

}  // namespace

void PasteboardCounter::count(const std::uint8_t* pixel) {
    const int slot = slotOf(pixel);
    if (slot >= 0 && counts_[static_cast<std::size_t>(slot)]++ == 0) {
        seen_.push_back(static_cast<std::uint16_t>(slot));
    }
}

std::vector<Colour> PasteboardCounter::candidates(const SampleGrid& grid) {
    // Fills with zeros on the first call; later calls rely on the reset at the end.
    counts_.resize(kSlots);
    seen_.clear();
    const Pixels& pixels = grid.pixels();
    constexpr std::int64_t kCellsPerStep = kStep / SampleGrid::kCell;
    // Rows first, columns within a row, as the samples lie in the frame.
    const std::int64_t lastColumn = SampleGrid::kCell * grid.width();
    // Width 10 has 2 whole blocks, so column 8 is due but outside the grid; width 14 has 3, and
    // column 12 is no multiple of 8.
    const bool columnBeyondGrid = lastColumn % kStep == 0 && lastColumn < pixels.width;
    for (std::int64_t gy = 0; gy < grid.height(); gy += kCellsPerStep) {
        for (std::int64_t gx = 0; gx < grid.width(); gx += kCellsPerStep) {
            count(grid.cell(gx, gy));
        }
        if (columnBeyondGrid) {
            count(pixels.pointer(lastColumn, SampleGrid::kCell * gy));
        }
    }
    const std::int64_t lastRow = SampleGrid::kCell * grid.height();
    if (lastRow % kStep == 0 && lastRow < pixels.height) {
        for (std::int64_t x = 0; x < pixels.width; x += kStep) {
            count(pixels.pointer(x, lastRow));
        }
    }
    // Equal counts keep the order of first sighting.
    std::stable_sort(seen_.begin(), seen_.end(),
                     [this](std::uint16_t a, std::uint16_t b) { return counts_[a] > counts_[b]; });
    std::vector<Colour> result;
    for (std::size_t i = 0; i < std::min(kMaxCandidates, seen_.size()); ++i) {
        result.push_back(colourOf(seen_[i]));
    }
    // Resetting just the slots met spares a pass over the whole table.
    for (const std::uint16_t slot : seen_) {
        counts_[slot] = 0;
    }
    return result;
}

std::vector<Colour> pasteboardCandidates(const Pixels& pixels) {
    SampleGrid grid;
    grid.sample(pixels);
    return PasteboardCounter{}.candidates(grid);
}

}  // namespace kelm
