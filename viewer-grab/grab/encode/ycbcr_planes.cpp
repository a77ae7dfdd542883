/*
 * Turns up to 16 BGRA rows into the luma and chroma planes of one JPEG block row, in integer
 * arithmetic. Rows go in pairs through a converter chosen once, vector or portable, and the
 * portable loop can also finish the columns a vector form leaves over. Columns past the right edge
 * are computed from the last pixel, whereas rows below the bottom are only pointers to the last
 * row made.
 */
#include "grab/encode/ycbcr_planes.h"

#include <algorithm>

#include "grab/encode/resample_kernels.h"

namespace kelm {

namespace ycbcr {

namespace {

// The encoder's coefficients: ITU-R BT.601 in 16 fraction bits; chroma rounded down from the
// half, centred on 128.
constexpr int kChromaOffset = (128 << 16) + 32767;

// The weights add up to 65536, so white gives (255 * 65536 + 32768) >> 16 = 255 and the result
// always fits a byte.
int luma(const std::uint8_t* p) {
    return (19595 * p[2] + 38470 * p[1] + 7471 * p[0] + 32768) >> 16;
}
// The weights cancel out, so any grey gives 128. Pure blue gives 16777215 >> 16 = 255; an offset
// larger by one would make it 256, which no byte holds.
int blueDifference(const std::uint8_t* p) {
    return (-11059 * p[2] - 21709 * p[1] + 32768 * p[0] + kChromaOffset) >> 16;
}
int redDifference(const std::uint8_t* p) {
    return (32768 * p[2] - 27439 * p[1] - 5329 * p[0] + kChromaOffset) >> 16;
}

void convertRowPair(const std::uint8_t* row0, const std::uint8_t* row1, std::int64_t width,
                    std::int64_t paddedWidth, std::uint8_t* luma0, std::uint8_t* luma1,
                    std::uint8_t* blue, std::uint8_t* red) {
    convertRowPairFrom(row0, row1, width, paddedWidth, 0, luma0, luma1, blue, red);
}

}  // namespace

void convertRowPairFrom(const std::uint8_t* row0, const std::uint8_t* row1, std::int64_t width,
                        std::int64_t paddedWidth, std::int64_t from, std::uint8_t* luma0,
                        std::uint8_t* luma1, std::uint8_t* blue, std::uint8_t* red) {
    for (std::int64_t x = from; x < paddedWidth; x += 2) {
        // With width 5, both x = 4 and x = 6 read column 4 twice. The width must be at least 1.
        const std::uint8_t* pixels[4] = {
            row0 + std::min(x, width - 1) * 4, row0 + std::min(x + 1, width - 1) * 4,
            row1 + std::min(x, width - 1) * 4, row1 + std::min(x + 1, width - 1) * 4};
        luma0[x] = static_cast<std::uint8_t>(luma(pixels[0]));
        luma0[x + 1] = static_cast<std::uint8_t>(luma(pixels[1]));
        luma1[x] = static_cast<std::uint8_t>(luma(pixels[2]));
        luma1[x + 1] = static_cast<std::uint8_t>(luma(pixels[3]));
        // Each output averages four samples already rounded to 8 bits, rounding up and down
        // in turn so that the average carries no bias.
        const int bias = 1 + static_cast<int>(x / 2 % 2);
        // Samples 100, 100, 101, 101 give 403 >> 2 = 100 with bias 1 and 404 >> 2 = 101 with bias
        // 2. The bias follows x, not a loop count, so a start at a later `from` keeps the pattern.
        int blues = bias;
        int reds = bias;
        for (const std::uint8_t* p : pixels) {
            blues += blueDifference(p);
            reds += redDifference(p);
        }
        blue[x / 2] = static_cast<std::uint8_t>(blues >> 2);
        red[x / 2] = static_cast<std::uint8_t>(reds >> 2);
    }
}

RowPairConverter portableConverter() {
    return convertRowPair;
}

#if !KELM_X86_KERNELS
RowPairConverter avx2Converter() {
    return nullptr;
}
#endif

RowPairConverter bestConverter() {
    static const RowPairConverter best = avx2Converter() ? avx2Converter() : portableConverter();
    return best;
}

}  // namespace ycbcr

// Width 100 gives strides 112 and 56, hence 112 * 16 + 2 * 56 * 8 = 2688 bytes. The strides must
// stay declared before bytes_, whose size uses them.
BlockRowPlanes::BlockRowPlanes(std::int64_t width)
    : width_(width),
      lumaStride_((width + 15) / 16 * 16),
      chromaStride_(lumaStride_ / 2),
      bytes_(static_cast<std::size_t>(lumaStride_ * kLumaRows + 2 * chromaStride_ * kChromaRows)),
      luma_{},
      blue_{},
      red_{},
      planes_{luma_, blue_, red_} {}

void BlockRowPlanes::fill(const std::uint8_t* const* rows, std::int64_t count) {
    static const ycbcr::RowPairConverter convert = ycbcr::bestConverter();
    std::uint8_t* const lumaBase = bytes_.data();
    std::uint8_t* const blueBase = lumaBase + lumaStride_ * kLumaRows;
    std::uint8_t* const redBase = blueBase + chromaStride_ * kChromaRows;
    const std::int64_t pairs = (count + 1) / 2;
    for (std::int64_t i = 0; i < pairs; ++i) {
        const std::int64_t top = 2 * i;
        // An odd last row pairs with itself, as the encoder repeats the bottom row.
        const std::int64_t bottom = std::min(top + 1, count - 1);
        // With 5 rows the last pair has top = bottom = 4 and still writes luma row 5; top is at
        // most 14, so there is room.
        convert(rows[top], rows[bottom], width_, lumaStride_, lumaBase + top * lumaStride_,
                lumaBase + (top + 1) * lumaStride_, blueBase + i * chromaStride_,
                redBase + i * chromaStride_);
    }
    // Below the last row, the encoder repeats the last row of each plane.
    for (std::int64_t y = 0; y < kLumaRows; ++y) {
        luma_[y] = lumaBase + std::min(y, count - 1) * lumaStride_;
    }
    // With 5 rows there are 3 chroma rows, and pointers 3 to 7 all name row 2.
    for (std::int64_t y = 0; y < kChromaRows; ++y) {
        blue_[y] = blueBase + std::min(y, pairs - 1) * chromaStride_;
        red_[y] = redBase + std::min(y, pairs - 1) * chromaStride_;
    }
}

}  // namespace kelm
