/*
 * Checks encodeJPEG from the outside: the size it chooses, the crops it refuses, the pixels it
 * reads, how close the picture stays and how it behaves under several threads. Accepted pictures
 * are judged either by decoding them again or by comparing the bytes of two encodes that must not
 * differ. A small table of settings sends some tests through the plain, the downscaled and the
 * colour converted way. Refusals are compared by the text of the failure.
 */
#include "grab/encode/jpeg_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "base/failure.h"
#include "colour_spaces.h"
#include "test_images.h"

namespace kelm {
namespace {

using test::decode;
using test::Decoded;
using test::TestImage;

// Turns the outcome into a text, so that one comparison covers both a wrong message and a crop
// that was accepted by mistake. An exception of another type is not caught and fails the test.
std::string failureText(const Pixels& pixels, const Rect& rect, std::int64_t maxEdge) {
    try {
        encodeJPEG(pixels, rect, maxEdge, 0.9);
    } catch (const GrabFailure& failure) {
        EXPECT_EQ(failure.kind(), GrabFailure::Kind::other);
        return failure.text();
    }
    return "no failure";
}

TEST(EncodeJPEG, ScalesTheLongerEdgeDownToMaxEdgeAndNeverUp) {
    struct Case {
        std::int64_t width, height, maxEdge;
        int expectedWidth, expectedHeight;
    };
    // A limit of zero or less means no limit, and one at or above the longer edge leaves the size
    // alone. The extreme 64-bit limits must behave the same way, without overflow in the scaling.
    const Case cases[] = {
        {3000, 1000, 1600, 1600, 533},  // 533.33 rounds down
        {1, 4000, 100, 1, 100},         // the width rounds to 0 and is raised to 1
        {1000, 3000, 1600, 533, 1600},
        {640, 359, 320, 320, 180},  // 179.5 rounds away from zero
        {300, 200, 0, 300, 200},
        {300, 200, -5, 300, 200},
        {300, 200, 300, 300, 200},
        {300, 200, 301, 300, 200},
        {300, 200, std::numeric_limits<std::int64_t>::max(), 300, 200},
        {300, 200, std::numeric_limits<std::int64_t>::min(), 300, 200},
    };
    for (const Case& c : cases) {
        const TestImage image = test::photoLike(c.width, c.height);
        const Decoded jpeg =
            decode(encodeJPEG(image.view(), {0, 0, c.width, c.height}, c.maxEdge, 0.9));
        EXPECT_EQ(jpeg.width, c.expectedWidth) << c.width << "x" << c.height << " at " << c.maxEdge;
        EXPECT_EQ(jpeg.height, c.expectedHeight)
            << c.width << "x" << c.height << " at " << c.maxEdge;
    }
}

TEST(EncodeJPEG, RefusesACropThatIsEmptyOrOutsideThePixels) {
    const TestImage image(40, 30);
    // In a 40x30 image, x = 31 with a width of 10 ends at 41, one past the edge. With the largest
    // x, x + width does not fit into 64 bits, so the right edge cannot be tested with a plain sum.
    const Rect rects[] = {
        {0, 0, 0, 10},
        {0, 0, 10, 0},
        {0, 0, -4, 10},
        {5, 5, 10, -1},
        {-1, 0, 10, 10},
        {0, -1, 10, 10},
        {31, 0, 10, 10},
        {0, 21, 10, 10},
        {0, 0, 41, 30},
        {std::numeric_limits<std::int64_t>::max(), 0, 10, 10},
        {0, 0, std::numeric_limits<std::int64_t>::max(), 10},
    };
    for (const Rect& rect : rects) {
        EXPECT_EQ(failureText(image.view(), rect, 1600), "Could not make an image of the crop.")
            << rect.x << "," << rect.y << " " << rect.width << "x" << rect.height;
    }
    // Pixels without any rows cannot hold even a 1x1 crop.
    EXPECT_EQ(failureText(Pixels{}, {0, 0, 1, 1}, 0), "Could not make an image of the crop.");
}

TEST(EncodeJPEG, RefusesAnImageLargerThanAJPEGCanHold) {
    // The encoder's limit is 65500 pixels a side. The crop itself is valid here, so the failure
    // text is the one for encoding and not the one for the crop.
    const TestImage wide(65501, 1);
    EXPECT_EQ(failureText(wide.view(), {0, 0, 65501, 1}, 0), "Could not encode the JPEG.");
    // Scaled down, the same crop fits.
    EXPECT_EQ(decode(encodeJPEG(wide.view(), {0, 0, 65501, 1}, 65500, 0.9)).width, 65500);
}

// Every way through the encoder: straight from the rows, downscaled, colour converted.
struct Path {
    const char* name;
    std::int64_t maxEdge;
    bool displayP3;
};
// 50 is below the longer edge of the crops used with this table, 90 and 81, so the second path
// does scale.
const Path kPaths[] = {{"as is", 0, false}, {"downscaled", 50, false}, {"converted", 0, true}};

platform::ColourSpaceRef spaceFor(const Path& path) {
    return path.displayP3 ? test::displayP3Space() : platform::ColourSpace::sRGB();
}

TEST(EncodeJPEG, IgnoresTheFourthByte) {
    TestImage opaque = test::photoLike(96, 64);
    // The copy is made before the fourth bytes are written, and the loop touches nothing else, so
    // the two images differ in that byte alone.
    TestImage noisy = opaque;
    for (std::int64_t y = 0; y < opaque.height; ++y) {
        for (std::int64_t x = 0; x < opaque.width; ++x) {
            opaque.at(x, y)[3] = 255;
            noisy.at(x, y)[3] = static_cast<std::uint8_t>(x * 31 + y * 17);
        }
    }
    for (const Path& path : kPaths) {
        EXPECT_EQ(encodeJPEG(opaque.view(), {3, 2, 90, 60}, path.maxEdge, 0.9, spaceFor(path)),
                  encodeJPEG(noisy.view(), {3, 2, 90, 60}, path.maxEdge, 0.9, spaceFor(path)))
            << path.name;
    }
}

TEST(EncodeJPEG, ReadsOnlyTheCropOfRowsThatCarryPadding) {
    const TestImage padded = test::photoLike(101, 77, 36);
    const TestImage packed = padded.packed();
    // The crop starts at an odd column and row and ends short of the image's edges, so a wrong
    // offset or stride would bring in other pixels and change the bytes.
    const Rect rect{7, 5, 81, 63};
    for (const Path& path : kPaths) {
        EXPECT_EQ(encodeJPEG(padded.view(), rect, path.maxEdge, 0.9, spaceFor(path)),
                  encodeJPEG(packed.view(), rect, path.maxEdge, 0.9, spaceFor(path)))
            << path.name;
    }
    // And what it reads is the crop: the same pixels moved to the origin give the same JPEG.
    TestImage moved(81, 63);
    moved.paint([&](std::int64_t x, std::int64_t y, std::uint8_t* bgr) {
        std::copy_n(packed.view().pointer(x + rect.x, y + rect.y), 4, bgr);
    });
    EXPECT_EQ(encodeJPEG(moved.view(), {0, 0, 81, 63}, 0, 0.9),
              encodeJPEG(padded.view(), rect, 0, 0.9));
}

TEST(EncodeJPEG, KeepsAPhotoLikeCropFaithfulAtQuality09) {
    const TestImage image = test::photoLike(480, 320, 12);
    const Rect rect{16, 8, 400, 300};
    // This is a view into the image, not a copy: the pointer moves to the corner of the crop and
    // the stride stays that of the full rows.
    const Pixels crop{image.view().pointer(rect.x, rect.y), rect.width, rect.height, image.stride};
    const double db = test::psnr(crop, decode(encodeJPEG(image.view(), rect, 0, 0.9)));
    // With a peak of 255, 38 dB is a root mean square error of about 3.2 steps.
    EXPECT_GE(db, 38.0);
}

TEST(EncodeJPEG, AveragesAFineCheckerboardToAnEvenGreyWhenScalingDown) {
    TestImage board(480, 240);
    board.paint([](std::int64_t x, std::int64_t y, std::uint8_t* bgr) {
        std::fill_n(bgr, 3, (x + y) % 2 == 0 ? 255 : 0);
    });
    // Going from 480 to 200 puts 2.4 source pixels on each output pixel. Picking single pixels
    // would leave black and white patterns; averaging all that are covered gives an even grey near
    // 127.5, the mean of 0 and 255.
    const Decoded jpeg = decode(encodeJPEG(board.view(), {0, 0, 480, 240}, 200, 0.9));
    ASSERT_EQ(jpeg.width, 200);
    ASSERT_EQ(jpeg.height, 100);
    double sum = 0.0;
    for (std::size_t i = 0; i < jpeg.bgra.size(); i += 4) {
        sum += jpeg.bgra[i] + jpeg.bgra[i + 1] + jpeg.bgra[i + 2];
    }
    const double mean = sum / (3.0 * jpeg.width * jpeg.height);
    EXPECT_NEAR(mean, 127.5, 3.0);
    int worst = 0;
    for (std::size_t i = 0; i < jpeg.bgra.size(); ++i) {
        // Every fourth byte is not a colour and would spoil the worst difference, so it is
        // skipped, as in the sum above.
        if (i % 4 != 3) {
            worst = std::max(worst, static_cast<int>(std::lround(std::fabs(jpeg.bgra[i] - mean))));
        }
    }
    EXPECT_LE(worst, 6);
}

TEST(EncodeJPEG, MapsQualityOntoTheEncoderScaleAndClampsIt) {
    EXPECT_EQ(jpegQuality(0.9), 90);
    EXPECT_EQ(jpegQuality(0.85), 85);
    EXPECT_EQ(jpegQuality(1.0), 100);
    EXPECT_EQ(jpegQuality(0.0), 1);
    // Every ordered comparison with NaN is false, and turning NaN into an integer is undefined in
    // C++, so it needs a defined result of its own: the lowest quality.
    EXPECT_EQ(jpegQuality(std::nan("")), 1);

    const TestImage image = test::photoLike(120, 80);
    const auto encode = [&](double quality) {
        return encodeJPEG(image.view(), {0, 0, 120, 80}, 0, quality);
    };
    EXPECT_EQ(encode(-2.0), encode(0.0));
    EXPECT_EQ(encode(7.5), encode(1.0));
    EXPECT_EQ(encode(std::numeric_limits<double>::infinity()), encode(1.0));
    // A smaller file at lower quality shows that the value does reach the encoder.
    EXPECT_LT(encode(0.3).size(), encode(0.9).size());
}

// Grabs overlap: encodes run on several threads at once and share the colour conversions.
TEST(EncodeJPEG, GivesEveryThreadTheSameBytesWhenManyEncodeAtOnce) {
    const TestImage image = test::photoLike(160, 120);
    const auto p3 = test::displayP3Space();
    // The yardstick is encoded before any other thread starts.
    const std::vector<std::uint8_t> alone =
        encodeJPEG(image.view(), {0, 0, 160, 120}, 100, 0.9, p3);
    // The vector gets its full size before the threads start. Each thread writes only its own
    // element, so no lock is needed.
    std::vector<std::vector<std::uint8_t>> results(6);
    std::vector<std::thread> threads;
    for (auto& result : results) {
        // Here result is itself a reference, so the capture leads to the element in the vector and
        // stays valid after this turn of the loop.
        threads.emplace_back([&] {
            // A fresh copy of the profile each time, as each frame brings its own.
            const auto space = platform::ColourSpace::fromICC(p3->iccProfile());
            for (int i = 0; i < 5; ++i) {
                result = encodeJPEG(image.view(), {0, 0, 160, 120}, 100, 0.9, space);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& result : results) {
        // Each element holds the last of its thread's five encodes. It may be read only now, after
        // the joins.
        EXPECT_EQ(result, alone);
    }
}

}  // namespace
}  // namespace kelm
