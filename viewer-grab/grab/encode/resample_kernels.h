#pragma once

#include <cstdint>
#include <vector>

#include "grab/encode/resample_filter.h"

// Where the x86-64 vector kernels are built; elsewhere they are absent.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KELM_X86_KERNELS 1
#else
#define KELM_X86_KERNELS 0
#endif

// The two passes of the separable resampler. A vertical pass blends `taps` source rows into one
// row of 16-bit values carrying kIntermediateBits fraction bits; a horizontal pass filters that
// row into the final 8-bit BGRA pixels. The order of values in the intermediate row is each
// kernel set's own affair. Each pass has a portable form and, on x86-64, an AVX2
// form that computes exactly the same numbers.
namespace kelm::resample {

constexpr int kIntermediateBits = 6;

// Pixels the horizontal pass may read past the end of its input row (they must be zero).
inline std::int64_t rowPadding(const FilterBank& bank) {
    return bank.paddedTaps() + 4;
}

struct Kernels {
    // rows: `taps` pointers to `bytes` bytes each; out: `bytes` values. `upcoming` names rows
    // that the next call will read for the first time, to be fetched while this one works.
    void (*vertical)(const std::uint8_t* const* rows, const std::int16_t* weights, int taps,
                     std::int64_t bytes, std::int16_t* out, const std::uint8_t* const* upcoming,
                     int upcomingCount);
    // row: what `vertical` made of the bank's inSize pixels, plus rowPadding(bank) zero pixels;
    // out: the bank's outSize BGRA pixels.
    void (*horizontal)(const std::int16_t* row, const FilterBank& bank, std::uint8_t* out);
};

// The taps of a vertical pass taken two by two, as the vector forms weigh them: pair p is rows
// 2p and 2p + 1 with both weights in one 32-bit value (the first in the low half); an odd last
// tap is paired with itself at weight 0. For at most 2 * kMost taps.
struct TapPairs {
    static constexpr int kMost = 32;
    TapPairs(const std::uint8_t* const* rows, const std::int16_t* weights, int taps);
    int count;
    const std::uint8_t* first[kMost];
    const std::uint8_t* second[kMost];
    std::int32_t weights[kMost];
};

const Kernels& portableKernels();
// The portable vertical pass over bytes [from, to) only, byte i written to out[i - from];
// vector forms finish their rows with it.
void verticalRange(const std::uint8_t* const* rows, const std::int16_t* weights, int taps,
                   std::int64_t from, std::int64_t to, std::int16_t* out);
// Null when this processor or build has no AVX2.
const Kernels* avx2Kernels();
// Null without AVX-512 VBMI and VNNI: the AVX2 kernels with a vertical pass of half the work.
const Kernels* avx512Kernels();
// The vector kernels this processor runs, each of which must match the portable ones exactly.
std::vector<const Kernels*> vectorKernels();
// The fastest kernels this processor runs.
const Kernels& bestKernels();

}  // namespace kelm::resample
