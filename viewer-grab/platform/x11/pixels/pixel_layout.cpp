// The screen's pixel format as an image layout, and screen pixels copied into BGRA.
#include "platform/x11/pixels/pixel_layout.h"

#include <bit>
#include <cstring>
#include <vector>

namespace kelm::platform::x11 {

namespace {

// Builds the pixel's value byte by byte, so the result does not depend on the byte order of this
// machine. The bytes 0x12 0x34 give 0x1234 with msbFirst, where the first byte is shifted by 8,
// and 0x3412 without it.
std::uint32_t readWord(const std::uint8_t* p, int bytes, bool msbFirst) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (msbFirst ? bytes - 1 - i : i);
        value |= static_cast<std::uint32_t>(p[i]) << shift;
    }
    return value;
}

// A channel of `mask` widened or narrowed to 8 bits.
std::uint8_t channel(std::uint32_t word, std::uint32_t mask) {
    // A channel without bits has to leave here: countr_zero(0) is 32, too far to shift a 32-bit
    // word, and with bits at 0 the loop below would never end.
    if (mask == 0) {
        return 0;
    }
    const int bits = std::popcount(mask);
    std::uint32_t v = (word & mask) >> std::countr_zero(mask);
    if (bits >= 8) {
        // Keeps the 8 highest bits: a 10-bit 1023 is shifted by 2 and becomes 255.
        v >>= bits - 8;
    } else {
        // Replicate the high bits so that full intensity stays 255.
        std::uint32_t wide = 0;
        for (int filled = 0; filled < 8; filled += bits) {
            wide = (wide << bits) | v;
        }
        // Drops what the copies hold beyond 8 bits. For a 5-bit channel two copies make 10 bits,
        // so the shift is 12 / 5 * 5 - 8 = 2: 31 becomes 1023 and then 255, 16 becomes 528 and
        // then 132.
        v = wide >> ((8 + bits - 1) / bits * bits - 8);
    }
    return static_cast<std::uint8_t>(v);
}

}  // namespace

Image describeLayout(const ScreenFormat& format) {
    Image image;
    image.bitsPerPixel = format.bitsPerPixel;
    // Green stands for all three channels here; on a 5-6-5 screen this gives 6, though red and
    // blue have 5 bits. The exact widths are in the channel masks.
    const int bits = std::popcount(format.greenMask);
    image.bitsPerComponent = bits;
    if (format.isBGRA()) {
        image.bitmapInfo = kBitmapInfoBGRX;
        return image;
    }
    const bool word32 = format.bitsPerPixel == 32;
    const std::uint32_t order = format.msbFirst
                                    ? (word32 ? kByteOrder32Big : kByteOrder16Big)
                                    : (word32 ? kByteOrder32Little : kByteOrder16Little);
    const auto alpha = word32 ? AlphaInfo::noneSkipFirst : AlphaInfo::none;
    image.bitmapInfo = static_cast<std::uint32_t>(alpha) | order;
    image.channelMasks = ChannelMasks{format.redMask, format.greenMask, format.blueMask};
    return image;
}

void copyToBGRA(const PixelView& source, std::uint8_t* target, std::int64_t targetStride,
                std::int64_t targetWidth, std::int64_t targetHeight) {
    const ScreenFormat& format = *source.format;
    const bool sameSize = source.width == targetWidth && source.height == targetHeight;
    if (format.isBGRA() && sameSize) {
        // Goes row by row because the two strides may differ; only the pixels are copied, never
        // the padding.
        for (std::int64_t y = 0; y < targetHeight; ++y) {
            const std::uint8_t* from = source.data + y * source.stride;
            std::uint8_t* to = target + y * targetStride;
            std::memcpy(to, from, static_cast<std::size_t>(targetWidth * 4));
        }
        return;
    }
    // The source column of each target column, worked out once for all rows. From 2 columns to 4
    // it holds 0, 0, 1, 1. Since x stays below targetWidth, the result stays below source.width
    // and no read passes the end of a row.
    std::vector<std::int64_t> columns(static_cast<std::size_t>(targetWidth));
    for (std::int64_t x = 0; x < targetWidth; ++x) {
        columns[static_cast<std::size_t>(x)] = x * source.width / targetWidth;
    }
    const int bytes = format.bitsPerPixel / 8;
    for (std::int64_t y = 0; y < targetHeight; ++y) {
        const std::uint8_t* from = source.data + (y * source.height / targetHeight) * source.stride;
        std::uint8_t* to = target + y * targetStride;
        for (std::int64_t x = 0; x < targetWidth; ++x) {
            const std::uint32_t word = readWord(from + columns[static_cast<std::size_t>(x)] * bytes,
                                                bytes, format.msbFirst);
            to[4 * x + 0] = channel(word, format.blueMask);
            to[4 * x + 1] = channel(word, format.greenMask);
            to[4 * x + 2] = channel(word, format.redMask);
            to[4 * x + 3] = 255;
        }
    }
}

}  // namespace kelm::platform::x11
