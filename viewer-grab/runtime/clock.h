#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>

namespace kelm {

// Instants are nanoseconds of the monotonic clock; durations in replies are milliseconds.
using Instant = std::uint64_t;

inline Instant now() {
    return static_cast<Instant>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count());
}

inline double milliseconds(Instant since) {
    return static_cast<double>(now() - since) / 1'000'000.0;
}

// One decimal place, halves away from zero (std::round already rounds halves that way).
inline double rounded(double x) {
    return std::round(x * 10.0) / 10.0;
}

}  // namespace kelm
