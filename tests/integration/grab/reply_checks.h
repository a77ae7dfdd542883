// What the grab tests read from a reply: its "rect" as the protocol spells it, and how far its
// image is from the composition pattern.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "base64_decode.h"
#include "jpeg_decode.h"
#include "pattern_check.h"
#include "sample_viewer.h"

namespace kelm::test {

inline std::vector<int> rectOf(x11test::Area area) {
    return {area.x, area.y, area.width, area.height};
}

// The mean difference per channel of the reply's image from the composition pattern at the
// image's size; 255 when its data is no JPEG.
inline double patternDifference(const nlohmann::json& reply) {
    const auto image = decodeJpeg(fromBase64(reply.at("data")));
    return image ? patternDifference(*image, 0, 0, image->width, image->height) : 255;
}

}  // namespace kelm::test
