#pragma once

// The screen's pixel format, as the server's greeting states it.

#include <cstdint>

namespace kelm::platform::x11 {

// How the screen stores one pixel of its root depth.
struct ScreenFormat {
    std::uint8_t depth = 0;
    int bitsPerPixel = 0;
    int scanlinePad = 32;
    std::uint32_t redMask = 0;
    std::uint32_t greenMask = 0;
    std::uint32_t blueMask = 0;
    bool msbFirst = false;

    // The everyday layout, whose bytes are blue, green, red and an unused byte.
    bool isBGRA() const {
        return bitsPerPixel == 32 && !msbFirst && redMask == 0xff0000 && greenMask == 0xff00 &&
               blueMask == 0xff;
    }
};

}  // namespace kelm::platform::x11
