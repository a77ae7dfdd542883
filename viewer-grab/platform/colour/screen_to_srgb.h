#pragma once

// The one screen-to-sRGB step every backend applies to its frames before delivering them.

#include <cstdint>
#include <memory>
#include <vector>

#include "base/thread_safety.h"
#include "platform/colour_space.h"

namespace kelm::platform {

// Corrects captured screen pixels in place as they arrive: the frames of a stream or screenshot
// promise sRGB (see PixelBuffer), so every backend brings them from the screen's colour profile
// into sRGB with this before anyone reads them. (A grab's crop of an image in another colour
// space is converted later, by the encoder's CropToSrgb.) The transform of the last profile
// seen is kept.
class ScreenToSrgb {
  public:
    ScreenToSrgb();
    ~ScreenToSrgb();
    ScreenToSrgb(const ScreenToSrgb&) = delete;
    ScreenToSrgb& operator=(const ScreenToSrgb&) = delete;

    // Converts BGRA rows in place. Nothing happens for sRGB itself or for a profile Little CMS
    // cannot read as RGB: the pixels then stay as the screen has them.
    void apply(const ColourSpace& space, std::uint8_t* pixels, std::int64_t width,
               std::int64_t height, std::int64_t stride);

  private:
    struct Cached;
    Mutex lock_;
    std::shared_ptr<Cached> cached_ GUARDED_BY(lock_);
};

}  // namespace kelm::platform
