#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/pixels.h"
#include "grab/encode/owned_pixels.h"
#include "grab/encode/resample_filter.h"
#include "grab/encode/resample_kernels.h"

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
// output row, straight from the source rows, so that no copy of the source is made. Each output
// row depends on the source alone, so threads may draw different rows of one Downscaler at
// once, each with scratch of its own. Throws std::bad_alloc.
class Downscaler {
  public:
    Downscaler(const Pixels& source, std::int64_t width, std::int64_t height,
               const resample::Kernels& kernels = resample::bestKernels());

    // What one thread needs to draw rows.
    class Scratch {
      public:
        explicit Scratch(const Downscaler& downscaler);

      private:
        friend class Downscaler;
        std::vector<std::int16_t> blended;
        std::vector<const std::uint8_t*> taps;
        std::vector<const std::uint8_t*> upcoming;
    };

    std::int64_t width() const { return columns_->outSize(); }
    std::int64_t height() const { return rows_->outSize(); }

    // Draws output rows [first, first + count) as BGRA pixels, row y at out + (y - first) *
    // stride.
    void draw(std::int64_t first, std::int64_t count, std::uint8_t* out, std::int64_t stride,
              Scratch& scratch) const;

  private:
    Pixels source_;
    std::shared_ptr<const FilterBank> columns_;
    std::shared_ptr<const FilterBank> rows_;
    const resample::Kernels& kernels_;
};

// The whole downscaled image at once.
OwnedPixels downscale(const Pixels& source, std::int64_t width, std::int64_t height,
                      const resample::Kernels& kernels = resample::bestKernels());

}  // namespace kelm
