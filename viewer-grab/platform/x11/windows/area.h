#pragma once

// Areas of the root in whole pixels, the arithmetic every X11 part uses on them, X's range.

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

#include "platform/geometry.h"
#include "platform/x11/windows/window_list.h"

namespace kelm::platform::x11 {

// X coordinates and sizes travel as 16-bit numbers: nothing beyond this can be drawn or captured.
inline constexpr std::int32_t kLargestCoordinate = 32767;

// An area of the root in whole pixels.
struct PixelArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    std::int32_t right() const { return x + width; }
    std::int32_t bottom() const { return y + height; }
    bool empty() const { return width <= 0 || height <= 0; }

    friend bool operator==(const PixelArea&, const PixelArea&) = default;
};

// The pixels two areas share; nothing when they share none, as when they only touch. A part
// clamped to an area is its intersection with it.
std::optional<PixelArea> intersection(const PixelArea& a, const PixelArea& b);

// Whether two areas share a pixel.
bool meets(const PixelArea& a, const PixelArea& b);

// The pixel area of a rectangle of points; nothing for one that is empty or off the X range.
std::optional<PixelArea> pixelArea(const PointRect& rect);

// A window's client in root coordinates: the server gives its place and size in whole pixels.
PixelArea clientArea(const TopLevel& window);

// The part of a window's client inside the area, in root coordinates; nothing when they do not
// meet.
std::optional<PixelArea> visiblePart(const TopLevel& window, const PixelArea& area);

// An area as X sends it, and back; the area must lie in the X range.
PixelArea areaOf(const xcb_rectangle_t& rectangle);
xcb_rectangle_t rectangleOf(const PixelArea& area);

}  // namespace kelm::platform::x11
