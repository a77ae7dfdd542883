#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm {

// The fixed-point weights of a one-dimensional resampling from `inSize` to `outSize` samples.
// Output i reads input samples first(i) .. first(i) + taps(i) - 1 with weights(i); the weights
// are signed 14-bit fractions summing to exactly 1 << kWeightBits, so a flat area stays exactly
// flat. Each output's weights are zero-padded to `paddedTaps()`, a multiple of 4, so that
// vector code may read whole groups of four.
class FilterBank {
  public:
    static constexpr int kWeightBits = 14;

    // Catmull-Rom cubic, widened by the reduction factor so that downscaling averages every
    // input sample (no aliasing) while staying sharp with little overshoot.
    FilterBank(std::int64_t inSize, std::int64_t outSize);

    // The bank of one geometry, built once and shared: grabs of a composition ask for the same
    // few geometries again and again, and building a bank costs a grab about a tenth of its
    // resampling. Thread-safe. Throws std::bad_alloc.
    static std::shared_ptr<const FilterBank> shared(std::int64_t inSize, std::int64_t outSize);

    std::int64_t inSize() const { return inSize_; }
    std::int64_t outSize() const { return static_cast<std::int64_t>(first_.size()); }
    std::int64_t paddedTaps() const { return paddedTaps_; }

    std::int64_t first(std::int64_t i) const { return first_[static_cast<std::size_t>(i)]; }
    const std::int64_t* firsts() const { return first_.data(); }
    int taps(std::int64_t i) const { return taps_[static_cast<std::size_t>(i)]; }
    const std::int16_t* weights(std::int64_t i) const {
        return weights_.data() + static_cast<std::size_t>(i * paddedTaps_);
    }

    // The same weights laid out for vector code that takes input samples two by two: each
    // window starts at an even sample (behind a zero weight when first(i) is odd), and each
    // group of four taps is 16 values, (w0, w1) four times then (w2, w3) four times.
    // The even sample where the paired window of an output that starts at `first` begins.
    static std::int64_t pairedFirst(std::int64_t first) { return first & ~std::int64_t{1}; }
    // The same number of groups for every output (zero weights fill the rest), so that loops
    // over them never mispredict; reads may reach pairedGroups() * 4 samples past pairedFirst.
    int pairedGroups() const { return pairedGroups_; }
    const std::int16_t* pairedWeights(std::int64_t i) const {
        return paired_.data() + static_cast<std::size_t>(i * pairedStride());
    }
    // Values from one output's paired weights to the next's.
    std::int64_t pairedStride() const { return std::int64_t{pairedGroups_} * 16; }

  private:
    std::int64_t inSize_;
    std::int64_t paddedTaps_ = 4;
    int pairedGroups_ = 1;
    std::vector<std::int64_t> first_;
    std::vector<int> taps_;
    std::vector<std::int16_t> weights_;
    std::vector<std::int16_t> paired_;
};

}  // namespace kelm
