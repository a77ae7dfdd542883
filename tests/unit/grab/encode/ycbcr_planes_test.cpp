// The encoder is handed luma and chroma planes of our own making; they must be exactly what
// libjpeg makes from the BGRX rows itself, so that the file comes out byte for byte the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "grab/encode/jpeg_encoder.h"
#include "grab/encode/ycbcr_planes.h"
#include "test_images.h"

namespace kelm {
namespace {

using test::TestImage;
using test::turboJPEG;

// Noise over the whole range, with the extremes that overflow a careless fixed-point sum.
TestImage noise(std::int64_t width, std::int64_t height, std::uint32_t seed) {
    TestImage image(width, height, 8);
    std::mt19937 random(seed);
    image.paint([&](std::int64_t x, std::int64_t, std::uint8_t* bgr) {
        for (int c = 0; c < 3; ++c) {
            const auto value = random();
            bgr[c] = static_cast<std::uint8_t>(x % 7 == 3 ? (value & 1) * 255 : value);
        }
    });
    return image;
}

TEST(YCbCrPlanes, TheFileIsTheOneLibjpegWritesFromThePixelsAtEverySize) {
    // Widths and heights on both sides of a chroma sample, a block and a block row, where the
    // planes' edges are extended.
    const std::int64_t sizes[][2] = {{1, 1},   {2, 1},   {1, 2},   {3, 3},   {7, 9},
                                     {15, 17}, {16, 16}, {17, 15}, {31, 1},  {32, 33},
                                     {33, 32}, {47, 18}, {64, 63}, {129, 30}};
    std::uint32_t seed = 1;
    for (const auto& size : sizes) {
        const TestImage image = noise(size[0], size[1], seed++);
        for (const int quality : {50, 90, 97}) {
            SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " q" << quality);
            EXPECT_EQ(encodeJPEGInBands(image.view(), {0, 0, size[0], size[1]}, 0, quality / 100.0,
                                        platform::ColourSpace::sRGB(), 1),
                      turboJPEG(image.view(), quality));
        }
    }
}

struct Planes {
    std::vector<std::uint8_t> luma0;
    std::vector<std::uint8_t> luma1;
    std::vector<std::uint8_t> blue;
    std::vector<std::uint8_t> red;
    bool operator==(const Planes&) const = default;
};

Planes convert(ycbcr::RowPairConverter converter, const TestImage& image, std::int64_t width) {
    const std::int64_t padded = (width + 15) / 16 * 16;
    Planes planes{std::vector<std::uint8_t>(padded), std::vector<std::uint8_t>(padded),
                  std::vector<std::uint8_t>(padded / 2), std::vector<std::uint8_t>(padded / 2)};
    converter(image.view().pointer(0, 0), image.view().pointer(0, 1), width, padded,
              planes.luma0.data(), planes.luma1.data(), planes.blue.data(), planes.red.data());
    return planes;
}

TEST(YCbCrPlanes, VectorConvertersMatchThePortableOneAtEveryWidth) {
    const ycbcr::RowPairConverter avx2 = ycbcr::avx2Converter();
    if (avx2 == nullptr) {
        GTEST_SKIP() << "no AVX2 on this processor";
    }
    for (std::int64_t width = 1; width <= 80; ++width) {
        SCOPED_TRACE(width);
        const TestImage image = noise(width, 2, static_cast<std::uint32_t>(width));
        EXPECT_TRUE(convert(avx2, image, width) ==
                    convert(ycbcr::portableConverter(), image, width));
    }
}

}  // namespace
}  // namespace kelm
