/*
 * Holds the scalar form of the two resampling passes, whose numbers the vector forms must
 * reproduce, and picks the kernel set to run. A set's vertical pass feeds its own horizontal pass:
 * the intermediate row here keeps plain BGRA order, which other sets may not, so passes of
 * different sets must not be mixed.
 */
#include "grab/encode/resample_kernels.h"

#include <algorithm>

namespace kelm::resample {

namespace {

// The shifts are 8 and 20. A flat area of 200 sums to 200 * 16384, leaves the vertical pass as
// 12800 (200 * 64) and returns to 200 after the horizontal one.
constexpr int kVerticalShift = FilterBank::kWeightBits - kIntermediateBits;
constexpr int kHorizontalShift = FilterBank::kWeightBits + kIntermediateBits;

void verticalPortable(const std::uint8_t* const* rows, const std::int16_t* weights, int taps,
                      std::int64_t bytes, std::int16_t* out, const std::uint8_t* const*, int) {
    verticalRange(rows, weights, taps, 0, bytes, out);
}

void horizontalPortable(const std::int16_t* row, const FilterBank& bank, std::uint8_t* out) {
    for (std::int64_t x = 0; x < bank.outSize(); ++x) {
        const std::int16_t* in = row + bank.first(x) * 4;
        const std::int16_t* weights = bank.weights(x);
        for (int c = 0; c < 4; ++c) {
            std::int32_t sum = 1 << (kHorizontalShift - 1);
            for (int k = 0; k < bank.taps(x); ++k) {
                sum += in[k * 4 + c] * weights[k];
            }
            out[x * 4 + c] = static_cast<std::uint8_t>(std::clamp(sum >> kHorizontalShift, 0, 255));
        }
    }
}

}  // namespace

void verticalRange(const std::uint8_t* const* rows, const std::int16_t* weights, int taps,
                   std::int64_t from, std::int64_t to, std::int16_t* out) {
    for (std::int64_t i = from; i < to; ++i) {
        std::int32_t sum = 1 << (kVerticalShift - 1);
        for (int k = 0; k < taps; ++k) {
            sum += rows[k][i] * weights[k];
        }
        // Negative filter weights can carry a sum below 0 or above 255 * 64. The limits are those
        // of the saturating pack in the AVX2 form.
        out[i - from] = static_cast<std::int16_t>(std::clamp(sum >> kVerticalShift, -32768, 32767));
    }
}

TapPairs::TapPairs(const std::uint8_t* const* rows, const std::int16_t* tapWeights, int taps)
    : count((taps + 1) / 2), first{}, second{}, weights{} {
    for (int p = 0; p < count; ++p) {
        const int k = 2 * p;
        const bool odd = k + 1 == taps;
        first[p] = rows[k];
        // An odd last tap has no rows[k + 1] to read, so its own row stands in: 5 taps make 3
        // pairs.
        second[p] = odd ? rows[k] : rows[k + 1];
        // Going through uint16_t keeps a negative weight's sign bits out of its neighbour's half:
        // -1 and 2 pack to 0x0002FFFF.
        const auto low = static_cast<std::uint16_t>(tapWeights[k]);
        const auto high = odd ? std::uint16_t{0} : static_cast<std::uint16_t>(tapWeights[k + 1]);
        weights[p] = static_cast<std::int32_t>(low | std::uint32_t{high} << 16);
    }
}

#if !KELM_X86_KERNELS
const Kernels* avx2Kernels() {
    return nullptr;
}

const Kernels* avx512Kernels() {
    return nullptr;
}
#endif

const Kernels& portableKernels() {
    static const Kernels kernels{verticalPortable, horizontalPortable};
    return kernels;
}

std::vector<const Kernels*> vectorKernels() {
    std::vector<const Kernels*> found;
    for (const Kernels* kernels : {avx2Kernels(), avx512Kernels()}) {
        if (kernels != nullptr) {
            found.push_back(kernels);
        }
    }
    return found;
}

const Kernels& bestKernels() {
    // Chosen at the first call and then kept.
    static const Kernels& best = avx512Kernels() ? *avx512Kernels()
                                 : avx2Kernels() ? *avx2Kernels()
                                                 : portableKernels();
    return best;
}

}  // namespace kelm::resample
