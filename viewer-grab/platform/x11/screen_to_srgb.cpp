/*
 * Converts BGRA pixels in place from a screen's colour space to sRGB with Little CMS. The
 * transform is built from the space's ICC profile and cached together with the profile's bytes, so
 * further calls with the same profile reuse it. The lock covers only looking up and replacing the
 * cache entry; the conversion runs outside it on a shared reference, which keeps the transform
 * alive if another thread replaces the entry meanwhile.
 */
#include "platform/x11/screen_to_srgb.h"

#include <lcms2.h>

namespace kelm::platform::x11 {

struct ScreenToSrgb::Cached {
    std::vector<std::uint8_t> profile;
    cmsHTRANSFORM transform = nullptr;  // null for a profile that cannot be used

    ~Cached() {
        if (transform != nullptr) {
            cmsDeleteTransform(transform);
        }
    }
};

namespace {

cmsHTRANSFORM makeTransform(const std::vector<std::uint8_t>& profile) {
    cmsHPROFILE from =
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (from == nullptr) {
        return nullptr;
    }
    cmsHPROFILE to = cmsCreate_sRGBProfile();
    cmsHTRANSFORM transform = nullptr;
    // TYPE_BGRA_8 describes three colour channels, so a profile for grey or CMYK gets no
    // transform.
    if (to != nullptr && cmsGetColorSpace(from) == cmsSigRgbData) {
        transform = cmsCreateTransform(from, TYPE_BGRA_8, to, TYPE_BGRA_8, INTENT_PERCEPTUAL,
                                       cmsFLAGS_COPY_ALPHA);
    }
    // A finished transform no longer needs the profiles it was made from.
    cmsCloseProfile(from);
    if (to != nullptr) {
        cmsCloseProfile(to);
    }
    return transform;
}

}  // namespace

ScreenToSrgb::ScreenToSrgb() = default;
ScreenToSrgb::~ScreenToSrgb() = default;

void ScreenToSrgb::apply(const ColourSpace& space, std::uint8_t* pixels, std::int64_t width,
                         std::int64_t height, std::int64_t stride) {
    if (space.isSRGB() || width <= 0 || height <= 0) {
        return;
    }
    std::shared_ptr<Cached> cached;
    {
        std::lock_guard guard(lock_);
        // Compares the whole profile, byte for byte. A profile that gave no transform is cached
        // too, so it is not parsed again on every call; its pixels stay as they are.
        if (!cached_ || cached_->profile != space.iccProfile()) {
            auto fresh = std::make_shared<Cached>();
            fresh->profile = space.iccProfile();
            fresh->transform = makeTransform(fresh->profile);
            cached_ = std::move(fresh);
        }
        cached = cached_;
    }
    if (cached->transform == nullptr) {
        return;
    }
    // One call for all rows: Little CMS takes the row strides in bytes.
    cmsDoTransformLineStride(cached->transform, pixels, pixels, static_cast<cmsUInt32Number>(width),
                             static_cast<cmsUInt32Number>(height),
                             static_cast<cmsUInt32Number>(stride),
                             static_cast<cmsUInt32Number>(stride), 0, 0);
}

}  // namespace kelm::platform::x11
