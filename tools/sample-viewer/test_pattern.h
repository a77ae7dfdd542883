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

// The colours of the "paint" command, in turn: far from the pasteboard, the pattern and each
// other, so that a paint left out of a frame shows.
inline constexpr Rgb kPaints[] = {{250, 20, 20}, {20, 230, 40}, {30, 40, 240}, {240, 220, 10}};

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

// Which picture the composition shows.
enum class Pattern {
    gradients,  // patternPixel: smooth, cheap to encode
    photo,      // photoPixel: what a camera or a render leaves, costly to encode
};

namespace detail {

inline std::uint32_t mix(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    v ^= v >> 16;
    return v;
}

}  // namespace detail

// The gradients with what makes a photograph expensive to encode: grain on every pixel,
// mottled detail a few pixels across, tiles with hard edges and thin dark strokes. No pixel
// comes within 6 per channel of the pasteboard.
inline Rgb photoPixel(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h) {
    using detail::clampChannel;
    using detail::mix;
    const Rgb base = patternPixel(x, y, w, h);
    const auto ux = static_cast<std::uint32_t>(x);
    const auto uy = static_cast<std::uint32_t>(y);
    const std::uint32_t grain = mix(ux * 2654435761U ^ uy * 40503U);
    const std::uint32_t mottle = mix((ux / 5) * 73856093U ^ (uy / 5) * 19349663U);
    static constexpr std::int64_t kTileShift[4][3] = {
        {0, 0, 0}, {45, -20, -35}, {-40, 30, 10}, {20, 35, -45}};
    const auto& tile = kTileShift[(x / 97 + (y / 61) * 3) % 4];
    const bool stroke = (y % 29 < 2 && (x / 7) % 3 != 0) || (x % 53 == 0);
    std::int64_t rgb[3] = {base.r, base.g, base.b};
    for (int c = 0; c < 3; ++c) {
        const auto g = static_cast<std::int64_t>((grain >> (8 * c)) & 31) - 16;
        const auto m = static_cast<std::int64_t>((mottle >> (8 * c)) & 63) - 32;
        rgb[c] = stroke ? 12 + (g & 7) : clampChannel(rgb[c] + tile[c] + m + g);
    }
    if (detail::nearPasteboard(rgb[0], rgb[1], rgb[2])) {
        rgb[0] += 40;
    }
    return {static_cast<std::uint8_t>(rgb[0]), static_cast<std::uint8_t>(rgb[1]),
            static_cast<std::uint8_t>(rgb[2])};
}

inline Rgb compositionPixel(Pattern pattern, std::int64_t x, std::int64_t y, std::int64_t w,
                            std::int64_t h) {
    return pattern == Pattern::photo ? photoPixel(x, y, w, h) : patternPixel(x, y, w, h);
}

}  // namespace kelm::sample
