/*
 * Tests the filter weights and the kernels behind downscale(). The FilterBank tests look at the
 * weights alone: their range, their sum, their padding and the sharing of banks between threads.
 * The Downscale tests then resize painted images and judge the pixels, and the last one compares
 * each vector kernel set with the portable one. A flat colour can only stay exact if the weights
 * add up as the first test demands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "grab/encode/downscale.h"
#include "grab/encode/resample_filter.h"
#include "grab/encode/resample_kernels.h"
#include "test_images.h"

namespace kelm {
namespace {

TEST(FilterBank, WeighsEveryOutputWithWholeUnitInsideTheInput) {
    const std::pair<std::int64_t, std::int64_t> sizes[] = {
        {3840, 1600}, {2160, 900}, {1000, 999}, {4000, 100}, {4000, 1}, {7, 7}, {1, 1}, {5, 3}};
    for (const auto& [in, out] : sizes) {
        const FilterBank bank(in, out);
        ASSERT_EQ(bank.outSize(), out);
        for (std::int64_t i = 0; i < out; ++i) {
            const std::int16_t* w = bank.weights(i);
            EXPECT_GE(bank.first(i), 0);
            EXPECT_LE(bank.first(i) + bank.taps(i), in);
            // The sum is taken in int, the type of the initial 0, and must hit the unit exactly,
            // so that an even input keeps its value.
            EXPECT_EQ(std::accumulate(w, w + bank.taps(i), 0), 1 << FilterBank::kWeightBits)
                << in << " to " << out << " output " << i;
            // Entries past taps() must be zero, so that code multiplying the whole padded run adds
            // nothing from them.
            EXPECT_TRUE(std::all_of(w + bank.taps(i), w + bank.paddedTaps(),
                                    [](std::int16_t v) { return v == 0; }));
        }
    }
}

TEST(FilterBank, SpreadsRoundingOverTheManyTinyWeightsOfAHugeReduction) {
    // 20000 samples into 2: a few thousand weights of about one 16384th each. None may take
    // up the rounding of the others, or one sample would stand out in the result.
    const FilterBank bank(20000, 2);
    for (std::int64_t i = 0; i < 2; ++i) {
        const std::int16_t* w = bank.weights(i);
        // A remainder put on one weight could push it far past 3, though the sum would still be
        // right and the first test would pass.
        EXPECT_TRUE(
            std::all_of(w, w + bank.taps(i), [](std::int16_t v) { return v >= -1 && v <= 3; }));
    }
}

TEST(FilterBank, SharedBanksAreTheBanksOfTheirOwnGeometry) {
    const auto bank = FilterBank::shared(1920, 1600);
    // Compares the pointers, so an equal bank built a second time would fail here.
    EXPECT_EQ(FilterBank::shared(1920, 1600), bank) << "built once";
    // Many threads and more geometries than are kept: each gets the bank it asked for.
    const std::pair<std::int64_t, std::int64_t> sizes[] = {{1920, 1600}, {1600, 1920}, {1080, 900},
                                                           {900, 1080},  {3840, 1600}, {2160, 900}};
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Each thread starts one entry further on, so in the same round the four ask for
                // different geometries: in round 5 thread 0 takes entry 5 and thread 1 wraps to
                // entry 0.
                const auto& [in, out] = sizes[static_cast<std::size_t>(round + t) % 6];
                const auto got = FilterBank::shared(in, out);
                if (got->inSize() != in || got->outSize() != out) {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // After all that traffic the shared bank must still match one built directly, in positions and
    // in weights, padding included.
    const FilterBank fresh(1080, 900);
    const auto shared = FilterBank::shared(1080, 900);
    for (std::int64_t i = 0; i < 900; ++i) {
        ASSERT_EQ(shared->first(i), fresh.first(i));
        ASSERT_TRUE(std::equal(fresh.weights(i), fresh.weights(i) + fresh.paddedTaps(),
                               shared->weights(i)));
    }
}

TEST(Downscale, KeepsAFlatColourExact) {
    // The 20 bytes of padding per row hold junk, so a kernel reading past a row's end would
    // disturb the flat result.
    test::TestImage image(333, 211, 20);
    image.paint([](std::int64_t, std::int64_t, std::uint8_t* bgr) {
        bgr[0] = 17;
        bgr[1] = 140;
        bgr[2] = 251;
    });
    const OwnedPixels small = downscale(image.view(), 100, 37);
    for (std::int64_t y = 0; y < small.height(); ++y) {
        for (std::int64_t x = 0; x < small.width(); ++x) {
            const std::uint8_t* p = small.view().pointer(x, y);
            ASSERT_EQ(p[0], 17);
            ASSERT_EQ(p[1], 140);
            ASSERT_EQ(p[2], 251);
        }
    }
}

TEST(Downscale, OvershootsAHardEdgeOnlyALittle) {
    test::TestImage image(300, 10);
    image.paint([](std::int64_t x, std::int64_t, std::uint8_t* bgr) {
        // The scale is 300 / 125 = 2.4 and 151 / 2.4 is about 62.9, so the edge falls inside an
        // output pixel and not between two.
        std::fill_n(bgr, 3, x < 151 ? 64 : 192);
    });
    const OwnedPixels small = downscale(image.view(), 125, 10);
    int lowest = 255, highest = 0;
    for (std::int64_t x = 0; x < small.width(); ++x) {
        lowest = std::min<int>(lowest, small.view().pointer(x, 5)[1]);
        highest = std::max<int>(highest, small.view().pointer(x, 5)[1]);
    }
    // Catmull-Rom's lobes give about 4% of the step; Lanczos would give twice that.
    EXPECT_GE(lowest, 64 - 8);
    // The step is 192 - 64 = 128, so 4% is about 5 and twice that about 10; a margin of 8 passes
    // the first and catches the second.
    EXPECT_LE(highest, 192 + 8);
    EXPECT_LT(lowest, 64);  // sharp, not a blur
}

// The vector kernels exist for speed only: they must agree with the portable ones to the bit,
// on sizes that leave ragged ends and on rows with padding.
TEST(Downscale, VectorKernelsMatchThePortableOnesExactly) {
    const std::vector<const resample::Kernels*> vector = resample::vectorKernels();
    if (vector.empty()) {
        GTEST_SKIP() << "no vector kernels on this processor";
    }
    struct Case {
        std::int64_t width, height, toWidth, toHeight;
    };
    const Case cases[] = {{384, 216, 160, 90}, {203, 97, 77, 41},  {64, 64, 64, 31},
                          {97, 3, 13, 1},      {1, 400, 1, 10},    {250, 1, 3, 1},
                          {45, 45, 44, 44},    {300, 300, 7, 299}, {322, 40, 101, 13}};
    for (const Case& c : cases) {
        test::TestImage image(c.width, c.height, 12);
        // Extremes next to each other drive every intermediate to its limits.
        image.paint([](std::int64_t x, std::int64_t y, std::uint8_t* bgr) {
            // Along row 0 the remainders run 0, 2, 4, 1, 3, so blue reads 0, 255, 255, 0, 255 and
            // repeats, while red is its opposite.
            const auto v = static_cast<std::uint8_t>(((x * 7 + y * 13) % 5) < 2 ? 0 : 255);
            bgr[0] = v;
            bgr[1] = static_cast<std::uint8_t>(x * 31 + y * 7);
            bgr[2] = static_cast<std::uint8_t>(255 - v);
        });
        const OwnedPixels plain =
            downscale(image.view(), c.toWidth, c.toHeight, resample::portableKernels());
        for (std::size_t set = 0; set < vector.size(); ++set) {
            const OwnedPixels fast = downscale(image.view(), c.toWidth, c.toHeight, *vector[set]);
            for (std::int64_t y = 0; y < c.toHeight; ++y) {
                ASSERT_EQ(std::memcmp(fast.view().pointer(0, y), plain.view().pointer(0, y),
                                      static_cast<std::size_t>(c.toWidth * 4)),
                          0)
                    << "kernel set " << set << ", " << c.width << "x" << c.height << " to "
                    << c.toWidth << "x" << c.toHeight << ", row " << y;
            }
        }
    }
}

}  // namespace
}  // namespace kelm
