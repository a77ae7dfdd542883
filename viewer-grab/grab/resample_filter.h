#pragma once

#include <cstdint>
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

    std::int64_t inSize() const { return inSize_; }
    std::int64_t outSize() const { return static_cast<std::int64_t>(first_.size()); }
    std::int64_t paddedTaps() const { return paddedTaps_; }

    std::int64_t first(std::int64_t i) const { return first_[static_cast<std::size_t>(i)]; }
    int taps(std::int64_t i) const { return taps_[static_cast<std::size_t>(i)]; }
    const std::int16_t* weights(std::int64_t i) const {
        return weights_.data() + static_cast<std::size_t>(i * paddedTaps_);
    }

  private:
    std::int64_t inSize_;
    std::int64_t paddedTaps_ = 4;
    std::vector<std::int64_t> first_;
    std::vector<int> taps_;
    std::vector<std::int16_t> weights_;
};

}  // namespace kelm
