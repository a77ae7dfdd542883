#pragma once

#include <optional>

#include "base/pixels.h"

namespace kelm {

// Shares of pasteboard-coloured pixels in the ring just outside a rectangle and in the
// rectangle's own outermost pixels.
struct EdgeFractions {
    double ring = 0;
    double inner = 0;
};

// Tests every pixel of both one-pixel borders of `rect` against `colour`. Nothing when the
// ring would leave the frame (the rectangle must keep a pixel free on every side) or the
// rectangle is empty.
std::optional<EdgeFractions> edgeFractions(const Pixels& pixels, const Rect& rect,
                                           const Colour& colour);

// The acceptance test of a composition rectangle: framed by the colour, mostly not of it.
bool passes(const std::optional<EdgeFractions>& fractions);
bool isFramedBy(const Pixels& pixels, const Rect& rect, const Colour& colour);

}  // namespace kelm
