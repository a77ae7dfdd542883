// The one screen-to-sRGB step every backend applies to its frames before delivering them.
#include "platform/colour/screen_to_srgb.h"

#include "platform/colour/srgb_transform.h"

namespace kelm::platform {

// Keyed by the full profile bytes, so an equal profile in another ColourSpace object still reuses
// the transform.
struct ScreenToSrgb::Cached {
    std::vector<std::uint8_t> profile;
    SrgbTransform transform;  // empty for a profile that cannot be used
};

ScreenToSrgb::ScreenToSrgb() = default;
ScreenToSrgb::~ScreenToSrgb() = default;

void ScreenToSrgb::apply(const ColourSpace& space, std::uint8_t* pixels, std::int64_t width,
                         std::int64_t height, std::int64_t stride) {
    if (space.isSRGB() || width <= 0 || height <= 0) {
        return;
    }
    std::shared_ptr<Cached> cached;
    {
        MutexLock guard(lock_);
        if (!cached_ || cached_->profile != space.iccProfile()) {
            auto fresh = std::make_shared<Cached>();
            fresh->profile = space.iccProfile();
            // An unusable profile is cached too, with its empty transform, so it is not parsed
            // again for every frame.
            fresh->transform = SrgbTransform::from(IccProfile::read(fresh->profile), TYPE_BGRA_8,
                                                   SrgbSource::screen, cmsFLAGS_COPY_ALPHA);
            cached_ = std::move(fresh);
        }
        // This thread's own reference keeps the transform alive if another thread replaces
        // cached_, so the slow conversion can run outside the lock.
        cached = cached_;
    }
    if (cached->transform) {
        cached->transform.convertRows(pixels, width, height, stride);
    }
}

}  // namespace kelm::platform
