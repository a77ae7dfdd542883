#pragma once

#include <cstdint>
#include <vector>

namespace kelm {

// One row of 4:2:0 blocks as the JPEG encoder takes it raw: 16 rows of luma and 8 rows each of
// the two chroma planes, made from BGRA rows with the encoder's own fixed-point conversion and
// 2x2 averaging, edges extended as the encoder extends them. The encoder's file from these
// planes is byte for byte the one it writes from the BGRA rows themselves; doing the
// conversion here saves its colour pass and its downsampling pass over a row buffer of its own.
class BlockRowPlanes {
  public:
    // Throws std::bad_alloc.
    explicit BlockRowPlanes(std::int64_t width);
    // The row pointers point into the object itself.
    BlockRowPlanes(const BlockRowPlanes&) = delete;
    BlockRowPlanes& operator=(const BlockRowPlanes&) = delete;

    // Fills the planes from `count` (1 to 16) BGRA rows of the width; rows below them repeat
    // the last, as at the bottom of an image.
    void fill(const std::uint8_t* const* rows, std::int64_t count);

    // Row pointers of the luma, blue and red planes, in the encoder's raw-data layout.
    std::uint8_t*** planes() { return planes_; }

    static constexpr std::int64_t kLumaRows = 16;
    static constexpr std::int64_t kChromaRows = 8;

  private:
    std::int64_t width_;
    std::int64_t lumaStride_;
    std::int64_t chromaStride_;
    std::vector<std::uint8_t> bytes_;
    std::uint8_t* luma_[kLumaRows];
    std::uint8_t* blue_[kChromaRows];
    std::uint8_t* red_[kChromaRows];
    std::uint8_t** planes_[3];
};

namespace ycbcr {

// Converts two BGRA rows of `width` pixels: luma of each to `luma0` and `luma1`, averaged chroma
// to `blue` and `red`. Columns from `width` up to `paddedWidth` (a multiple of 16) repeat the
// last pixel; the chroma rows are paddedWidth / 2 long.
using RowPairConverter = void (*)(const std::uint8_t* row0, const std::uint8_t* row1,
                                  std::int64_t width, std::int64_t paddedWidth, std::uint8_t* luma0,
                                  std::uint8_t* luma1, std::uint8_t* blue, std::uint8_t* red);

// The portable form; it converts columns [from, paddedWidth) only (from even), so that vector
// forms finish their rows with it.
void convertRowPairFrom(const std::uint8_t* row0, const std::uint8_t* row1, std::int64_t width,
                        std::int64_t paddedWidth, std::int64_t from, std::uint8_t* luma0,
                        std::uint8_t* luma1, std::uint8_t* blue, std::uint8_t* red);
RowPairConverter portableConverter();
// Null when this processor or build has no AVX2.
RowPairConverter avx2Converter();
RowPairConverter bestConverter();

}  // namespace ycbcr

}  // namespace kelm
