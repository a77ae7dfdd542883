#pragma once

#include <cmath>

namespace kelm {

// One decimal place, halves away from zero (std::round already rounds halves that way).
inline double rounded(double x) {
    return std::round(x * 10.0) / 10.0;
}

}  // namespace kelm
