#pragma once

#include <cstdint>

#include "finder/pixels.h"
#include "grab/bitmap.h"
#include "grab/resample_kernels.h"

namespace kelm {

// The size a crop is drawn at so that its longer edge fits `maxEdge` (0 or less: no limit).
// Never larger than the crop; each edge is rounded half away from zero and at least 1.
struct ScaledSize {
    std::int64_t width;
    std::int64_t height;
    bool reduced;  // false when the crop keeps its own size
};
ScaledSize scaledSize(std::int64_t width, std::int64_t height, std::int64_t maxEdge);

// Resamples `source` (any stride) to width x height, no larger than the source in either edge,
// with a Catmull-Rom filter widened to the reduction: one vertical and one horizontal pass per
// output row, straight from the source rows, so that no copy of the source is made.
// Throws std::bad_alloc.
Bitmap downscale(const Pixels& source, std::int64_t width, std::int64_t height,
                 const resample::Kernels& kernels = resample::bestKernels());

}  // namespace kelm
