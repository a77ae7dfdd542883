// AVX2 forms of the resampling passes. They must give bit for bit the results of the portable
// forms in resample_kernels.cpp; the unit tests compare the two.
#include "grab/encode/resample_kernels.h"

#if KELM_X86_KERNELS
#include <immintrin.h>

#include <algorithm>
#include <cstring>

namespace kelm::resample {

namespace {

constexpr int kVerticalShift = FilterBank::kWeightBits - kIntermediateBits;
constexpr int kHorizontalShift = FilterBank::kWeightBits + kIntermediateBits;

// The intermediate row of these kernels keeps neighbouring pixels 2j and 2j + 1 together as
// b b g g r r x x, so that one pmaddwd weighs two taps of all four channels without shuffling.
inline std::int64_t pairedIndex(std::int64_t byte) {
    const std::int64_t pixel = byte / 4;
    return pixel / 2 * 8 + byte % 4 * 2 + pixel % 2;
}

// Blends bytes [from, to) the portable way and stores them in the paired order.
void pairedTail(const std::uint8_t* const* rows, const std::int16_t* weights, int taps,
                std::int64_t from, std::int64_t to, std::int16_t* out) {
    std::int16_t plain[32];
    for (std::int64_t start = from; start < to; start += 32) {
        const std::int64_t end = std::min(to, start + 32);
        verticalRange(rows, weights, taps, start, end, plain);
        for (std::int64_t byte = start; byte < end; ++byte) {
            out[pairedIndex(byte)] = plain[byte - start];
        }
    }
}

// 32 bytes of output per step: pmaddwd on (row k, row k + 1) byte pairs widened to 16 bits
// blends two taps per instruction. An odd last tap is paired with itself at weight 0.
__attribute__((target("avx2"))) void verticalAvx2(const std::uint8_t* const* rows,
                                                  const std::int16_t* weights, int taps,
                                                  std::int64_t bytes, std::int16_t* out,
                                                  const std::uint8_t* const* upcoming,
                                                  int upcomingCount) {
    if (taps > 2 * TapPairs::kMost) {
        pairedTail(rows, weights, taps, 0, bytes, out);
        return;
    }
    const TapPairs pairs(rows, weights, taps);
    __m256i pairWeights[TapPairs::kMost];
    for (int p = 0; p < pairs.count; ++p) {
        pairWeights[p] = _mm256_set1_epi32(pairs.weights[p]);
    }

    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(1 << (kVerticalShift - 1));
    std::int64_t i = 0;
    for (; i + 32 <= bytes; i += 32) {
        if (i % 64 == 0) {
            for (int r = 0; r < upcomingCount; ++r) {
                _mm_prefetch(reinterpret_cast<const char*>(upcoming[r] + i), _MM_HINT_T0);
            }
        }
        __m256i acc0 = round;
        __m256i acc1 = round;
        __m256i acc2 = round;
        __m256i acc3 = round;
        for (int p = 0; p < pairs.count; ++p) {
            const __m256i a =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs.first[p] + i));
            const __m256i b =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pairs.second[p] + i));
            const __m256i w = pairWeights[p];
            const __m256i lo = _mm256_unpacklo_epi8(a, b);
            const __m256i hi = _mm256_unpackhi_epi8(a, b);
            acc0 = _mm256_add_epi32(acc0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
            acc1 = _mm256_add_epi32(acc1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
            acc2 = _mm256_add_epi32(acc2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
            acc3 = _mm256_add_epi32(acc3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
        }
        // Per 128-bit lane the accumulators hold pixels 0, 1, 2 and 3 of that lane's four.
        // Stored in channel pairs of neighbouring pixels, as horizontalAvx2 reads them.
        acc0 = _mm256_srai_epi32(acc0, kVerticalShift);
        acc1 = _mm256_srai_epi32(acc1, kVerticalShift);
        acc2 = _mm256_srai_epi32(acc2, kVerticalShift);
        acc3 = _mm256_srai_epi32(acc3, kVerticalShift);
        const __m256i pairs01 = _mm256_packs_epi32(_mm256_unpacklo_epi32(acc0, acc1),
                                                   _mm256_unpackhi_epi32(acc0, acc1));
        const __m256i pairs23 = _mm256_packs_epi32(_mm256_unpacklo_epi32(acc2, acc3),
                                                   _mm256_unpackhi_epi32(acc2, acc3));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                            _mm256_permute2x128_si256(pairs01, pairs23, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 16),
                            _mm256_permute2x128_si256(pairs01, pairs23, 0x31));
    }
    pairedTail(rows, weights, taps, i, bytes, out);
}

// The bank's arrays, read once: stores through `out` might otherwise alias them and force a
// reload of every pointer for every pixel.
struct PairedBank {
    const std::int64_t* first;
    const std::int16_t* weights;
    std::int64_t weightStride;
};

// One output pixel: per group of four taps, one load of two pixel pairs and one pmaddwd against
// the paired weights. The two 128-bit lanes hold partial sums of the same four channels.
template <int kGroups>
__attribute__((target("avx2"))) inline __m256i horizontalSum(const std::int16_t* row,
                                                             const PairedBank& bank, std::int64_t x,
                                                             int groups) {
    const std::int16_t* in = row + FilterBank::pairedFirst(bank.first[x]) * 4;
    const std::int16_t* weights = bank.weights + x * bank.weightStride;
    const int count = kGroups > 0 ? kGroups : groups;
    __m256i acc = _mm256_setzero_si256();
    for (int g = 0; g < count; ++g) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + g * 16));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(weights + g * 16));
        acc = _mm256_add_epi32(acc, _mm256_madd_epi16(pixels, w));
    }
    return acc;
}

