/*
 * Checks the conversion of crops into sRGB against two references: colour arithmetic written out
 * here, and Little CMS. The arithmetic turns channel values into linear light, goes through XYZ
 * and encodes the result again; it is compared with the middle pixel of a flat crop that went
 * through the JPEG encoder and back. The comparison with Little CMS leaves JPEG out and looks at
 * each pixel of a table of colours, so it can ask for agreement within one step. Spaces that are
 * not RGB must be refused.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "base/failure.h"
#include "colour_spaces.h"
#include "grab/encode/colour_conversion.h"
#include "grab/encode/jpeg_encoder.h"
#include "test_images.h"

namespace kelm {
namespace {

using Matrix = std::array<std::array<double, 3>, 3>;
using Vector = std::array<double, 3>;

Vector times(const Matrix& m, const Vector& v) {
    Vector r{};
    for (int i = 0; i < 3; ++i) {
        r[i] = m[i][0] * v[0] + m[i][1] * v[1] + m[i][2] * v[2];
    }
    return r;
}

Matrix inverse(const Matrix& m) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Matrix r{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // Counting the indices round in a circle gives each cofactor its sign without a
            // separate factor, and taking rows from j and columns from i transposes on the way.
            // For i = 0, j = 1 this is (m[2][1] * m[0][2] - m[2][2] * m[0][1]) / det. The
            // determinant must not be zero.
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            r[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    }
    return r;
}

// Linear RGB to XYZ from the chromaticities of the primaries and the white point.
Matrix rgbToXYZ(const std::array<std::array<double, 2>, 3>& primaries, double wx, double wy) {
    Matrix p{};
    for (int c = 0; c < 3; ++c) {
        const double x = primaries[c][0], y = primaries[c][1];
        // A chromaticity fixes a colour only up to its brightness, so each column starts out with
        // Y = 1.
        p[0][c] = x / y;
        p[1][c] = 1.0;
        p[2][c] = (1.0 - x - y) / y;
    }
    // The brightness of each primary follows from the white point: these factors make equal full
    // amounts of red, green and blue add up to white with Y = 1.
    const Vector scale = times(inverse(p), {wx / wy, 1.0, (1.0 - wx - wy) / wy});
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            p[r][c] *= scale[c];
        }
    }
    return p;
}

double decodeSRGB(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double encodeSRGB(double v) {
    // A colour outside sRGB arrives here below 0 or above 1. It is cut to the nearest end, as an
    // 8-bit channel has to be.
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// The sRGB value of a Display P3 colour, from the published primaries (both D65).
Vector displayP3ToSRGB(const Vector& rgb) {
    const Matrix p3 = rgbToXYZ({{{0.680, 0.320}, {0.265, 0.690}, {0.150, 0.060}}}, 0.3127, 0.3290);
    const Matrix srgb = rgbToXYZ({{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}}}, 0.3127, 0.3290);
    Vector linear{};
    for (int c = 0; c < 3; ++c) {
        linear[c] = decodeSRGB(rgb[c] / 255.0);
    }
    // The inner product goes from P3 to XYZ, the outer one from XYZ to sRGB. Because the white
    // points are equal, no adaptation step is needed between them.
    Vector out = times(inverse(srgb), times(p3, linear));
    for (double& v : out) {
        v = 255.0 * encodeSRGB(v);
    }
    return out;
}

struct RGB {
    int r, g, b;
};

// A flat crop of one colour, encoded, decoded, and read back from the middle.
RGB throughEncoder(const RGB& colour, std::int64_t maxEdge, const platform::ColourSpaceRef& space) {
    test::TestImage image(64, 48, 8);
    image.paint([&](std::int64_t, std::int64_t, std::uint8_t* bgr) {
        bgr[0] = static_cast<std::uint8_t>(colour.b);
        bgr[1] = static_cast<std::uint8_t>(colour.g);
        bgr[2] = static_cast<std::uint8_t>(colour.r);
    });
    const test::Decoded jpeg =
        test::decode(encodeJPEG(image.view(), {0, 0, 64, 48}, maxEdge, 0.95, space));
    // The middle of a flat crop lies away from the borders, so what differs there is down to the
    // conversion and small JPEG rounding.
    const std::uint8_t* p = jpeg.at(jpeg.width / 2, jpeg.height / 2);
    return {p[2], p[1], p[0]};
}

TEST(ColourConversion, BringsDisplayP3ColoursToTheirSRGBValues) {
    const platform::ColourSpaceRef p3 = test::displayP3Space();
    const RGB colours[] = {{200, 120, 60}, {40, 160, 220}, {128, 128, 128}, {90, 200, 110}};
    for (const RGB& colour : colours) {
        const Vector expected =
            displayP3ToSRGB({double(colour.r), double(colour.g), double(colour.b)});
        // 0 keeps the 64x48 crop at its size and 20 scales it to 20x15, so the conversion is met
        // with and without downscaling.
        for (std::int64_t maxEdge : {0, 20}) {
            const RGB got = throughEncoder(colour, maxEdge, p3);
            const std::string what = "P3 " + std::to_string(colour.r) + "," +
                                     std::to_string(colour.g) + "," + std::to_string(colour.b) +
                                     " maxEdge " + std::to_string(maxEdge);
            EXPECT_NEAR(got.r, expected[0], 2.0) << what;
            EXPECT_NEAR(got.g, expected[1], 2.0) << what;
            EXPECT_NEAR(got.b, expected[2], 2.0) << what;
        }
    }
    // The conversion is far from the identity, so the check above has teeth.
    const Vector moved = displayP3ToSRGB({200, 120, 60});
    EXPECT_GT(moved[0] - 200.0, 10.0);
    EXPECT_LT(moved[2] - 60.0, -10.0);
}

TEST(ColourConversion, LeavesColoursOfAnSRGBProfileAsTheyAre) {
    const RGB colour{200, 120, 60};
    for (std::int64_t maxEdge : {0, 20}) {
        const RGB got = throughEncoder(colour, maxEdge, test::sRGBProfileSpace());
        // The yardstick is the same colour sent through the encoder in the built-in space, not the
        // input itself. Both sides then carry the same JPEG loss, and a tolerance of 1 is enough.
        const RGB plain = throughEncoder(colour, maxEdge, platform::ColourSpace::sRGB());
        EXPECT_NEAR(got.r, plain.r, 1);
        EXPECT_NEAR(got.g, plain.g, 1);
        EXPECT_NEAR(got.b, plain.b, 1);
    }
}

// The matrix-and-curves tables are a shortcut past Little CMS; they must land where it lands.
TEST(ColourConversion, AgreesWithLittleCMSOnEveryChannelValue) {
    test::TestImage colours(256, 40);
    colours.paint([](std::int64_t x, std::int64_t y, std::uint8_t* bgr) {
        // Ramps of each channel alone, of grey, and mixtures across the whole cube.
        const auto v = static_cast<std::uint8_t>(x);
        const auto w = static_cast<std::uint8_t>(y * 37 + x * 11);
        const auto u = static_cast<std::uint8_t>(y * 101 + x * 3);
        const std::uint8_t rows[5][3] = {{v, 0, 0}, {0, v, 0}, {0, 0, v}, {v, v, v}, {v, w, u}};
        // Rows 0 to 3 are the ramps, and rows 4 to 39 all use the last entry. Its second and third
        // channels step by 11 and 3 modulo 256, both odd, so each of these rows takes every
        // channel through all 256 values.
        std::copy_n(rows[std::min<std::int64_t>(y, 4)], 3, bgr);
    });
    for (const auto& space : {test::displayP3Space(), test::sRGBProfileSpace()}) {
        const auto fast = CropToSrgb::from(*space);
        const auto reference = CropToSrgb::throughLittleCMS(*space);
        ASSERT_TRUE(fast && reference);
        test::TestImage a(256, 40), b(256, 40), narrow(256, 40);
        fast->convert(colours.view(), a.at(0, 0), a.stride);
        reference->convert(colours.view(), b.at(0, 0), b.stride);
        // Rows too short for vector code take the plain path, which must agree as well.
        for (std::int64_t x = 0; x < 256; x += 4) {
            // Each strip is 4 pixels wide but keeps the stride of the full image, so it steps down
            // the same rows. 64 strips cover the width of 256.
            const Pixels strip{colours.at(x, 0), 4, 40, colours.stride};
            fast->convert(strip, narrow.at(x, 0), narrow.stride);
        }
        int worst = 0;
        for (std::int64_t y = 0; y < 40; ++y) {
            for (std::int64_t x = 0; x < 256; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // Only the three colour channels count; the fourth byte is left out of the
                    // comparison.
                    worst = std::max(worst, std::abs(a.at(x, y)[c] - b.at(x, y)[c]));
                    worst = std::max(worst, std::abs(narrow.at(x, y)[c] - b.at(x, y)[c]));
                }
            }
        }
        EXPECT_LE(worst, 1);
    }
}

TEST(ColourConversion, RefusesASpaceWhosePixelsAreNotRGB) {
    const test::TestImage image(16, 16);
    const std::vector<std::uint8_t> junk(200, 0x5A);
    // One input is a real profile with a single channel, the other 200 equal bytes that are no
    // profile. Both must end in the same failure text.
    for (const auto& space : {test::greyProfileSpace(), platform::ColourSpace::fromICC(junk)}) {
        try {
            encodeJPEG(image.view(), {0, 0, 16, 16}, 0, 0.9, space);
            ADD_FAILURE() << "encoded a crop in a space that is not RGB";
        } catch (const GrabFailure& failure) {
            EXPECT_EQ(failure.text(), "Could not make an image of the crop.");
        }
    }
}

}  // namespace
}  // namespace kelm
