#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace kelm {

// Durations from requests and from constants reach the clock only through here, so no value
// (negative, not a number, or astronomically large) can overflow a time point.
inline constexpr double kLongestWaitSeconds = 100.0 * 365 * 24 * 3600;  // about a century

// At least `floor` seconds (also for a value that is not a number), at most a century.
inline double boundedSeconds(double seconds, double floor = 0.0) {
    if (!(seconds >= floor)) {
        return floor;
    }
    return std::min(seconds, kLongestWaitSeconds);
}

// `seconds` after `from` on a steady clock (the machine's, or one a test moves).
inline std::chrono::steady_clock::time_point deadlineAfter(
    std::chrono::steady_clock::time_point from, double seconds) {
    return from + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(boundedSeconds(seconds)));
}

// A floating-point value truncated toward zero, saturating at the ends of the integer range
// (not a number gives 0).
inline std::int64_t truncatedInteger(double value) {
    constexpr double kTop = 9223372036854775807.0;  // rounds to 2^63
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= kTop) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value <= -kTop) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

}  // namespace kelm
