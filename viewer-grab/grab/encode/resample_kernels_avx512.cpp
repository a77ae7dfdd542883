// The vertical pass on processors with AVX-512 VBMI and VNNI. It must give bit for bit the
// results of the portable form in resample_kernels.cpp; the unit tests compare the two. The
// horizontal pass is the AVX2 one, which also reads this pass's row layout.
#include "grab/encode/resample_kernels.h"

#if KELM_X86_KERNELS
#include <immintrin.h>

#include <array>
#include <cstring>

namespace kelm::resample {

namespace {

constexpr int kVerticalShift = FilterBank::kWeightBits - kIntermediateBits;
constexpr std::int64_t kStep = 64;  // bytes of a row per step

// The byte of a 64-byte step that lands at position p of the step's 64 output values, in the
// layout the AVX2 passes share: pixels 2j and 2j + 1 side by side as b b g g r r x x.
constexpr std::int64_t byteAt(std::int64_t p) {
    const std::int64_t pixel = p / 8 * 2 + p % 2;
    return pixel * 4 + p % 8 / 2;
}

// The four vpermt2b selections of a step. Selection s makes the 16 words pairs (row k byte,
// row k + 1 byte) whose weighted sums become dword d of accumulator s; packing accumulators
// (0, 1) and (2, 3) then lays the dwords out in output order lane by lane. Odd bytes of each
// word are zeroed by the mask.
struct Selections {
    std::array<std::array<std::uint8_t, 64>, 4> index{};
};

constexpr Selections makeSelections() {
    Selections s;
    for (int acc = 0; acc < 4; ++acc) {
        for (int d = 0; d < 16; ++d) {
            // packs_epi32(acc0, acc1) puts acc0's dwords 4l .. 4l + 3 at words 8l .. 8l + 3 of
            // the first store and acc1's at 8l + 4 .. 8l + 7; accumulators 2 and 3 do the same
            // for the second store.
            const int p = acc / 2 * 32 + d / 4 * 8 + acc % 2 * 4 + d % 4;
            const auto byte = static_cast<std::uint8_t>(byteAt(p));
            s.index[static_cast<std::size_t>(acc)][static_cast<std::size_t>(4 * d)] = byte;
            s.index[static_cast<std::size_t>(acc)][static_cast<std::size_t>(4 * d + 2)] =
                static_cast<std::uint8_t>(64 + byte);
        }
    }
    return s;
}

constexpr Selections kSelections = makeSelections();
constexpr __mmask64 kEvenBytes = 0x5555555555555555ULL;

// The zero-masking form: GCC 12 takes the plain one's undefined pass-through value for a read
// of uninitialised memory.
__attribute__((target("avx512f"))) inline __m512i shifted(__m512i sums) {
    return _mm512_maskz_srai_epi32(0xFFFF, sums, kVerticalShift);
}

// Per pair of taps and 64 bytes: four two-source byte permutes build zero-extended (row k,
// row k + 1) word pairs in output order, four vpdpwssd weigh and add them. An odd last tap is
// paired with itself at weight 0.
__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi,avx512vnni"))) void verticalAvx512(
    const std::uint8_t* const* rows, const std::int16_t* weights, int taps, std::int64_t bytes,
    std::int16_t* out, const std::uint8_t* const* upcoming, int upcomingCount) {
    const Kernels& avx2 = *avx2Kernels();
    if (taps > 2 * TapPairs::kMost) {
        avx2.vertical(rows, weights, taps, bytes, out, upcoming, upcomingCount);
        return;
    }
    const TapPairs pairs(rows, weights, taps);
    __m512i pairWeights[TapPairs::kMost];
    for (int p = 0; p < pairs.count; ++p) {
        pairWeights[p] = _mm512_set1_epi32(pairs.weights[p]);
    }
    __m512i select[4];
    for (int s = 0; s < 4; ++s) {
        select[s] = _mm512_loadu_si512(kSelections.index[static_cast<std::size_t>(s)].data());
    }

    const __m512i round = _mm512_set1_epi32(1 << (kVerticalShift - 1));
    std::int64_t i = 0;
    for (; i + kStep <= bytes; i += kStep) {
        for (int r = 0; r < upcomingCount; ++r) {
            _mm_prefetch(reinterpret_cast<const char*>(upcoming[r] + i), _MM_HINT_T0);
        }
        __m512i acc0 = round;
        __m512i acc1 = round;
        __m512i acc2 = round;
        __m512i acc3 = round;
        for (int p = 0; p < pairs.count; ++p) {
            const __m512i a = _mm512_loadu_si512(pairs.first[p] + i);
            const __m512i b = _mm512_loadu_si512(pairs.second[p] + i);
            const __m512i w = pairWeights[p];
            acc0 = _mm512_dpwssd_epi32(
                acc0, _mm512_maskz_permutex2var_epi8(kEvenBytes, a, select[0], b), w);
            acc1 = _mm512_dpwssd_epi32(
                acc1, _mm512_maskz_permutex2var_epi8(kEvenBytes, a, select[1], b), w);
            acc2 = _mm512_dpwssd_epi32(
                acc2, _mm512_maskz_permutex2var_epi8(kEvenBytes, a, select[2], b), w);
            acc3 = _mm512_dpwssd_epi32(
                acc3, _mm512_maskz_permutex2var_epi8(kEvenBytes, a, select[3], b), w);
        }
        const __m512i low = _mm512_packs_epi32(shifted(acc0), shifted(acc1));
        const __m512i high = _mm512_packs_epi32(shifted(acc2), shifted(acc3));
        _mm512_storeu_si512(out + i, low);
        _mm512_storeu_si512(out + i + 32, high);
    }
    if (i < bytes) {
        // A step starts at an even pixel, so the rest keeps the same layout from `i` on.
        const std::uint8_t* rest[2 * TapPairs::kMost];
        for (int k = 0; k < taps; ++k) {
            rest[k] = rows[k] + i;
        }
        avx2.vertical(rest, weights, taps, bytes - i, out + i, nullptr, 0);
    }
}

}  // namespace

const Kernels* avx512Kernels() {
    static const bool supported = avx2Kernels() != nullptr && __builtin_cpu_supports("avx512f") &&
                                  __builtin_cpu_supports("avx512bw") &&
                                  __builtin_cpu_supports("avx512vbmi") &&
                                  __builtin_cpu_supports("avx512vnni");
    static const Kernels kernels{verticalAvx512, supported ? avx2Kernels()->horizontal : nullptr};
    return supported ? &kernels : nullptr;
}

}  // namespace kelm::resample

#endif
