#pragma once

// Areas of the root in whole pixels, and the range X can address.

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
};

// The pixel area of a rectangle of points; nothing for one that is empty or off the X range.
std::optional<PixelArea> pixelArea(const PointRect& rect);

// The part of a window's client inside the area, in root coordinates; nothing when they do
// not meet.
std::optional<PixelArea> visiblePart(const TopLevel& window, const PixelArea& area);

}  // namespace kelm::platform::x11
