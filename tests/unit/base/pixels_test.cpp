/*
 * Checks how pixels are addressed, how far a colour may stray and still match, and how colours and
 * rectangles compare.
 */
#include "base/pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <unordered_map>

namespace kelm {
namespace {

TEST(Pixels, AddressesRowsByStride) {
    // Two rows, each 3 pixels of 4 bytes and 16 bytes of padding: a stride of 28, 56 bytes in all.
    std::array<std::uint8_t, 2 * (4 * 3 + 16)> bytes{};
    const Pixels pixels{bytes.data(), 3, 2, 4 * 3 + 16};
    EXPECT_EQ(pixels.pointer(0, 0), bytes.data());
    EXPECT_EQ(pixels.pointer(2, 0), bytes.data() + 8);
    // Row 1 starts 16 bytes past the end of row 0's pixels.
    EXPECT_EQ(pixels.pointer(0, 1), bytes.data() + 12 + 16);
}

TEST(Colour, MatchesEveryChannelWithinThreeAndIgnoresAlpha) {
    const Colour grey{40, 40, 40};
    struct Case {
        std::array<std::uint8_t, 4> pixel;
        bool matches;
    };
    // Around 40, the values 37 and 43 still match while 36 and 44 do not, and one channel out of
    // range is enough to fail.
    const Case cases[] = {
        {{40, 40, 40, 0}, true},  {{37, 37, 37, 255}, true}, {{43, 43, 43, 17}, true},
        {{37, 43, 40, 0}, true},  {{36, 40, 40, 0}, false},  {{44, 40, 40, 0}, false},
        {{40, 36, 40, 0}, false}, {{40, 44, 40, 0}, false},  {{40, 40, 36, 0}, false},
        {{40, 40, 44, 0}, false}, {{43, 43, 44, 0}, false},  {{0, 0, 0, 40}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(grey.matches(c.pixel.data()), c.matches)
            << int(c.pixel[0]) << "," << int(c.pixel[1]) << "," << int(c.pixel[2]);
    }
    // Near the ends of the byte range the cube is cut off, not wrapped around.
    const std::array<std::uint8_t, 4> white{255, 255, 255, 0};
    // In bytes, 253 + 3 would wrap to 0 and shut out 255, and 1 - 3 would wrap to 254 and let it
    // in.
    EXPECT_TRUE((Colour{253, 253, 253}.matches(white.data())));
    EXPECT_FALSE((Colour{1, 1, 1}.matches(white.data())));
}

TEST(Colour, EqualColoursShareACountingSlot) {
    std::unordered_map<Colour, int> counts;
    ++counts[Colour{38, 38, 38}];
    ++counts[Colour{38, 38, 38}];
    // Within the matching tolerance, yet a colour of its own here: equality is exact.
    ++counts[Colour{38, 38, 39}];
    EXPECT_EQ(counts.size(), 2u);
    EXPECT_EQ((counts[Colour{38, 38, 38}]), 2);
    EXPECT_EQ((Rect{1, 2, 3, 4}), (Rect{1, 2, 3, 4}));
    EXPECT_NE((Rect{1, 2, 3, 4}), (Rect{1, 2, 4, 3}));
}

}  // namespace
}  // namespace kelm
