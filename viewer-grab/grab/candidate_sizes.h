#pragma once

#include <span>
#include <vector>

#include "base/pixels.h"

namespace kelm {

// A composition size as a request names it, in composition units.
struct RequestedSize {
    double width = 0;
    double height = 0;
};

// The pixel sizes a grab tries for a capture of `scale` pixels per point, in order: for each
// requested size, first scaled, then taken 1:1, each rounded with halves away from zero; a
// pair met before is left out. Throws GrabFailure::other when a size or its scaled form does
// not round to a 64-bit integer (too large, infinite or not a number).
std::vector<PixelSize> candidateSizes(std::span<const RequestedSize> requested, double scale);

}  // namespace kelm