// Lane sums of two pixels, rounded and shifted: [a's four channels | b's four channels].
__attribute__((target("avx2"))) inline __m256i finishPair(__m256i a, __m256i b, __m256i round) {
    const __m256i sums = _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20),
                                          _mm256_permute2x128_si256(a, b, 0x31));
    return _mm256_srai_epi32(_mm256_add_epi32(sums, round), kHorizontalShift);
}

// Four output pixels per step, stored as one 16-byte write; the rest one at a time.
template <int kGroups>
__attribute__((target("avx2"))) void horizontalGroups(const std::int16_t* row,
                                                      const FilterBank& bank, std::uint8_t* out) {
    const PairedBank paired{bank.firsts(), bank.pairedWeights(0), bank.pairedStride()};
    const int groups = bank.pairedGroups();
    const __m256i round = _mm256_set1_epi32(1 << (kHorizontalShift - 1));
    const std::int64_t outSize = bank.outSize();
    std::int64_t x = 0;
    for (; x + 4 <= outSize; x += 4) {
        const __m256i ab = finishPair(horizontalSum<kGroups>(row, paired, x, groups),
                                      horizontalSum<kGroups>(row, paired, x + 1, groups), round);
        const __m256i cd = finishPair(horizontalSum<kGroups>(row, paired, x + 2, groups),
                                      horizontalSum<kGroups>(row, paired, x + 3, groups), round);
        // Lane 0 holds a and c, lane 1 b and d, as bytes in the low eight of each lane.
        const __m256i words = _mm256_packs_epi32(ab, cd);
        const __m256i bytes = _mm256_packus_epi16(words, words);
        const __m128i pixels =
            _mm_unpacklo_epi32(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x * 4), pixels);
    }
    for (; x < outSize; ++x) {
        const __m256i a = horizontalSum<kGroups>(row, paired, x, groups);
        __m128i sums = _mm_add_epi32(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
        sums = _mm_srai_epi32(_mm_add_epi32(sums, _mm256_castsi256_si128(round)), kHorizontalShift);
        const __m128i words = _mm_packs_epi32(sums, sums);
        const auto pixel =
            static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
        std::memcpy(out + x * 4, &pixel, 4);
    }
}

// The common reductions (up to about 3.5 : 1) have a loop of fixed length the compiler unrolls.
void horizontalAvx2(const std::int16_t* row, const FilterBank& bank, std::uint8_t* out) {
    switch (bank.pairedGroups()) {
        case 1:
            return horizontalGroups<1>(row, bank, out);
        case 2:
            return horizontalGroups<2>(row, bank, out);
        case 3:
            return horizontalGroups<3>(row, bank, out);
        case 4:
            return horizontalGroups<4>(row, bank, out);
        default:
            return horizontalGroups<0>(row, bank, out);
    }
}

}  // namespace

const Kernels* avx2Kernels() {
    static const Kernels kernels{verticalAvx2, horizontalAvx2};
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported ? &kernels : nullptr;
}

}  // namespace kelm::resample

#endif
