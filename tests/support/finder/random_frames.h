#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "test_image.h"

namespace kelm::test {

// A viewer-like frame made at random: a pasteboard grey, sometimes noisy or tinted, holding a
// few compositions of photo content or flat colour at arbitrary pixel positions, sometimes a
// side panel, sometimes grey patches; and sizes to look for, near the true ones and not.
struct RandomScene {
    TestImage image;
    std::vector<PixelSize> sizes;
    std::vector<Rect> compositions;
};

RandomScene randomScene(std::mt19937& random, std::int64_t maxWidth = 400,
                        std::int64_t maxHeight = 300);

}  // namespace kelm::test
