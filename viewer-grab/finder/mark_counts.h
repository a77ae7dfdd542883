#pragma once

#include <cstddef>
#include <cstdint>

namespace kelm {

// Counting helpers of the coarse scan over rows of grid marks, where bit `bit` of a mark byte
// says that the cell matches the colour being scanned for.

// counts[i] += 1 for every marked cell of `entering` and -= 1 for every marked cell of
// `leaving`, for i in [0, n): moves per-column counts of a band of rows one row down.
void slideMarkedRows(std::int32_t* counts, const std::uint8_t* entering,
                     const std::uint8_t* leaving, std::size_t n, std::uint8_t bit);

// prefix[i] = marked cells among marks[0, i), for i in [0, n].
void countMarksAlong(const std::uint8_t* marks, std::size_t n, std::uint8_t bit,
                     std::int32_t* prefix);

}  // namespace kelm
