/*
 * Builds synthetic BGRA frames in memory and cuts views out of them. The painting methods clip
 * their rectangle to the image once and then write through set(), which clamps the channels and
 * gives alpha a value that depends on position. Noise and photo content depend on nothing but
 * their arguments and the pixels already there, so a frame can be made again from the same calls
 * in the same order.
 */
#include "test_image.h"

#include <algorithm>
#include <cmath>

namespace kelm::test {

namespace {

std::uint8_t clampByte(std::int64_t v) {
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

}  // namespace

// Everything starts as 0xEE and the fill covers just the pixels, so the row padding keeps that
// value. A width of 10 with 12 bytes of padding gives a stride of 52.
TestImage::TestImage(std::int64_t width, std::int64_t height, Colour fill, std::int64_t rowPadding)
    : width_(width),
      height_(height),
      stride_(4 * width + rowPadding),
      bytes_(static_cast<std::size_t>(stride_ * height), 0xEE) {
    // The parameter hides the method of the same name, hence `this->`.
    this->fill({0, 0, width, height}, fill);
}

// Coordinates are not checked: the caller stays inside the image. Channels outside 0 to 255 are
// clamped.
void TestImage::set(std::int64_t x, std::int64_t y, Colour colour) {
    std::uint8_t* p = bytes_.data() + y * stride_ + 4 * x;
    p[0] = clampByte(colour.b);
    p[1] = clampByte(colour.g);
    p[2] = clampByte(colour.r);
    // The cast wraps: x = 10, y = 20 gives 330, stored as 74.
    p[3] = static_cast<std::uint8_t>(x * 7 + y * 13);  // alpha must never matter
}

Colour TestImage::at(std::int64_t x, std::int64_t y) const {
    const std::uint8_t* p = bytes_.data() + y * stride_ + 4 * x;
    return {p[0], p[1], p[2]};
}

void TestImage::fill(const Rect& rect, Colour colour) {
    for (std::int64_t y = std::max<std::int64_t>(rect.y, 0);
         y < std::min(rect.y + rect.height, height_); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(rect.x, 0);
             x < std::min(rect.x + rect.width, width_); ++x) {
            set(x, y, colour);
        }
    }
}

void TestImage::addNoise(const Rect& rect, int amplitude, std::uint32_t seed) {
    // Clipped pixels draw no numbers, so the same seed gives a different pattern when the
    // rectangle is cut differently.
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> offset(-amplitude, amplitude);
    for (std::int64_t y = std::max<std::int64_t>(rect.y, 0);
         y < std::min(rect.y + rect.height, height_); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(rect.x, 0);
             x < std::min(rect.x + rect.width, width_); ++x) {
            const Colour c = at(x, y);
            set(x, y, {c.b + offset(random), c.g + offset(random), c.r + offset(random)});
        }
    }
}

void TestImage::paintPhoto(const Rect& rect, std::uint32_t seed) {
    // The seed shifts green, and red with it; blue is the same for each seed.
    const double phase = seed * 0.7;
    for (std::int64_t y = std::max<std::int64_t>(rect.y, 0);
         y < std::min(rect.y + rect.height, height_); ++y) {
        for (std::int64_t x = std::max<std::int64_t>(rect.x, 0);
             x < std::min(rect.x + rect.width, width_); ++x) {
            // Measured from the rectangle's own corner, so clipping cuts the picture without
            // shifting it.
            const double u = static_cast<double>(x - rect.x);
            const double v = static_cast<double>(y - rect.y);
            // Red stays at least 40 above green, so no pixel is near-grey.
            const auto g = static_cast<std::int64_t>(90 + 60 * std::sin(u / 41.0 + phase));
            // Green stays within 30 to 150. At its peak red would reach 290 and is cut to 255,
            // still 105 above green.
            const auto r = g + 40 + static_cast<std::int64_t>(50 * (1 + std::sin(v / 29.0)));
            const auto b = static_cast<std::int64_t>(120 + 100 * std::sin((u + v) / 53.0));
            set(x, y, {b, g, std::min<std::int64_t>(r, 255)});
        }
    }
}

// The view points into the image's own memory and keeps its stride, so it lasts no longer than the
// image. For {2, 10, 20, 20} in a 100x100 image it is 26x28 pixels with its origin at (0, 6).
RegionView regionAround(const TestImage& image, const Rect& rect) {
    const Pixels whole = image.pixels();
    const std::int64_t left = std::max<std::int64_t>(rect.x - 4, 0);
    const std::int64_t top = std::max<std::int64_t>(rect.y - 4, 0);
    const std::int64_t right = std::min(rect.x + rect.width + 4, whole.width);
    const std::int64_t bottom = std::min(rect.y + rect.height + 4, whole.height);
    return {{whole.pointer(left, top), right - left, bottom - top, whole.stride}, {left, top}};
}

}  // namespace kelm::test
