/*
 * Counts colour matches along two one-pixel borders, the ring outside a rectangle and the
 * rectangle's own edge, and turns both counts into shares that `passes` holds against fixed
 * limits. No pixel of either border is skipped, so the cost grows with the perimeter and not the
 * area.
 */
#include "finder/edge_fractions.h"

#include <cstdint>

namespace kelm {

std::optional<EdgeFractions> edgeFractions(const Pixels& pixels, const Rect& rect,
                                           const Colour& colour) {
    const auto [x, y, w, h] = rect;
    // Written so that no sum can overflow: x and y are at least 1, so W - x and H - y cannot.
    if (x < 1 || y < 1 || w < 1 || h < 1 || w >= pixels.width - x || h >= pixels.height - y) {
        return std::nullopt;
    }
    std::int64_t ring = 0;
    std::int64_t inner = 0;
    const std::uint8_t* above = pixels.pointer(x, y - 1);
    const std::uint8_t* below = pixels.pointer(x, y + h);
    const std::uint8_t* top = pixels.pointer(x, y);
    const std::uint8_t* bottom = pixels.pointer(x, y + h - 1);
    for (std::int64_t c = 0; c < w; ++c) {
        ring += colour.matches(above + 4 * c) + colour.matches(below + 4 * c);
        inner += colour.matches(top + 4 * c) + colour.matches(bottom + 4 * c);
    }
    for (std::int64_t r = y; r < y + h; ++r) {
        const std::uint8_t* left = pixels.pointer(x, r);
        const std::uint8_t* right = pixels.pointer(x + w - 1, r);
        ring += colour.matches(left - 4) + colour.matches(right + 4);
        inner += colour.matches(left) + colour.matches(right);
    }
    // Both counts take 2w + 2h samples: the ring leaves out its four diagonal corners, while the
    // inner border counts each of its corners twice.
    const auto n = static_cast<double>(2 * w + 2 * h);
    return EdgeFractions{static_cast<double>(ring) / n, static_cast<double>(inner) / n};
}

bool passes(const std::optional<EdgeFractions>& fractions) {
    // Both limits are inclusive: a 100 x 50 rectangle has 300 samples per border and needs at
    // least 270 matches outside and at most 150 inside.
    return fractions && fractions->ring >= 0.9 && fractions->inner <= 0.5;
}

bool isFramedBy(const Pixels& pixels, const Rect& rect, const Colour& colour) {
    return passes(edgeFractions(pixels, rect, colour));
}

}  // namespace kelm
