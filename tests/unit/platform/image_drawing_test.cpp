/*
 * Builds tiny one-row images in memory and checks the bytes drawImageIntoSRGB gives for them. The
 * result is four bytes a pixel in the order blue, green, red, filler, whatever the input layout
 * was. The tests go from plain layouts through alpha and colour profiles to images whose
 * description cannot be met, where the result is empty. They share imageOf, which turns a Layout
 * into an Image that individual tests then alter.
 */
#include "platform/image_drawing.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "icc_profiles.h"

namespace kelm::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A one-row image of the given pixels, described by the layout fields.
struct Layout {
    const char* name;
    std::int64_t bitsPerPixel;
    std::int64_t bitsPerComponent;
    std::uint32_t bitmapInfo;
    // Set for packed pixels, where each mask marks one component's bits; empty when components
    // fill whole bytes.
    std::optional<ChannelMasks> masks;
    Bytes pixels;  // two pixels: orange (r 255, g 128, b 0) then a dark blue (r 0, g 0, b 64)
};

// The whole pixel vector counts as one row, so bytesPerRow is its size and width must be given
// when there are not two pixels. No colour space is set; tests that need one add it afterwards.
Image imageOf(const Layout& layout, std::int64_t width = 2) {
    Image image;
    image.width = width;
    image.height = 1;
    image.bitsPerPixel = layout.bitsPerPixel;
    image.bitsPerComponent = layout.bitsPerComponent;
    image.bytesPerRow = static_cast<std::int64_t>(layout.pixels.size());
    image.bitmapInfo = layout.bitmapInfo;
    image.channelMasks = layout.masks;
    image.bytes = std::make_shared<Bytes>(layout.pixels);
    return image;
}

constexpr auto kNone = static_cast<std::uint32_t>(AlphaInfo::none);
constexpr auto kSkipFirst = static_cast<std::uint32_t>(AlphaInfo::noneSkipFirst);
constexpr auto kSkipLast = static_cast<std::uint32_t>(AlphaInfo::noneSkipLast);
constexpr auto kPremultipliedFirst = static_cast<std::uint32_t>(AlphaInfo::premultipliedFirst);
constexpr auto kLast = static_cast<std::uint32_t>(AlphaInfo::last);

TEST(DrawImageIntoSRGB, EveryLayoutGivesTheSameBGRXPixels) {
    // The same two colours are spelt in each layout. In 5-6-5 the first pixel is 0xFC00, stored
    // low byte first: red 31, green 32, blue 0. Green then scales to 32 * 255 / 63, about 130,
    // which is why packed layouts need some slack.
    const Layout layouts[] = {
        {"24-bit RGB", 24, 8, kNone, {}, {255, 128, 0, 0, 0, 64}},
        {"32-bit XRGB big-endian",
         32,
         8,
         kSkipFirst | kByteOrder32Big,
         {},
         {0, 255, 128, 0, 0, 0, 0, 64}},
        {"32-bit RGBX default order", 32, 8, kSkipLast, {}, {255, 128, 0, 9, 0, 0, 64, 9}},
        {"32-bit BGRA little-endian premultiplied",
         32,
         8,
         kPremultipliedFirst | kByteOrder32Little,
         {},
         {0, 128, 255, 255, 64, 0, 0, 255}},
        {"48-bit RGB, 16 bits per component",
         48,
         16,
         kNone,
         {},
         {255, 255, 128, 0, 0, 0, 0, 0, 0, 0, 64, 0}},
        {"48-bit RGB, 16-bit little-endian components",
         48,
         16,
         kNone | kByteOrder16Little,
         {},
         {255, 255, 0, 128, 0, 0, 0, 0, 0, 0, 0, 64}},
        {"16-bit 5-6-5 little-endian",
         16,
         5,
         kNone | kByteOrder16Little,
         ChannelMasks{0xF800, 0x07E0, 0x001F},
         // r 31, g 32 (of 63), b 0; then b 8 (of 31)
         {0x00, 0xFC, 0x08, 0x00}},
        {"32-bit 10-10-10 little-endian",
         32,
         10,
         kSkipFirst | kByteOrder32Little,
         ChannelMasks{0x3FF00000, 0x000FFC00, 0x000003FF},
         // r 1023, g 514, b 0; then b 257
         {0x00, 0x08, 0xF8, 0x3F, 0x01, 0x01, 0x00, 0x00}},
    };
    for (const Layout& layout : layouts) {
        const auto drawn = drawImageIntoSRGB(imageOf(layout));
        ASSERT_TRUE(drawn) << layout.name;
        // Two pixels of four bytes; the indexing below relies on this, so a wrong size must stop
        // the test.
        ASSERT_EQ(drawn->size(), 8u) << layout.name;
        const Bytes& p = *drawn;
        // Packed layouts keep fewer bits; allow their rounding.
        const int slack = layout.masks ? 4 : 0;
        EXPECT_NEAR(p[0], 0, slack) << layout.name;
        // One more than the slack, because a 16-bit 0x8000 scales to 127.5 and may round either
        // way.
        EXPECT_NEAR(p[1], 128, slack + 1) << layout.name;
        EXPECT_EQ(p[2], 255) << layout.name;
        EXPECT_NEAR(p[4], 64, slack + 2) << layout.name;
        EXPECT_EQ(p[5], 0) << layout.name;
        EXPECT_EQ(p[6], 0) << layout.name;
    }
}

