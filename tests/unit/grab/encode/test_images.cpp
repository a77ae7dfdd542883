/*
 * Builds test images and judges JPEGs made from them. turboJPEG() turns pixels into a reference
 * file, decode() turns a file back into pixels, and psnr() measures how far those are from the
 * original. The two JPEG functions create and destroy their own TurboJPEG handle on each call, so
 * they share no state.
 */
#include "test_images.h"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace kelm::test {

TestImage::TestImage(std::int64_t w, std::int64_t h, std::int64_t padding)
    : width(w), height(h), stride(w * 4 + padding) {
    bytes.resize(static_cast<std::size_t>(stride * h));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The junk depends on the index alone, so two images of the same shape start out
        // identical, fourth bytes included.
        bytes[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    }
}

void TestImage::paint(
    const std::function<void(std::int64_t x, std::int64_t y, std::uint8_t* bgr)>& f) {
    // Goes row by row with x running fastest; a callback that draws random numbers gives other
    // pixels for the same seed if this order changes.
    for (std::int64_t y = 0; y < height; ++y) {
        for (std::int64_t x = 0; x < width; ++x) {
            f(x, y, at(x, y));
        }
    }
}

TestImage TestImage::packed() const {
    TestImage copy(width, height);
    for (std::int64_t y = 0; y < height; ++y) {
        std::memcpy(copy.at(0, y), view().pointer(0, y), static_cast<std::size_t>(width * 4));
    }
    return copy;
}

TestImage photoLike(std::int64_t width, std::int64_t height, std::int64_t padding) {
    TestImage image(width, height, padding);
    image.paint([&](std::int64_t x, std::int64_t y, std::uint8_t* bgr) {
        const double u = static_cast<double>(x) / static_cast<double>(width);
        const double v = static_cast<double>(y) / static_cast<double>(height);
        // Soft texture plus a little grain, as a camera leaves it.
        const double grain = static_cast<double>((x * 73856093 ^ y * 19349663) % 9) - 4.0;
        // The grain lies between -4 and 4, so the texture stays within 14 either way; it is added
        // alike to all three channels.
        const double texture = 10.0 * std::sin(x * 0.21 + std::cos(y * 0.13) * 3.0) *
                                   std::sin(y * 0.17 + std::sin(x * 0.05) * 2.0) +
                               grain;
        const double channels[3] = {
            60.0 + 120.0 * v + 30.0 * std::sin(u * 9.0) + texture,
            90.0 + 80.0 * u * v + 40.0 * std::cos(v * 7.0 + u * 3.0) + texture,
            200.0 - 110.0 * u + 30.0 * std::sin((u + v) * 11.0) + texture,
        };
        for (int c = 0; c < 3; ++c) {
            // With the constants above the sums stay between 16 and 244, so the clamp acts only if
            // those change; lround rounds where the bare cast would drop the fraction.
            bgr[c] = static_cast<std::uint8_t>(std::lround(std::clamp(channels[c], 0.0, 255.0)));
        }
    });
    return image;
}

std::vector<std::uint8_t> turboJPEG(const Pixels& pixels, int quality) {
    tjhandle handle = tjInitCompress();
    // A null buffer and size 0 make TurboJPEG allocate the output itself, which is why tjFree must
    // release it, after the copy.
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int status = tjCompress2(handle, pixels.base, static_cast<int>(pixels.width),
                                   static_cast<int>(pixels.stride), static_cast<int>(pixels.height),
                                   TJPF_BGRX, &jpeg, &size, TJSAMP_420, quality, 0);
    std::vector<std::uint8_t> bytes;
    if (status == 0) {
        bytes.assign(jpeg, jpeg + size);
    }
    tjFree(jpeg);
    tjDestroy(handle);
    return bytes;
}

Decoded decode(const std::vector<std::uint8_t>& jpeg) {
    Decoded decoded;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                            &decoded.width, &decoded.height, &subsampling, &colourspace) != 0) {
        // The message has to be read before the handle is destroyed. ADD_FAILURE does not leave
        // the function, so the return below does.
        ADD_FAILURE() << "not a JPEG: " << tjGetErrorStr2(handle);
        tjDestroy(handle);
        return {};
    }
    decoded.bgra.resize(static_cast<std::size_t>(decoded.width) *
                        static_cast<std::size_t>(decoded.height) * 4);
    // A pitch of 0 means packed rows, which is the layout Decoded::at() computes with.
    if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                      decoded.bgra.data(), decoded.width, 0, decoded.height, TJPF_BGRX,
                      TJFLAG_ACCURATEDCT) != 0) {
        ADD_FAILURE() << "JPEG does not decode: " << tjGetErrorStr2(handle);
    }
    tjDestroy(handle);
    return decoded;
}

double psnr(const Pixels& original, const Decoded& decoded) {
    EXPECT_EQ(original.width, decoded.width);
    EXPECT_EQ(original.height, decoded.height);
    double squares = 0.0;
    for (int y = 0; y < decoded.height; ++y) {
        for (int x = 0; x < decoded.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                const double d = original.pointer(x, y)[c] - decoded.at(x, y)[c];
                squares += d * d;
            }
        }
    }
    const double mse = squares / (3.0 * decoded.width * decoded.height);
    // Equal images would divide by zero, hence infinity. An error of 1 in every channel gives an
    // mse of 1 and about 48.1 dB.
    return mse == 0.0 ? std::numeric_limits<double>::infinity()
                      : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kelm::test
