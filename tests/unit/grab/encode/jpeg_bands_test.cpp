// A large image is encoded in bands on several threads and joined with restart markers; the
// joined file must be a standard JPEG holding exactly the picture of a one-band encode.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "colour_spaces.h"
#include "grab/encode/downscale.h"
#include "grab/encode/helper_threads.h"
#include "grab/encode/jpeg_encoder.h"
#include "grab/encode/jpeg_join.h"
#include "test_images.h"

namespace kelm {
namespace {

using test::decode;
using test::TestImage;
using test::turboJPEG;

// What makes a band border easy to get wrong: per-pixel noise, hard edges that cross the
// borders, flat areas beside busy ones.
TestImage busyPicture(std::int64_t width, std::int64_t height, std::int64_t padding = 0) {
    TestImage image(width, height, padding);
    image.paint([](std::int64_t x, std::int64_t y, std::uint8_t* bgr) {
        // Two large odd multipliers mix the coordinates into noise. It depends on nothing but x
        // and y, so each call with the same size paints the same picture and separate encodes can
        // be compared.
        const auto noise = static_cast<std::uint32_t>((x * 73856093) ^ (y * 19349663)) >> 7;
        const bool stripe = ((x + 2 * y) / 9) % 2 == 0;
        const bool block = (x / 40 + y / 23) % 3 == 0;
        bgr[0] = static_cast<std::uint8_t>(stripe ? 220 : 30 + noise % 50);
        bgr[1] = static_cast<std::uint8_t>(block ? 128 : (x * 3 + noise % 90) & 0xFF);
        bgr[2] = static_cast<std::uint8_t>((y * 5 + (noise >> 8) % 70) & 0xFF);
    });
    return image;
}

bool hasRestartInterval(const std::vector<std::uint8_t>& jpeg) {
    for (std::size_t i = 0; i + 1 < jpeg.size(); ++i) {
        // FF DD is the JPEG marker that defines a restart interval. Inside the coded picture data
        // an FF is followed by 00 or by a restart marker D0 to D7, so the pair cannot turn up
        // there by chance.
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDD) {
            return true;
        }
    }
    return false;
}

TEST(JpegBands, OneBandHoldsTheBytesTurboJPEGWritesForTheSameRows) {
    const TestImage image = busyPicture(1203, 677, 12);
    const Rect whole{0, 0, 1203, 677};
    for (const int quality : {90, 97}) {  // both transforms
        SCOPED_TRACE(quality);
        EXPECT_EQ(encodeJPEGInBands(image.view(), whole, 0, quality / 100.0,
                                    platform::ColourSpace::sRGB(), 1),
                  turboJPEG(image.view(), quality));
        // 1203x677 with a longest edge of 500 gives a height of 677 * 500 / 1203 = 281.4, so 281.
        // The expected bytes need exactly the size the encoder picks for itself.
        const OwnedPixels scaled = downscale(image.view(), 500, 281);
        EXPECT_EQ(encodeJPEGInBands(image.view(), whole, 500, quality / 100.0,
                                    platform::ColourSpace::sRGB(), 1),
                  turboJPEG(scaled.view(), quality));
    }
}

TEST(JpegBands, ManyBandsDecodeToExactlyThePixelsOfOne) {
    struct Case {
        const char* what;
        Rect crop;
        std::int64_t maxEdge;
        bool displayP3;
    };
    const TestImage image = busyPicture(1280, 740, 20);
    const Case cases[] = {
        {"sRGB at its own size, read in place", {3, 5, 1203, 677}, 0, false},
        {"scaled down", {0, 0, 1280, 740}, 600, false},
        {"scaled to a height that is no whole block row", {7, 2, 1271, 731}, 1000, false},
        {"converted into sRGB at its own size", {0, 0, 640, 401}, 0, true},
        {"scaled and converted", {0, 0, 1280, 740}, 777, true},
        {"one block row high", {0, 0, 1280, 20}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto space = c.displayP3 ? test::displayP3Space() : platform::ColourSpace::sRGB();
        const std::vector<std::uint8_t> oneBand =
            encodeJPEGInBands(image.view(), c.crop, c.maxEdge, 0.9, space, 1);
        // Pixels are compared, not bytes: the banded file carries restart markers that the single
        // band lacks, so the files differ even when the pictures are equal.
        const test::Decoded expected = decode(oneBand);
        // 1000 asks for more bands than any of these pictures has pixel rows, so the encoder must
        // make do with fewer and still give the same picture.
        for (const std::size_t bands : {2, 3, 4, 7, 1000}) {
            SCOPED_TRACE(bands);
            const std::vector<std::uint8_t> banded =
                encodeJPEGInBands(image.view(), c.crop, c.maxEdge, 0.9, space, bands);
            const test::Decoded got = decode(banded);
            ASSERT_EQ(got.width, expected.width);
            ASSERT_EQ(got.height, expected.height);
            EXPECT_TRUE(got.bgra == expected.bgra);
            // A block row is 16 pixel rows high and cannot be split, so a restart interval is
            // expected only above that height.
            EXPECT_EQ(hasRestartInterval(banded), expected.height > 16);
        }
    }
}

TEST(JpegBands, TheAutomaticSplitGivesTheSamePicture) {
    const TestImage image = busyPicture(1920, 1080);
    const Rect whole{0, 0, 1920, 1080};
    // 0 encodes at 1920x1080 and 1600 scales to 1600x900. The call without a band count chooses
    // its own split, and the single band is the yardstick.
    for (const std::int64_t maxEdge : {0, 1600}) {
        const auto oneBand =
            encodeJPEGInBands(image.view(), whole, maxEdge, 0.9, platform::ColourSpace::sRGB(), 1);
        EXPECT_TRUE(decode(encodeJPEG(image.view(), whole, maxEdge, 0.9)).bgra ==
                    decode(oneBand).bgra);
    }
}

JpegBytes band(const TestImage& image, std::int64_t top, std::int64_t rows) {
    // Encodes some rows of the image as a JPEG of their own. The encoder asks for rows counted
    // from the start of the band, so top is added to reach the right row of the image.
    auto bytes = encodeStrip(image.width, rows, 90, [&](std::int64_t first, std::int64_t n) {
        // The encoder reads the pointer list after the lambda has returned, so the list must
        // outlive the call. Each thread keeps its own, which the next call on that thread
        // overwrites.
        static thread_local std::vector<const std::uint8_t*> pointers;
        pointers.clear();
        for (std::int64_t i = 0; i < n; ++i) {
            pointers.push_back(image.view().pointer(0, top + first + i));
        }
        return pointers.data();
    });
    EXPECT_TRUE(bytes.has_value());
    return bytes ? std::move(*bytes) : JpegBytes{};
}

TEST(JpegBands, AJoinRefusesWhatItCannotJoinFaithfully) {
    const TestImage image = busyPicture(64, 40);
    std::vector<JpegBytes> bands;
    // 32 rows are two whole block rows, and the remaining 8 make the last band, which may end
    // short of a full one.
    bands.push_back(band(image, 0, 32));
    bands.push_back(band(image, 32, 8));
    // This join must succeed first; it shows that the bands are good, so the refusals below come
    // from the arguments that were changed.
    ASSERT_TRUE(joinStrips(bands, 64, 40, 32).has_value());

    EXPECT_FALSE(joinStrips({}, 64, 40, 32).has_value()) << "no band";
    EXPECT_FALSE(joinStrips(bands, 64, 40, 24).has_value()) << "bands not whole block rows";
    // A JPEG stores its height in 16 bits, so 65535 is the most it can state.
    EXPECT_FALSE(joinStrips(bands, 64, 70000, 32).has_value()) << "taller than a JPEG";
    // The restart interval is a 16-bit count of blocks 16 pixels square. A width of 40000 has 2500
    // of them in a row, and 1280 rows make 80 block rows, so the interval would be 200000.
    EXPECT_FALSE(joinStrips(bands, 40000, 40, 32 * 40).has_value()) << "interval too long";
}

TEST(HelperThreads, RunEveryPartOnceWhileJobsOverlap) {
    constexpr std::size_t kParts = 37;
    std::vector<std::thread> callers;
    std::vector<std::vector<std::atomic<int>>> runs(4);
    for (auto& counts : runs) {
        // Atomics can be neither copied nor moved, so each inner vector is built at its full
        // length and handed over whole.
        counts = std::vector<std::atomic<int>>(kParts);
    }
    for (auto& counts : runs) {
        // The threads hold references into runs, so it must not change size until they have been
        // joined.
        callers.emplace_back([&counts] {
            for (int job = 0; job < 25; ++job) {
                runInParts(kParts, [&](std::size_t part) { ++counts[part]; });
            }
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    for (const auto& counts : runs) {
        for (const auto& count : counts) {
            // 25 jobs ran each part once. A part that was skipped, run twice or mixed up with
            // another caller's job would change this number.
            EXPECT_EQ(count.load(), 25);
        }
    }
}

TEST(HelperThreads, PassOnTheFirstFailureOnceEveryPartHasRun) {
    std::atomic<int> ran{0};
    EXPECT_THROW(runInParts(20,
                            [&](std::size_t part) {
                                ++ran;
                                // Parts 1, 6, 11 and 16 throw, but a call can pass on only one
                                // exception. The count of 20 below shows that the other parts
                                // still run and that the call waits for them.
                                if (part % 5 == 1) {
                                    throw std::runtime_error("part " + std::to_string(part));
                                }
                            }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 20);
}

}  // namespace
}  // namespace kelm
