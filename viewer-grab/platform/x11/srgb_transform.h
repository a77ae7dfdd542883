#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/colour_space.h"

namespace kelm::platform::x11 {

// Brings the frames of a stream or screenshot, which promise sRGB, from the screen's colour
// profile into sRGB. The transform of the last profile seen is kept.
class SrgbTransform {
  public:
    SrgbTransform();
    ~SrgbTransform();
    SrgbTransform(const SrgbTransform&) = delete;
    SrgbTransform& operator=(const SrgbTransform&) = delete;

    // Converts BGRA rows in place. Nothing happens for sRGB itself or for a profile Little CMS
    // cannot read as RGB: the pixels then stay as the screen has them.
    void apply(const ColourSpace& space, std::uint8_t* pixels, std::int64_t width,
               std::int64_t height, std::int64_t stride);

  private:
    struct Cached;
    std::mutex lock_;
    std::shared_ptr<Cached> cached_;
};

}  // namespace kelm::platform::x11
