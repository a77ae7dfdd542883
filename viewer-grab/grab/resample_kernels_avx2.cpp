// AVX2 forms of the resampling passes. They must give bit for bit the results of the portable
// forms in resample_kernels.cpp; the unit tests compare the two.
#include "grab/resample_kernels.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <cstring>

namespace kelm::resample {

namespace {

// The two shifts together remove both passes' weight fractions. In a flat area of value 200 the
// vertical pass yields 200 << kIntermediateBits, and the horizontal pass brings that back to
// exactly 200.
constexpr int kVerticalShift = FilterBank::kWeightBits - kIntermediateBits;
constexpr int kHorizontalShift = FilterBank::kWeightBits + kIntermediateBits;

// Puts weight k in the low half of every 32-bit element and weight k + 1 in the high half,
// matching the order of the interleaved samples. The casts through uint16_t keep a negative
// weight's sign bits out of its neighbour: -1 becomes 0xFFFF, not 0xFFFFFFFF.
__attribute__((target("avx2"))) inline __m256i weightPair(const std::int16_t* weights, int k,
                                                          int taps) {
    const std::uint16_t low = static_cast<std::uint16_t>(weights[k]);
    const std::uint16_t high = k + 1 < taps ? static_cast<std::uint16_t>(weights[k + 1]) : 0;
    return _mm256_set1_epi32(static_cast<int>(low | static_cast<std::uint32_t>(high) << 16));
}

// 32 bytes of output per step: pmaddwd on (row k, row k + 1) byte pairs widened to 16 bits
// blends two taps per instruction.
__attribute__((target("avx2"))) void verticalAvx2(const std::uint8_t* const* rows,
                                                  const std::int16_t* weights, int taps,
                                                  std::int64_t bytes, std::int16_t* out) {
    const __m256i zero = _mm256_setzero_si256();
    // Half the divisor, added up front, makes the arithmetic shift round to nearest instead of
    // down.
    const __m256i round = _mm256_set1_epi32(1 << (kVerticalShift - 1));
    std::int64_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        __m256i acc0 = round;
        __m256i acc1 = round;
        __m256i acc2 = round;
        __m256i acc3 = round;
        // With three taps the second step pairs row 2 with zeros and a zero weight, so rows[3] is
        // never touched.
        for (int k = 0; k < taps; k += 2) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + i));
            const __m256i b =
                k + 1 < taps ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k + 1] + i))
                             : zero;
            const __m256i w = weightPair(weights, k, taps);
            // Interleaving puts each byte of row k beside the same byte of row k + 1; once
            // widened, pmaddwd turns each such pair into a * w[k] + b * w[k + 1] in 32 bits.
            const __m256i lo = _mm256_unpacklo_epi8(a, b);
            const __m256i hi = _mm256_unpackhi_epi8(a, b);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
        }
        // Per 128-bit lane the accumulators hold bytes 0-3, 4-7, 8-11 and 12-15 of that lane.
        const __m256i first = _mm256_packs_epi32(_mm256_srai_epi32(acc0, kVerticalShift),
                                                 _mm256_srai_epi32(acc1, kVerticalShift));
        const __m256i second = _mm256_packs_epi32(_mm256_srai_epi32(acc2, kVerticalShift),
                                                  _mm256_srai_epi32(acc3, kVerticalShift));
        // Unpacking and packing stay within 128-bit lanes, so `first` holds outputs 0-7 and 16-23
        // and `second` 8-15 and 24-31. Joining the low lanes, then the high ones, restores the
        // order.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute2x128_si256(first, second, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                            _mm256_permute2x128_si256(first, second, 0x31));
    }
    // The portable form does what is left: of 100 bytes the loop handles 96 and this the last 4.
    verticalRange(rows, weights, taps, i, bytes, out);
}

// Four taps per step: two pixels in each 128-bit lane, their channels paired up so that one
// pmaddwd weighs two taps of all four channels.
__attribute__((target("avx2"))) inline __m256i horizontalSum(const std::int16_t* in,
                                                             const std::int16_t* weights,
                                                             int taps) {
    const __m256i pairChannels =
        _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2, 3, 10,
                         11, 4, 5, 12, 13, 6, 7, 14, 15);
    // Weights k and k + 1 go to the low lane, where pixels k and k + 1 are, and weights k + 2 and
    // k + 3 to the high lane.
    const __m256i spreadWeights = _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1);
    __m256i acc = _mm256_setzero_si256();
    // Reads whole groups of four: six taps load eight weights and eight pixels. The zero padding
    // cancels the two extra pixels, but the row must still be readable up to three pixels past the
    // last tap.
    for (int k = 0; k < taps; k += 4) {
        const __m256i pixels = _mm256_shuffle_epi8(
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + k * 4)), pairChannels);
        const __m256i w = _mm256_permutevar8x32_epi32(
            _mm256_castsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + k))),
            spreadWeights);
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(pixels, w));
    }
    return acc;
}

__attribute__((target("avx2"))) void horizontalAvx2(const std::int16_t* row, const FilterBank& bank,
                                                    std::uint8_t* out) {
    const __m256i round = _mm256_set1_epi32(1 << (kHorizontalShift - 1));
    const std::int64_t outSize = bank.outSize();
    std::int64_t x = 0;
    for (; x + 2 <= outSize; x += 2) {
        const __m256i a = horizontalSum(row + bank.first(x) * 4, bank.weights(x), bank.taps(x));
        const __m256i b =
            horizontalSum(row + bank.first(x + 1) * 4, bank.weights(x + 1), bank.taps(x + 1));
        // Lane sums: [a's four channels | b's four channels].
        __m256i sums = _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20),
                                        _mm256_permute2x128_si256(a, b, 0x31));
        sums = _mm256_srai_epi32(_mm256_add_epi32(sums, round), kHorizontalShift);
        // The cubic's negative weights can push a sum outside the byte range, and the saturating
        // packs clamp it: -3 becomes 0 and 260 becomes 255. Packing also stays within lanes, which
        // is why b's pixel is found in element 4.
        const __m256i words = _mm256_packs_epi32(sums, sums);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const std::uint32_t first = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 0));
        const std::uint32_t second = static_cast<std::uint32_t>(_mm256_extract_epi32(bytes, 4));
        std::memcpy(out + x * 4, &first, 4);
        std::memcpy(out + x * 4 + 4, &second, 4);
    }
    // An odd output width leaves one pixel, done alone so that exactly four bytes are written and
    // nothing past the row's end.
    if (x < outSize) {
        const __m256i a = horizontalSum(row + bank.first(x) * 4, bank.weights(x), bank.taps(x));
        __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        sums = _mm_srai_epi32(_mm_add_epi32(sums, _mm256_castsi256_si128(round)), kHorizontalShift);
        const __m128i words = _mm_packs_epi32(sums, sums);
        const std::uint32_t pixel =
            static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        std::memcpy(out + x * 4, &pixel, 4);
    }
}

}  // namespace

const Kernels* avx2Kernels() {
    static const Kernels kernels{verticalAvx2, horizontalAvx2};
    // Only the functions marked with the target attribute use AVX2, so this check can run on any
    // x86-64 processor; it is made once and its answer kept.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported ? &kernels : nullptr;
}

}  // namespace kelm::resample

#else

namespace kelm::resample {

// Keeps the function defined on other targets, where null likewise means that there are no AVX2
// kernels.
const Kernels* avx2Kernels() {
    return nullptr;
}

}  // namespace kelm::resample

#endif
