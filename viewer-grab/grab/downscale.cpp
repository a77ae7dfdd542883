/*
 * Works out the reduced size of a crop and resamples it to that size. For each output row,
 * downscale blends the source rows under the vertical filter into one 16-bit row of source width,
 * then filters that row horizontally into the bitmap. The blended row and the pointer lists are
 * reused from row to row.
 */
#include "grab/downscale.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "grab/resample_filter.h"

namespace kelm {

ScaledSize scaledSize(std::int64_t width, std::int64_t height, std::int64_t maxEdge) {
    const std::int64_t longest = std::max(width, height);
    if (maxEdge <= 0 || maxEdge >= longest) {
        return {width, height, false};
    }
    const double factor = static_cast<double>(maxEdge) / static_cast<double>(longest);
    const auto scaled = [factor](std::int64_t edge) {
        // A very thin crop would round to nothing: 5000 x 2 with a limit of 1000 has factor 0.2,
        // and 2 x 0.2 rounds to 0, so the edge is held at 1.
        return std::max<std::int64_t>(1, std::llround(static_cast<double>(edge) * factor));
    };
    return {scaled(width), scaled(height), true};
}

Bitmap downscale(const Pixels& source, std::int64_t width, std::int64_t height,
                 const resample::Kernels& kernels) {
    const FilterBank columns(source.width, width);
    const FilterBank rows(source.height, height);
    Bitmap out(width, height);

    std::vector<std::int16_t> blended(
        static_cast<std::size_t>((source.width + resample::rowPadding(columns)) * 4), 0);
    std::vector<const std::uint8_t*> taps(static_cast<std::size_t>(rows.paddedTaps()));
    std::vector<const std::uint8_t*> upcoming(static_cast<std::size_t>(rows.paddedTaps()));
    for (std::int64_t y = 0; y < height; ++y) {
        for (int k = 0; k < rows.taps(y); ++k) {
            taps[static_cast<std::size_t>(k)] = source.pointer(0, rows.first(y) + k);
        }
        // The rows the next output row adds come from memory while this row is blended.
        int fresh = 0;
        if (y + 1 < height) {
            const std::int64_t end = rows.first(y + 1) + rows.taps(y + 1);
            // Starts after the rows already in use: if this row takes 10..17 and the next 14..21,
            // rows 18..21 are listed. The maximum also skips any gap between the two ranges.
            for (std::int64_t r = std::max(rows.first(y) + rows.taps(y), rows.first(y + 1));
                 r < end; ++r) {
                upcoming[static_cast<std::size_t>(fresh++)] = source.pointer(0, r);
            }
        }
        kernels.vertical(taps.data(), rows.weights(y), rows.taps(y), source.width * 4,
                         blended.data(), upcoming.data(), fresh);
        kernels.horizontal(blended.data(), columns, out.row(y));
    }
    return out;
}

}  // namespace kelm
