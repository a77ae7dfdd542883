// The AVX2 form of the BGRA to 4:2:0 conversion. It must give bit for bit the planes of the
// portable form in ycbcr_planes.cpp; the unit tests compare the two.
#include "grab/encode/resample_kernels.h"
#include "grab/encode/ycbcr_planes.h"

#if KELM_X86_KERNELS
#include <immintrin.h>

namespace kelm::ycbcr {

namespace {

// A pmaddwd weight pair: `low` for the low 16 bits of each 32-bit lane, `high` for the high.
__attribute__((target("avx2"))) inline __m256i weights(int low, int high) {
    return _mm256_set1_epi32(static_cast<int>(static_cast<std::uint32_t>(high) << 16 |
                                              (static_cast<std::uint32_t>(low) & 0xFFFF)));
}

// The sums of 16 fraction bits for eight pixels, before rounding. The coefficients of 0.5 (1 <<
// 15) and 0.587 do not fit a signed 16-bit weight, so each is split over two pairs.
struct Sums {
    __m256i luma;
    __m256i blue;
    __m256i red;
};

// A byte shuffle that makes each pixel's 32 bits the two 16-bit samples at byte offsets `low`
// and `high` of its B, G, R, X bytes. An index with its top bit set gives zero, also once the
// lane offset is added.
__attribute__((target("avx2"))) inline __m256i samplePair(int low, int high) {
    const __m256i pattern = _mm256_set1_epi32(static_cast<int>(
        0x80008000u | static_cast<std::uint32_t>(high) << 16 | static_cast<std::uint32_t>(low)));
    const __m256i pixelOffsets = _mm256_setr_epi32(0, 0x04040404, 0x08080808, 0x0C0C0C0C, 0,
                                                   0x04040404, 0x08080808, 0x0C0C0C0C);
    return _mm256_add_epi8(pattern, pixelOffsets);
}

constexpr int kBlue = 0;
constexpr int kGreen = 1;
constexpr int kRed = 2;

__attribute__((target("avx2"))) inline Sums weigh(__m256i pixels) {
    const __m256i blueRed = _mm256_shuffle_epi8(pixels, samplePair(kBlue, kRed));
    const __m256i greenGreen = _mm256_shuffle_epi8(pixels, samplePair(kGreen, kGreen));
    const __m256i greenBlue = _mm256_shuffle_epi8(pixels, samplePair(kGreen, kBlue));
    const __m256i greenRed = _mm256_shuffle_epi8(pixels, samplePair(kGreen, kRed));
    return {_mm256_add_epi32(_mm256_madd_epi16(blueRed, weights(7471, 19595)),
                             _mm256_madd_epi16(greenGreen, weights(19235, 19235))),
            _mm256_add_epi32(_mm256_madd_epi16(blueRed, weights(16384, -11059)),
                             _mm256_madd_epi16(greenBlue, weights(-21709, 16384))),
            _mm256_add_epi32(_mm256_madd_epi16(blueRed, weights(-5329, 16384)),
                             _mm256_madd_epi16(greenRed, weights(-27439, 16384)))};
}

__attribute__((target("avx2"))) inline __m256i load(const std::uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

__attribute__((target("avx2"))) inline __m256i roundedChroma(__m256i sums) {
    return _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32((128 << 16) + 32767)), 16);
}

// Eight chroma outputs of 16 columns of two rows: each sample rounded to 8 bits first, then
// four summed with a bias that alternates 1, 2 along the row.
__attribute__((target("avx2"))) inline __m256i chroma(__m256i row0Left, __m256i row0Right,
                                                      __m256i row1Left, __m256i row1Right) {
    const __m256i left = _mm256_add_epi32(roundedChroma(row0Left), roundedChroma(row1Left));
    const __m256i right = _mm256_add_epi32(roundedChroma(row0Right), roundedChroma(row1Right));
    // hadd leaves the columns in the order 0 1 4 5 2 3 6 7: still alternating.
    const __m256i bias = _mm256_set_epi32(2, 1, 2, 1, 2, 1, 2, 1);
    const __m256i averaged =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_hadd_epi32(left, right), bias), 2);
    return _mm256_permute4x64_epi64(averaged, 0xD8);  // columns 0 to 7
}

// 16 pixels of two rows a step: 16 luma bytes per row and 8 bytes of each chroma plane.
__attribute__((target("avx2"))) void convertRowPairAvx2(const std::uint8_t* row0,
                                                        const std::uint8_t* row1,
                                                        std::int64_t width,
                                                        std::int64_t paddedWidth,
                                                        std::uint8_t* luma0, std::uint8_t* luma1,
                                                        std::uint8_t* blue, std::uint8_t* red) {
    const __m256i lumaRound = _mm256_set1_epi32(32768);
    // Dwords of a packed pair of rows, put back in row order (see the packs below).
    const __m256i lumaOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    std::int64_t x = 0;
    for (; x + 16 <= width; x += 16) {
        const Sums a0 = weigh(load(row0 + x * 4));
        const Sums b0 = weigh(load(row0 + x * 4 + 32));
        const Sums a1 = weigh(load(row1 + x * 4));
        const Sums b1 = weigh(load(row1 + x * 4 + 32));

        // Luma: packing (a, b) puts pixels 0-3 and 8-11 in the low lane, 4-7 and 12-15 in the
        // high; the two rows packed together then hold four-pixel groups in dwords 0-7 as
        // row 0: 0-3, 8-11, row 1: 0-3, 8-11 | row 0: 4-7, 12-15, row 1: 4-7, 12-15.
        const __m256i words0 =
            _mm256_packus_epi32(_mm256_srli_epi32(_mm256_add_epi32(a0.luma, lumaRound), 16),
                                _mm256_srli_epi32(_mm256_add_epi32(b0.luma, lumaRound), 16));
        const __m256i words1 =
            _mm256_packus_epi32(_mm256_srli_epi32(_mm256_add_epi32(a1.luma, lumaRound), 16),
                                _mm256_srli_epi32(_mm256_add_epi32(b1.luma, lumaRound), 16));
        const __m256i lumaBytes =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words0, words1), lumaOrder);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma0 + x), _mm256_castsi256_si128(lumaBytes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(luma1 + x),
                         _mm256_extracti128_si256(lumaBytes, 1));

        const __m256i blues = chroma(a0.blue, b0.blue, a1.blue, b1.blue);
        const __m256i reds = chroma(a0.red, b0.red, a1.red, b1.red);
        // Words blue 0-3, red 0-3 | blue 4-7, red 4-7; bytes likewise, then blue 0-7, red 0-7.
        const __m256i chromaWords = _mm256_packus_epi32(blues, reds);
        const __m256i chromaBytes =
            _mm256_permutevar8x32_epi32(_mm256_packus_epi16(chromaWords, chromaWords), lumaOrder);
        const __m128i low = _mm256_castsi256_si128(chromaBytes);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(blue + x / 2), low);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(red + x / 2), _mm_unpackhi_epi64(low, low));
    }
    convertRowPairFrom(row0, row1, width, paddedWidth, x, luma0, luma1, blue, red);
}

}  // namespace

RowPairConverter avx2Converter() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported ? convertRowPairAvx2 : nullptr;
}

}  // namespace kelm::ycbcr

#endif
