#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/image.h"

namespace kelm::platform {

// The imaging service's bitmap drawing: the image redrawn at its own size, without
// interpolation, into 32-bit pixels laid out blue, green, red, ignored (kBitmapInfoBGRX) with
// width x 4 bytes per row, in sRGB. Reads any layout Image can describe: 8 or 16 bits per
// component with or without alpha in any position and byte order, packed pixels with channel
// masks, and grey, RGB or CMYK colour spaces given by ICC profiles; transparent pixels come out
// as if drawn over black. Nothing when the layout cannot be read or its memory is short, or
// when the bitmap cannot be made.
std::shared_ptr<const std::vector<std::uint8_t>> drawImageIntoSRGB(const Image& image);

}  // namespace kelm::platform
