#pragma once

// A view of pixels in the screen's own format, and the bytes its rows take.

#include <cstdint>

#include "platform/x11/connection/screen_format.h"

namespace kelm::platform::x11 {

// Pixels in the screen's own format, readable only while the view is handed out.
struct PixelView {
    const std::uint8_t* data = nullptr;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t stride = 0;
    const ScreenFormat* format = nullptr;
};

// The bytes of a row of `width` pixels in the screen's format, padding included.
inline std::int64_t rowBytes(const ScreenFormat& format, std::int64_t width) {
    const std::int64_t pad = format.scanlinePad > 0 ? format.scanlinePad : 32;
    return (width * format.bitsPerPixel + pad - 1) / pad * pad / 8;
}

}  // namespace kelm::platform::x11
