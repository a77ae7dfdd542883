// Areas of the root in whole pixels and the arithmetic every X11 part uses on them.
#include "platform/x11/windows/area.h"

#include <cmath>

namespace kelm::platform::x11 {

std::optional<PixelArea> intersection(const PixelArea& a, const PixelArea& b) {
    const auto common = commonEdges(a, b);
    if (common.enclosesNothing()) {
        return std::nullopt;
    }
    return between<PixelArea>(common);
}

bool meets(const PixelArea& a, const PixelArea& b) {
    return intersection(a, b).has_value();
}

std::optional<PixelArea> pixelArea(const PointRect& rect) {
    constexpr double kLimit = kLargestCoordinate;
    const HalfOpenEdges<double> whole{std::floor(rect.minX()), std::floor(rect.minY()),
                                      std::ceil(rect.maxX()), std::ceil(rect.maxY())};
    const auto widened = between<PointRect>(whole);
    // Asked first so that a rectangle with no size, or not a number, is never converted.
    if (!(whole.right > whole.left && whole.bottom > whole.top) ||
        !holds(PointRect{-kLimit, -kLimit, 2 * kLimit, 2 * kLimit}, widened)) {
        return std::nullopt;
    }
    return PixelArea{static_cast<std::int32_t>(widened.x), static_cast<std::int32_t>(widened.y),
                     static_cast<std::int32_t>(widened.width),
                     static_cast<std::int32_t>(widened.height)};
}

// The casts cut fractions towards zero and check no range, unlike pixelArea(), which rounds
// outward.
PixelArea clientArea(const TopLevel& window) {
    return {static_cast<std::int32_t>(window.bounds.x), static_cast<std::int32_t>(window.bounds.y),
            static_cast<std::int32_t>(window.bounds.width),
            static_cast<std::int32_t>(window.bounds.height)};
}

// Measured on the client's inside, so a frame or shadow reaching into the area does not count.
std::optional<PixelArea> visiblePart(const TopLevel& window, const PixelArea& area) {
    return intersection(clientArea(window), area);
}

PixelArea areaOf(const xcb_rectangle_t& rectangle) {
    return {rectangle.x, rectangle.y, rectangle.width, rectangle.height};
}

// The protocol's rectangles have 16-bit fields. The caller must keep positions within -32768 to
// 32767 and sizes up to 65535, as larger values wrap: a width of 70000 would become 4464.
xcb_rectangle_t rectangleOf(const PixelArea& area) {
    return {static_cast<std::int16_t>(area.x), static_cast<std::int16_t>(area.y),
            static_cast<std::uint16_t>(area.width), static_cast<std::uint16_t>(area.height)};
}

}  // namespace kelm::platform::x11
