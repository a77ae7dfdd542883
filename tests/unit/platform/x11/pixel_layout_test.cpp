/*
 * Checks how the pixel formats of X screens are described as image layouts, and how their rows are
 * copied into 8-bit BGRA. describeLayout turns a ScreenFormat into the bit counts, flags and
 * channel masks of an Image; copyToBGRA reads pixels through a PixelView and writes them to a
 * target with a stride of its own. Rows is the memory on both sides of a copy. It is filled with a
 * junk byte beforehand, a different one for source and target, so that stray reads and writes show
 * in the result or in the padding.
 */
#include "platform/x11/pixels/pixel_layout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelm::platform::x11 {
namespace {

constexpr ScreenFormat kEveryday{24, 32, 32, 0xff0000, 0xff00, 0xff, false};
constexpr ScreenFormat kHighColour{16, 16, 32, 0xf800, 0x07e0, 0x001f, false};
// Ten bits for each channel in a 32-bit word; the top two bits belong to none.
constexpr ScreenFormat kDeepColour{30, 32, 32, 0x3ff00000, 0x000ffc00, 0x3ff, false};

constexpr std::uint32_t kSkipFirst = static_cast<std::uint32_t>(AlphaInfo::noneSkipFirst);
constexpr std::uint32_t kNoAlpha = static_cast<std::uint32_t>(AlphaInfo::none);

TEST(DescribeLayout, NamesEachScreenFormatAsAnImageLayout) {
    struct Case {
        std::string name;
        ScreenFormat format;
        std::int64_t bitsPerComponent;
        std::uint32_t bitmapInfo;
        std::optional<ChannelMasks> masks;
    };
    ScreenFormat bigEndian16 = kHighColour;
    bigEndian16.msbFirst = true;
    ScreenFormat bigEndian32 = kEveryday;
    bigEndian32.msbFirst = true;
    // Only the everyday format goes without masks; all others carry them, even the same 32-bit
    // channels in the other byte order. With channels of unequal width the widest counts, so 5-6-5
    // has 6 bits per component.
    const std::vector<Case> cases = {
        {"everyday 32-bit", kEveryday, 8, kBitmapInfoBGRX, std::nullopt},
        {"16-bit 5-6-5", kHighColour, 6, kNoAlpha | kByteOrder16Little,
         ChannelMasks{0xf800, 0x07e0, 0x001f}},
        {"16-bit, most significant byte first", bigEndian16, 6, kNoAlpha | kByteOrder16Big,
         ChannelMasks{0xf800, 0x07e0, 0x001f}},
        {"30-bit 10-10-10", kDeepColour, 10, kSkipFirst | kByteOrder32Little,
         ChannelMasks{0x3ff00000, 0x000ffc00, 0x3ff}},
        {"32-bit, most significant byte first", bigEndian32, 8, kSkipFirst | kByteOrder32Big,
         ChannelMasks{0xff0000, 0xff00, 0xff}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image image = describeLayout(c.format);
        EXPECT_EQ(image.bitsPerPixel, c.format.bitsPerPixel);
        EXPECT_EQ(image.bitsPerComponent, c.bitsPerComponent);
        EXPECT_EQ(image.bitmapInfo, c.bitmapInfo);
        EXPECT_EQ(image.channelMasks, c.masks);
    }
}

// Rows of `stride` bytes, every byte `junk` until written, so that a copy reading or writing
// past a row's pixels shows.
struct Rows {
    Rows(std::int64_t pixelsWide, std::int64_t rows, std::int64_t bytesPerRow, std::uint8_t junk)
        : width(pixelsWide),
          height(rows),
          stride(bytesPerRow),
          bytes(static_cast<std::size_t>(bytesPerRow * rows), junk) {}
    // The source may have 2 or 4 bytes per pixel, so the caller gives the size; pixel() below
    // reads four and is meant for BGRA targets.
    std::uint8_t* at(std::int64_t x, std::int64_t y, int bytesPerPixel) {
        return bytes.data() + y * stride + x * bytesPerPixel;
    }
    std::vector<std::uint8_t> pixel(std::int64_t x, std::int64_t y) {
        const std::uint8_t* p = at(x, y, 4);
        return {p[0], p[1], p[2], p[3]};
    }
    // The view only points at these bytes and at the format, so both have to outlive it.
    PixelView view(const ScreenFormat& format) const {
        return {bytes.data(), width, height, stride, &format};
    }

    std::int64_t width;
    std::int64_t height;
    std::int64_t stride;
    std::vector<std::uint8_t> bytes;
};

// The two differ so that source padding copied into the target's padding shows up as 0xa5 where
// 0x5a is expected.
constexpr std::uint8_t kSourceJunk = 0xa5;
constexpr std::uint8_t kTargetJunk = 0x5a;

// Every byte of the target's padding is as it was.
void expectPaddingUntouched(Rows& target) {
    // Starts behind the last pixel, at 4 * width: with 3 pixels and a stride of 20 it looks at
    // bytes 12 to 19 of each row.
    for (std::int64_t y = 0; y < target.height; ++y) {
        for (std::int64_t i = 4 * target.width; i < target.stride; ++i) {
            EXPECT_EQ(target.bytes[static_cast<std::size_t>(y * target.stride + i)], kTargetJunk)
                << "row " << y << " byte " << i;
        }
    }
}

TEST(CopyToBGRA, EverydayRowsAreCopiedAsTheyAreBetweenPaddedStrides) {
    Rows source(3, 2, 16, kSourceJunk);
    for (std::int64_t y = 0; y < 2; ++y) {
        for (std::int64_t x = 0; x < 3; ++x) {
            std::uint8_t* p = source.at(x, y, 4);
            // Differs for each pixel, so a mixed-up row or column shows: the pixel at 1, 1 gets 10
            // + 1 = 11.
            p[0] = static_cast<std::uint8_t>(10 * x + y);  // blue
            p[1] = 100;
            p[2] = 200;
            p[3] = 7;  // the screen's unused byte, kept
        }
    }
    Rows target(3, 2, 20, kTargetJunk);
    // The strides are 16 and 20 for 12 bytes of pixels, so copying the whole block at once would
    // shift the second row.
    copyToBGRA(source.view(kEveryday), target.bytes.data(), target.stride, 3, 2);
    EXPECT_EQ(target.pixel(0, 0), (std::vector<std::uint8_t>{0, 100, 200, 7}));
    EXPECT_EQ(target.pixel(2, 0), (std::vector<std::uint8_t>{20, 100, 200, 7}));
    EXPECT_EQ(target.pixel(1, 1), (std::vector<std::uint8_t>{11, 100, 200, 7}));
    expectPaddingUntouched(target);
}

TEST(CopyToBGRA, PackedScreenPixelsWidenToEightBitsWithFullIntensityKept) {
    struct Case {
        std::string name;
        ScreenFormat format;
        std::uint32_t word;
        std::vector<std::uint8_t> bgra;
    };
    ScreenFormat bigEndian16 = kHighColour;
    bigEndian16.msbFirst = true;
    // A full channel must become 255, which a plain shift to the left would miss: 31 << 3 is 248.
    // In "16-bit halves" red and blue are 16 of 31 and become 132, green is 32 of 63 and becomes
    // 130. Ten-bit channels lose their two lowest bits: 4, 3 and 8 become 1, 0 and 2, so 3 is not
    // rounded up. The fourth byte comes out as 255 throughout.
    const std::vector<Case> cases = {
        {"16-bit red", kHighColour, 0xf800, {0, 0, 255, 255}},
        {"16-bit white", kHighColour, 0xffff, {255, 255, 255, 255}},
        {"16-bit halves", kHighColour, 0x8410, {132, 130, 132, 255}},
        {"16-bit, most significant byte first", bigEndian16, 0x07e0, {0, 255, 0, 255}},
        {"30-bit", kDeepColour, 0x3ff80000 | 0x3ff, {255, 128, 255, 255}},
        {"30-bit darkest steps", kDeepColour, (4u << 20) | (3u << 10) | 8u, {2, 0, 1, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int bytesPerPixel = c.format.bitsPerPixel / 8;
        // Two pixels a row: 16-bit rows are then padded to the screen's 32-bit scanline.
        const std::int64_t stride = rowBytes(c.format, 2) + (bytesPerPixel == 2 ? 0 : 8);
        Rows source(2, 2, stride, kSourceJunk);
        for (std::int64_t y = 0; y < 2; ++y) {
            for (std::int64_t x = 0; x < 2; ++x) {
                std::uint8_t* p = source.at(x, y, bytesPerPixel);
                for (int i = 0; i < bytesPerPixel; ++i) {
                    // Lays the word out in the screen's byte order: 0x07e0 is stored as 07 e0 when
                    // the most significant byte comes first and as e0 07 otherwise. The big-endian
                    // case is green only if the copy honours msbFirst.
                    const int shift = 8 * (c.format.msbFirst ? bytesPerPixel - 1 - i : i);
                    p[i] = static_cast<std::uint8_t>(c.word >> shift);
                }
            }
        }
        Rows target(2, 2, 12, kTargetJunk);
        copyToBGRA(source.view(c.format), target.bytes.data(), target.stride, 2, 2);
        for (std::int64_t y = 0; y < 2; ++y) {
            for (std::int64_t x = 0; x < 2; ++x) {
                EXPECT_EQ(target.pixel(x, y), c.bgra) << x << ", " << y;
            }
        }
        expectPaddingUntouched(target);
    }
}

TEST(CopyToBGRA, OtherSizesTakeTheNearestPixel) {
    Rows source(2, 2, 12, kSourceJunk);
    for (std::int64_t y = 0; y < 2; ++y) {
        for (std::int64_t x = 0; x < 2; ++x) {
            std::uint8_t* p = source.at(x, y, 4);
            // Blue holds the source column and green the source row, so each target pixel tells
            // where it was taken from.
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 9;
            // Zero here, yet 255 is expected in the target: a scaled copy sets the fourth byte,
            // while the everyday copy at equal size keeps the screen's own.
            p[3] = 0;
        }
    }
    Rows target(4, 3, 20, kTargetJunk);
    copyToBGRA(source.view(kEveryday), target.bytes.data(), target.stride, 4, 3);
    // Columns 0 1 | 2 3 come from source columns 0 | 1; rows 0 1 | 2 from source rows 0 | 1.
    for (std::int64_t y = 0; y < 3; ++y) {
        for (std::int64_t x = 0; x < 4; ++x) {
            // Whole-number division gives the source position: columns 0 to 3 halve to 0 0 1 1,
            // and rows 0 to 2 give 0, 2 / 3 = 0 and 4 / 3 = 1.
            const std::vector<std::uint8_t> expected{static_cast<std::uint8_t>(x / 2),
                                                     static_cast<std::uint8_t>(y * 2 / 3), 9, 255};
            EXPECT_EQ(target.pixel(x, y), expected) << x << ", " << y;
        }
    }
    expectPaddingUntouched(target);
}

}  // namespace
}  // namespace kelm::platform::x11
