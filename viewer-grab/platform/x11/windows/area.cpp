#include "platform/x11/windows/area.h"

#include <algorithm>
#include <cmath>

namespace kelm::platform::x11 {

std::optional<PixelArea> pixelArea(const PointRect& rect) {
    constexpr double kLimit = kLargestCoordinate;
    const double left = std::floor(rect.minX());
    const double top = std::floor(rect.minY());
    const double right = std::ceil(rect.maxX());
    const double bottom = std::ceil(rect.maxY());
    if (!(right > left && bottom > top) || left < -kLimit || top < -kLimit || right > kLimit ||
        bottom > kLimit) {
        return std::nullopt;
    }
    return PixelArea{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                     static_cast<std::int32_t>(right - left),
                     static_cast<std::int32_t>(bottom - top)};
}

std::optional<PixelArea> visiblePart(const TopLevel& window, const PixelArea& area) {
    const double left = std::max<double>(window.bounds.x, area.x);
    const double top = std::max<double>(window.bounds.y, area.y);
    const double right = std::min<double>(window.bounds.maxX(), area.x + area.width);
    const double bottom = std::min<double>(window.bounds.maxY(), area.y + area.height);
    if (right <= left || bottom <= top) {
        return std::nullopt;
    }
    return PixelArea{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                     static_cast<std::int32_t>(right - left),
                     static_cast<std::int32_t>(bottom - top)};
}

}  // namespace kelm::platform::x11
