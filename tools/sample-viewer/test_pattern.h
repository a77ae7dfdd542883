#pragma once

// The sample viewer's picture, shared with the tests that check captured pixels against it.
// Integer arithmetic only, so every program that includes this computes the same bytes.

#include <algorithm>
#include <cstdint>

namespace kelm::sample {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;

    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// The viewer's pasteboard around the composition.
inline constexpr Rgb kPasteboard{35, 35, 35};

// Flat colours of the extra windows, chosen far from the pasteboard and from each other.
inline constexpr Rgb kPaletteColour{70, 110, 160};
inline constexpr Rgb kSmallColour{170, 60, 60};
inline constexpr Rgb kMenuColour{225, 225, 210};

// The translucent corner of a viewer painted with alpha: this colour, already multiplied by
// kGlassAlpha (200, 120, 40 at half coverage), so over black it shows exactly as it is.
inline constexpr Rgb kGlass{100, 60, 20};
inline constexpr std::uint8_t kGlassAlpha = 128;
inline constexpr int kGlassSize = 48;

namespace detail {

inline std::int64_t clampChannel(std::int64_t v) {
    return std::clamp<std::int64_t>(v, 0, 255);
}

inline bool nearPasteboard(std::int64_t r, std::int64_t g, std::int64_t b) {
    auto near = [](std::int64_t c, std::int64_t p) { return c >= p - 6 && c <= p + 6; };
    return near(r, kPasteboard.r) && near(g, kPasteboard.g) && near(b, kPasteboard.b);
}

}  // namespace detail

// The composition's pixel at (x, y) of a w x h composition: smooth colour gradients, a soft
// disc, a grey panel of its own, and fine texture everywhere, like a photograph and unlike a flat
// fill. No pixel comes within 6 per channel of the pasteboard, so the composition's edge is sharp.
inline Rgb patternPixel(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    using detail::clampChannel;
    const std::int64_t wd = std::max<std::int64_t>(w - 1, 1);
    const std::int64_t hd = std::max<std::int64_t>(h - 1, 1);

    std::int64_t r = 40 + 180 * x / wd;
    std::int64_t g = 55 + 160 * y / hd;
    std::int64_t b = 215 - 150 * (x + y) / (wd + hd);

    // A soft disc left of centre, brightening towards its middle.
    const std::int64_t cx = w / 3;
    const std::int64_t cy = h / 2;
    const std::int64_t radius = std::max<std::int64_t>(std::min(w, h) / 4, 1);
    const std::int64_t d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
    if (d2 < radius * radius) {
        const std::int64_t lift = 70 * (radius * radius - d2) / (radius * radius);
        r += lift;
        g += lift / 2;
    }

    // A neutral grey panel with its own vertical gradient.
    if (x >= w * 5 / 8 && x < w * 7 / 8 && y >= h / 8 && y < h * 3 / 8) {
        const std::int64_t v = 95 + 80 * (y - h / 8) / std::max<std::int64_t>(h / 4, 1);
        r = g = b = v;
    }

    // Fine detail: a texture that changes from one pixel to the next.
    const std::int64_t t = (x * 7 + y * 13 + ((x * y) >> 3)) % 11;
    r += t - 5;
    g += ((x * 5 + y * y) & 7) - 3;
    b += ((x ^ y) & 7) - 3;

    r = clampChannel(r);
    g = clampChannel(g);
    b = clampChannel(b);
    if (detail::nearPasteboard(r, g, b)) {
        r += 40;
    }
    return {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g),
            static_cast<std::uint8_t>(b)};
}

}  // namespace kelm::sample
