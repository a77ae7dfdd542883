/*
 * Thins a frame to one pixel per 4 x 4 block and then flags which of those cells match a colour.
 * Sampling packs the cells without row padding, so matching can run over them as one flat array.
 * Each mark byte holds one flag per bit, so scans for several colours can share an array. Both
 * steps handle the bulk with SSE2 where it is available and finish with scalar code.
 */
#include "finder/sample_grid.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelm {

void SampleGrid::sample(const Pixels& pixels) {
    pixels_ = pixels;
    // Integer division drops a partial block at the right or bottom: width 10 gives 2 cells.
    width_ = pixels.width / kCell;
    height_ = pixels.height / kCell;
    cells_.resize(static_cast<std::size_t>(4 * width_ * height_));
    std::uint8_t* out = cells_.data();
    for (std::int64_t gy = 0; gy < height_; ++gy) {
        const std::uint8_t* in = pixels.pointer(0, kCell * gy);
        std::int64_t gx = 0;
#if defined(__SSE2__)
        // Four blocks are 64 bytes of the row; keep the first pixel of each.
        for (; gx + 4 <= width_; gx += 4, in += 64, out += 16) {
            const auto* v = reinterpret_cast<const __m128i*>(in);
            // Interleaving the low halves puts the first pixels of two blocks side by side; the
            // 64-bit unpack below then joins both pairs in order.
            const __m128i ab = _mm_unpacklo_epi32(_mm_loadu_si128(v), _mm_loadu_si128(v + 1));
            const __m128i cd = _mm_unpacklo_epi32(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi64(ab, cd));
        }
#endif
        // Takes the last zero to three cells of a row, or the whole row without SSE2.
        for (; gx < width_; ++gx, in += 4 * kCell, out += 4) {
            std::memcpy(out, in, 4);
        }
    }
}

namespace {

void markMatchesOneByOne(const std::uint8_t* cells, std::size_t count, const Colour& colour,
                         std::uint8_t bit, std::uint8_t* marks) {
    const auto set = static_cast<std::uint8_t>(1u << bit);
    for (std::size_t i = 0; i < count; ++i) {
        marks[i] = colour.matches(cells + 4 * i) ? (marks[i] | set) : (marks[i] & ~set);
    }
}

}  // namespace

void markMatches(const std::uint8_t* cells, std::size_t count, const Colour& colour,
                 std::uint8_t bit, std::uint8_t* marks) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const auto inByteRange = [](std::int64_t c) { return c >= 0 && c <= 255; };
    // A channel outside 0..255 cannot be held in a byte lane and would spill into its neighbours,
    // so such colours go to the scalar loop.
    if (inByteRange(colour.b) && inByteRange(colour.g) && inByteRange(colour.r)) {
        const __m128i target =
            _mm_set1_epi32(static_cast<int>(colour.b | colour.g << 8 | colour.r << 16));
        const __m128i tolerance = _mm_set1_epi8(3);
        const __m128i colourBytes = _mm_set1_epi32(0x00FFFFFF);
        const __m128i set = _mm_set1_epi8(static_cast<char>(1u << bit));
        // All ones in each 32-bit lane whose blue, green and red lie within 3 of the target.
        const auto lanes = [&](const std::uint8_t* p) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // Saturating subtraction gives 0 in one direction, so the OR is the absolute
            // difference per byte.
            const __m128i distance =
                _mm_or_si128(_mm_subs_epu8(v, target), _mm_subs_epu8(target, v));
            // A distance of 3 falls to 0 and 5 leaves 2; the mask then drops alpha from the test.
            const __m128i beyond = _mm_and_si128(_mm_subs_epu8(distance, tolerance), colourBytes);
            return _mm_cmpeq_epi32(beyond, _mm_setzero_si128());
        };
        for (; i + 16 <= count; i += 16) {
            const std::uint8_t* p = cells + 4 * i;
            // Lanes are 0 or -1, which signed packing preserves, so 16 cells shrink to 16 mark
            // bytes in cell order.
            const __m128i low = _mm_packs_epi32(lanes(p), lanes(p + 16));
            const __m128i high = _mm_packs_epi32(lanes(p + 32), lanes(p + 48));
            const __m128i hits = _mm_and_si128(_mm_packs_epi16(low, high), set);
            auto* out = reinterpret_cast<__m128i*>(marks + i);
            const __m128i kept = _mm_andnot_si128(set, _mm_loadu_si128(out));
            _mm_storeu_si128(out, _mm_or_si128(kept, hits));
        }
    }
#endif
    // Handles the remaining cells, or all of them when the vector loop did not run.
    markMatchesOneByOne(cells + 4 * i, count - i, colour, bit, marks + i);
}

}  // namespace kelm
