#pragma once

#include <algorithm>
#include <optional>

namespace kelm::platform {

// A rectangle in global points (not pixels), the window server's unit: origin at the top-left of
// the primary display, y growing downwards. On X11 a point is as many pixels
// as the desktop's scale says (one where it says none).
struct PointRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double area() const { return width * height; }

    friend bool operator==(const PointRect&, const PointRect&) = default;
};

// The part two rectangles share; nothing when they do not meet. Rectangles that only touch give
// a rectangle of zero width or height.
inline std::optional<PointRect> intersection(const PointRect& a, const PointRect& b) {
    const double left = std::max(a.minX(), b.minX());
    const double top = std::max(a.minY(), b.minY());
    const double right = std::min(a.maxX(), b.maxX());
    const double bottom = std::min(a.maxY(), b.maxY());
    if (right < left || bottom < top) {
        return std::nullopt;
    }
    return PointRect{left, top, right - left, bottom - top};
}

// The area two rectangles share, 0 when they do not meet.
inline double overlap(const PointRect& a, const PointRect& b) {
    const auto common = intersection(a, b);
    return common ? common->area() : 0.0;
}

}  // namespace kelm::platform
