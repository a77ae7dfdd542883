/*
 * Decodes JPEG bytes to packed RGB pixels through TurboJPEG, in one call that creates and frees
 * the library handle.
 */
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelm::test {

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes per pixel, rows packed
};

inline std::optional<DecodedImage> decodeJpeg(const std::vector<std::uint8_t>& jpeg) {
    tjhandle handle = tjInitDecompress();
    DecodedImage image;
    int subsampling = 0;
    int colourspace = 0;
    std::optional<DecodedImage> result;
    // The header is read first since its width and height give the buffer's size; a failure here
    // or below leaves `result` empty.
    if (tjDecompressHeader3(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                            &image.width, &image.height, &subsampling, &colourspace) == 0) {
        image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
        // Pitch 0 tells TurboJPEG that rows follow each other without padding, which matches the
        // size of `rgb`.
        if (tjDecompress2(handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                          image.rgb.data(), image.width, 0, image.height, TJPF_RGB, 0) == 0) {
            result = std::move(image);
        }
    }
    tjDestroy(handle);
    return result;
}

}  // namespace kelm::test
