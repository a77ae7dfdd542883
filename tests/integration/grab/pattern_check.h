#pragma once

#include <cstdlib>

#include "jpeg_decode.h"
#include "test_pattern.h"

namespace kelm::test {

// How far an area of a decoded JPEG is from the sample viewer's composition pattern: the mean
// difference per channel (JPEG's loss keeps it a few levels above 0). The area starts at
// (left, top) of the image; the pattern is the one of a composition of the area's size.
inline double patternDifference(const DecodedImage& image, int left, int top, int width,
                                int height) {
    double difference = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto want = sample::patternPixel(x, y, width, height);
            const std::uint8_t* got =
                &image.rgb[(static_cast<std::size_t>(top + y) * image.width + left + x) * 3];
            difference +=
                std::abs(got[0] - want.r) + std::abs(got[1] - want.g) + std::abs(got[2] - want.b);
        }
    }
    return difference / (3.0 * width * height);
}

}  // namespace kelm::test
