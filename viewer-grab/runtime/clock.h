#pragma once

#include <chrono>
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

}  // namespace kelm
