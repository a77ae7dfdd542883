#include "grab/downscale.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <thread>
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
        return std::max<std::int64_t>(1, std::llround(static_cast<double>(edge) * factor));
    };
    return {scaled(width), scaled(height), true};
}

namespace {

// Output rows [begin, end): each reads only source rows, so row ranges are independent.
void downscaleRows(const Pixels& source, const FilterBank& columns, const FilterBank& rows,
                   const resample::Kernels& kernels, Bitmap& out, std::int64_t begin,
                   std::int64_t end) {
    std::vector<std::int16_t> blended(
        static_cast<std::size_t>((source.width + resample::rowPadding(columns)) * 4), 0);
    std::vector<const std::uint8_t*> taps(static_cast<std::size_t>(rows.paddedTaps()));
    std::vector<const std::uint8_t*> upcoming(static_cast<std::size_t>(rows.paddedTaps()));
    for (std::int64_t y = begin; y < end; ++y) {
        for (int k = 0; k < rows.taps(y); ++k) {
            taps[static_cast<std::size_t>(k)] = source.pointer(0, rows.first(y) + k);
        }
        // The rows the next output row adds come from memory while this row is blended.
        int fresh = 0;
        if (y + 1 < end) {
            const std::int64_t last = rows.first(y + 1) + rows.taps(y + 1);
            for (std::int64_t r = std::max(rows.first(y) + rows.taps(y), rows.first(y + 1));
                 r < last; ++r) {
                upcoming[static_cast<std::size_t>(fresh++)] = source.pointer(0, r);
            }
        }
        kernels.vertical(taps.data(), rows.weights(y), rows.taps(y), source.width * 4,
                         blended.data(), upcoming.data(), fresh);
        kernels.horizontal(blended.data(), columns, out.row(y));
    }
}

// A large crop is shared out between two threads by output rows: the downscale is bound by
// reading the source, and a second core reads as fast again. Small crops are not worth a
// thread.
int automaticThreads(const Pixels& source) {
    constexpr std::int64_t kSplitFromPixels = 2'000'000;
    return source.width * source.height >= kSplitFromPixels &&
                   std::thread::hardware_concurrency() > 1
               ? 2
               : 1;
}

}  // namespace

Bitmap downscale(const Pixels& source, std::int64_t width, std::int64_t height,
                 const resample::Kernels& kernels, int threads) {
    const FilterBank columns(source.width, width);
    const FilterBank rows(source.height, height);
    Bitmap out(width, height);

    const std::int64_t parts =
        std::clamp<std::int64_t>(threads > 0 ? threads : automaticThreads(source), 1, height);
    std::vector<std::future<void>> others;
    for (std::int64_t part = 1; part < parts; ++part) {
        others.push_back(std::async(std::launch::async, [&, part] {
            downscaleRows(source, columns, rows, kernels, out, height * part / parts,
                          height * (part + 1) / parts);
        }));
    }
    downscaleRows(source, columns, rows, kernels, out, 0, height / parts);
    for (auto& other : others) {
        other.get();  // passes on a failure of that part
    }
    return out;
}

}  // namespace kelm
