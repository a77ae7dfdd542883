#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "base/pixels.h"

namespace kelm::test {

// A 32-bit BGRA image in memory for the finder's tests, with padded rows and an alpha byte that
// varies, since neither may change any result.
class TestImage {
  public:
    TestImage(std::int64_t width, std::int64_t height, Colour fill, std::int64_t rowPadding = 12);

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    Pixels pixels() const { return {bytes_.data(), width_, height_, stride_}; }

    void set(std::int64_t x, std::int64_t y, Colour colour);
    Colour at(std::int64_t x, std::int64_t y) const;
    // Parts of `rect` outside the image are left alone.
    void fill(const Rect& rect, Colour colour);
    // Adds to each channel of each pixel an independent offset in [-amplitude, amplitude].
    void addNoise(const Rect& rect, int amplitude, std::uint32_t seed);
    // Smooth colourful gradients like a photograph, no pixel of them near-grey.
    void paintPhoto(const Rect& rect, std::uint32_t seed);

  private:
    std::int64_t width_;
    std::int64_t height_;
    std::int64_t stride_;
    std::vector<std::uint8_t> bytes_;
};

// What a grab's region capture holds around a remembered rectangle: the image's pixels 4 more
// on every side, clipped to the image, and where they start in it.
struct RegionView {
    Pixels pixels;
    Point origin;
};
RegionView regionAround(const TestImage& image, const Rect& rect);

}  // namespace kelm::test
