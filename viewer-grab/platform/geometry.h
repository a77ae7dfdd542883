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

// The edges of a rectangle of any coordinate type, right and bottom just past it.
template <typename Coordinate>
struct HalfOpenEdges {
    Coordinate left{};
    Coordinate top{};
    Coordinate right{};
    Coordinate bottom{};

    // Whether the edges have crossed: what two rectangles apart from each other share.
    bool crossed() const { return right < left || bottom < top; }
    // Whether they enclose nothing: crossed, or meeting along a line.
    bool enclosesNothing() const { return right <= left || bottom <= top; }
};

// The one rectangle rule, for every rectangle type with x, y, width and height: the edges of the
// part two rectangles share, crossed when they are apart and meeting when they only touch.
template <typename Rectangle>
auto commonEdges(const Rectangle& a, const Rectangle& b) {
    using Coordinate = decltype(a.x);
    return HalfOpenEdges<Coordinate>{std::max(a.x, b.x), std::max(a.y, b.y),
                                     std::min<Coordinate>(a.x + a.width, b.x + b.width),
                                     std::min<Coordinate>(a.y + a.height, b.y + b.height)};
}

// The rectangle between edges that have not crossed.
template <typename Rectangle, typename Coordinate>
Rectangle between(const HalfOpenEdges<Coordinate>& edges) {
    return Rectangle{edges.left, edges.top, edges.right - edges.left, edges.bottom - edges.top};
}

// Whether `inner` lies wholly inside `outer`, edges included.
template <typename Rectangle>
bool holds(const Rectangle& outer, const Rectangle& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

// The part two rectangles share; nothing when they do not meet. Rectangles that only touch give
// a rectangle of zero width or height.
inline std::optional<PointRect> intersection(const PointRect& a, const PointRect& b) {
    const auto common = commonEdges(a, b);
    if (common.crossed()) {
        return std::nullopt;
    }
    return between<PointRect>(common);
}

// The area two rectangles share, 0 when they do not meet.
inline double overlap(const PointRect& a, const PointRect& b) {
    const auto common = intersection(a, b);
    return common ? common->area() : 0.0;
}

}  // namespace kelm::platform
