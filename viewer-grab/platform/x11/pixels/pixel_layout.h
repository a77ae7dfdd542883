#pragma once

// The screen's pixel format as an image layout, and screen pixels copied into BGRA.

#include <cstdint>

#include "platform/image.h"
#include "platform/x11/connection/screen_format.h"
#include "platform/x11/pixels/pixel_view.h"

namespace kelm::platform::x11 {

// An image's layout fields for pixels in the screen's format: 32-bit little-endian BGRA is
// described as XRGB in a little-endian word, ready to use; 16-bit and 30-bit screens carry
// their channel masks, so that callers redraw them. Size, bytes and colour space are left out.
Image describeLayout(const ScreenFormat& format);

// Copies pixels into 32-bit BGRA memory of the given size, stretching nearest-neighbour when the
// sizes differ. The fourth byte of each pixel means nothing: it is 255 where the layout was
// converted and the screen's unused byte where rows were copied as they are.
void copyToBGRA(const PixelView& source, std::uint8_t* target, std::int64_t targetStride,
                std::int64_t targetWidth, std::int64_t targetHeight);

}  // namespace kelm::platform::x11
