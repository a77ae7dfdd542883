#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/pixels.h"

namespace kelm::test {

// A BGRA image in memory whose rows may carry padding, filled with junk so that a reader
// that strays into it shows.
struct TestImage {
    TestImage(std::int64_t width, std::int64_t height, std::int64_t padding = 0);

    std::int64_t width;
    std::int64_t height;
    std::int64_t stride;
    std::vector<std::uint8_t> bytes;

    std::uint8_t* at(std::int64_t x, std::int64_t y) { return bytes.data() + y * stride + x * 4; }
    Pixels view() const { return {bytes.data(), width, height, stride}; }
    // Sets every pixel's blue, green and red; the fourth byte is left alone.
    void paint(const std::function<void(std::int64_t x, std::int64_t y, std::uint8_t* bgr)>& f);
    // The same pixels with rows packed, no padding.
    TestImage packed() const;
};

// Smooth colour gradients with soft texture, like a photograph rather than a test card.
TestImage photoLike(std::int64_t width, std::int64_t height, std::int64_t padding = 0);

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgra;
    const std::uint8_t* at(int x, int y) const {
        return bgra.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                              static_cast<std::size_t>(x)) *
                                 4;
    }
};

// What TurboJPEG writes for the BGRX pixels at `quality` with 4:2:0 chroma: the file libjpeg
// makes from the pixels themselves. Empty when it fails.
std::vector<std::uint8_t> turboJPEG(const Pixels& pixels, int quality);

// Decodes with TurboJPEG's decompressor; fails the test when the bytes are not a JPEG.
Decoded decode(const std::vector<std::uint8_t>& jpeg);

// Peak signal-to-noise ratio over blue, green and red of two images of equal size, in dB.
double psnr(const Pixels& original, const Decoded& decoded);

}  // namespace kelm::test