// Over black each component is just multiplied by alpha: 200 * 128 / 255 is about 100, 100 gives
// 50 and 50 gives 25. Red is at index 2 because the output starts with blue.
TEST(DrawImageIntoSRGB, StraightAlphaIsDrawnOverBlack) {
    const auto drawn =
        drawImageIntoSRGB(imageOf({"RGBA", 32, 8, kLast, {}, {200, 100, 50, 128}}, 1));
    ASSERT_TRUE(drawn);
    EXPECT_NEAR((*drawn)[2], 100, 1);
    EXPECT_NEAR((*drawn)[1], 50, 1);
    EXPECT_NEAR((*drawn)[0], 25, 1);
}

TEST(DrawImageIntoSRGB, ProfilesAreConvertedIntoSRGB) {
    // Three grey pixels, black, white and half, so the drawn pixels start at bytes 0, 4 and 8.
    Image grey = imageOf({"grey", 8, 8, kNone, {}, {0, 255, 128}}, 3);
    grey.colourSpace = ColourSpace::fromICC(test::linearGreyProfile());
    ASSERT_EQ(grey.colourSpace->model(), ColourSpace::Model::other);
    const auto drawnGrey = drawImageIntoSRGB(grey);
    ASSERT_TRUE(drawnGrey);
    EXPECT_LE((*drawnGrey)[0], 1);
    EXPECT_GE((*drawnGrey)[4], 254);
    // Linear half grey is lighter than half in sRGB's curve (about 188).
    const Bytes& g = *drawnGrey;
    EXPECT_NEAR(g[8], 188, 4);
    // A grey pixel must come out neutral, with blue, green and red equal.
    EXPECT_EQ(g[8], g[9]);
    EXPECT_EQ(g[9], g[10]);

    // A grey profile on RGB pixels says nothing about them; they are drawn as they are.
    Image mislabelled = imageOf(
        {"bgrx", 32, 8, kSkipFirst | kByteOrder32Little, {}, {0, 128, 255, 0, 64, 0, 0, 0}});
    mislabelled.colourSpace = grey.colourSpace;
    const auto drawnMislabelled = drawImageIntoSRGB(mislabelled);
    ASSERT_TRUE(drawnMislabelled);
    // The colour bytes are unchanged, while the filler goes from 0 to 255.
    EXPECT_EQ(*drawnMislabelled, (Bytes{0, 128, 255, 255, 64, 0, 0, 255}));

    // A profile that already describes sRGB should change next to nothing; the tolerance covers
    // rounding in the conversion.
    Image rgb = imageOf({"rgb", 24, 8, kNone, {}, {255, 128, 0, 0, 0, 64}});
    rgb.colourSpace = ColourSpace::fromICC(test::sRGBProfile());
    const auto drawnRGB = drawImageIntoSRGB(rgb);
    ASSERT_TRUE(drawnRGB);
    EXPECT_NEAR((*drawnRGB)[2], 255, 1);
    EXPECT_NEAR((*drawnRGB)[1], 128, 2);
    EXPECT_NEAR((*drawnRGB)[4], 64, 2);
}

TEST(DrawImageIntoSRGB, UnreadableImagesGiveNothing) {
    // Each image below spoils one property of a description that otherwise fits its memory, so the
    // refusal has one cause.
    const Layout rgb{"rgb", 24, 8, kNone, {}, {255, 128, 0, 0, 0, 64}};
    Image shortRows = imageOf(rgb);
    shortRows.height = 2;  // the memory holds one row only
    Image alphaOnly =
        imageOf({"alpha", 8, 8, static_cast<std::uint32_t>(AlphaInfo::only), {}, {1, 2}});
    // Two 8-bit components a pixel without masks, which is neither grey nor RGB.
    Image wrongCount = imageOf({"rgb in 16", 16, 8, kNone, {}, {1, 2, 3, 4}});
    Image noBytes = imageOf(rgb);
    noBytes.bytes = nullptr;
    // Nine bytes do hold two 36-bit pixels, so only the component depth is at issue.
    Image oddBits = imageOf({"12 bits", 36, 12, kNone, {}, {1, 2, 3, 4, 5, 6, 7, 8, 9}});
    Image huge = imageOf(rgb);
    // A row this wide needs far more than the six bytes that bytesPerRow states, and must be
    // refused before memory is allocated for it.
    huge.width = std::int64_t{1} << 40;
    for (const Image* image : {&shortRows, &alphaOnly, &wrongCount, &noBytes, &oddBits, &huge}) {
        EXPECT_FALSE(drawImageIntoSRGB(*image));
    }
}

}  // namespace
}  // namespace kelm::platform
