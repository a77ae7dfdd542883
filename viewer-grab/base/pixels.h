#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kelm {

// A read-only view of 32-bit pixels in memory, bytes blue, green, red, alpha. Owns nothing.
struct Pixels {
    const std::uint8_t* base = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t stride = 0;  // bytes from one row to the next, at least 4 * width

    const std::uint8_t* pointer(std::int64_t x, std::int64_t y) const {
        return base + y * stride + 4 * x;
    }

    // Whether the layout is one that readers may assume: no negative size, and rows that hold
    // their pixels. Views made from a frame always are; readers assert it in debug builds.
    bool wellFormed() const { return width >= 0 && height >= 0 && stride >= 4 * width; }
};

struct Colour {
    std::int64_t b = 0;
    std::int64_t g = 0;
    std::int64_t r = 0;

    // The one colour test of the composition search: every channel within 3, alpha ignored.
    bool matches(const std::uint8_t* p) const {
        return within(p[0], b) && within(p[1], g) && within(p[2], r);
    }

    friend bool operator==(const Colour&, const Colour&) = default;

  private:
    static bool within(std::uint8_t value, std::int64_t channel) {
        const std::int64_t d = static_cast<std::int64_t>(value) - channel;
        return d >= -3 && d <= 3;
    }
};

// A rectangle in whole pixels of a frame, (0, 0) at its top-left pixel.
struct Rect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const Rect&, const Rect&) = default;
};

// A pixel position, such as the top-left pixel of a region image in full-frame coordinates.
struct Point {
    std::int64_t x = 0;
    std::int64_t y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// A size in whole pixels, as the composition search tries it.
struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

}  // namespace kelm

template <>
struct std::hash<kelm::Colour> {
    std::size_t operator()(const kelm::Colour& c) const noexcept {
        std::size_t h = std::hash<std::int64_t>{}(c.b);
        h = h * 1000003u ^ std::hash<std::int64_t>{}(c.g);
        h = h * 1000003u ^ std::hash<std::int64_t>{}(c.r);
        return h;
    }
};
