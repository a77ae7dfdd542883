/*
 * Works out the reduced size of a crop and resamples pixels to it one output row at a time. For
 * each output row, draw() gathers pointers to the source rows beneath it, the vertical kernel
 * blends them into one row of 16-bit values at source width, and the horizontal kernel narrows
 * that row into the output. The source and the filter banks are only read while drawing;
 * intermediate results go to the caller's Scratch.
 */
#include "grab/encode/downscale.h"

#include <algorithm>
#include <cmath>

namespace kelm {

ScaledSize scaledSize(std::int64_t width, std::int64_t height, std::int64_t maxEdge) {
    const std::int64_t longest = std::max(width, height);
    if (maxEdge <= 0 || maxEdge >= longest) {
        return {width, height, false};
    }
    const double factor = static_cast<double>(maxEdge) / static_cast<double>(longest);
    const auto scaled = [factor](std::int64_t edge) {
        // With maxEdge 1000, a 5000 x 2 crop has factor 0.2: the short edge comes to 0.4 and
        // rounds to 0, so it is raised to 1.
        return std::max<std::int64_t>(1, std::llround(static_cast<double>(edge) * factor));
    };
    return {scaled(width), scaled(height), true};
}

Downscaler::Downscaler(const Pixels& source, std::int64_t width, std::int64_t height,
                       const resample::Kernels& kernels)
    : source_(source),
      columns_(FilterBank::shared(source.width, width)),
      rows_(FilterBank::shared(source.height, height)),
      kernels_(kernels) {}

// The buffers are sized for this one Downscaler: four channels per source pixel plus the padding
// its column filter asks for, and room for its padded row taps.
Downscaler::Scratch::Scratch(const Downscaler& downscaler)
    : blended(static_cast<std::size_t>(
                  (downscaler.source_.width + resample::rowPadding(*downscaler.columns_)) * 4),
              0),
      taps(static_cast<std::size_t>(downscaler.rows_->paddedTaps())),
      upcoming(static_cast<std::size_t>(downscaler.rows_->paddedTaps())) {}

void Downscaler::draw(std::int64_t first, std::int64_t count, std::uint8_t* out,
                      std::int64_t stride, Scratch& scratch) const {
    const FilterBank& rows = *rows_;
    const std::int64_t height = rows.outSize();
    for (std::int64_t y = first; y < first + count; ++y) {
        for (int k = 0; k < rows.taps(y); ++k) {
            scratch.taps[static_cast<std::size_t>(k)] = source_.pointer(0, rows.first(y) + k);
        }
        // The rows the next output row adds come from memory while this row is blended.
        int fresh = 0;
        if (y + 1 < height) {
            const std::int64_t end = rows.first(y + 1) + rows.taps(y + 1);
            // If this row reads source rows 10 to 15 and the next 12 to 17, only 16 and 17 are
            // listed. The max also skips rows that neither reads when the next window starts
            // further down.
            for (std::int64_t r = std::max(rows.first(y) + rows.taps(y), rows.first(y + 1));
                 r < end; ++r) {
                scratch.upcoming[static_cast<std::size_t>(fresh++)] = source_.pointer(0, r);
            }
        }
        kernels_.vertical(scratch.taps.data(), rows.weights(y), rows.taps(y), source_.width * 4,
                          scratch.blended.data(), scratch.upcoming.data(), fresh);
        kernels_.horizontal(scratch.blended.data(), *columns_, out + (y - first) * stride);
    }
}

OwnedPixels downscale(const Pixels& source, std::int64_t width, std::int64_t height,
                      const resample::Kernels& kernels) {
    const Downscaler downscaler(source, width, height, kernels);
    Downscaler::Scratch scratch(downscaler);
    OwnedPixels out(width, height);
    downscaler.draw(0, height, out.row(0), out.stride(), scratch);
    return out;
}

}  // namespace kelm
