#pragma once

#include <cstdint>
#include <memory>

#include "base/pixels.h"

namespace kelm {

// A BGRA image owned in memory, rows packed without padding. Made for writing into: the bytes
// start uninitialised, so every producer must fill every pixel.
class OwnedPixels {
  public:
    OwnedPixels(std::int64_t width, std::int64_t height)
        : width_(width),
          height_(height),
          bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(
              static_cast<std::size_t>(width * height * 4))) {}

    std::int64_t width() const { return width_; }
    std::int64_t height() const { return height_; }
    std::int64_t stride() const { return width_ * 4; }
    std::uint8_t* row(std::int64_t y) { return bytes_.get() + y * stride(); }
    Pixels view() const { return {bytes_.get(), width_, height_, stride()}; }

  private:
    std::int64_t width_;
    std::int64_t height_;
    std::unique_ptr<std::uint8_t[]> bytes_;
};

}  // namespace kelm
