// Little CMS transforms into sRGB, at the rendering intent that suits what is converted.
#include "platform/colour/srgb_transform.h"

namespace kelm::platform {

SrgbTransform SrgbTransform::from(const IccProfile& profile, cmsUInt32Number format,
                                  SrgbSource source, cmsUInt32Number flags) {
    SrgbTransform made;
    // Needed only while the transform is made: Little CMS transforms do not depend on their
    // profiles staying open.
    const IccProfile sRGB = IccProfile::sRGB();
    if (!profile || !sRGB) {
        return made;
    }
    cmsHTRANSFORM transform = cmsCreateTransform(profile.get(), format, sRGB.get(), TYPE_BGRA_8,
                                                 renderingIntent(source), flags);
    // A shared_ptr runs its deleter even on a null pointer it was given, so a failed transform
    // must not be wrapped.
    if (transform != nullptr) {
        made.transform_ = std::shared_ptr<void>(transform, cmsDeleteTransform);
    }
    return made;
}

// Must not be called on an empty SrgbTransform, and `count` must fit in 32 bits.
void SrgbTransform::convert(const void* from, void* to, std::int64_t count) const {
    cmsDoTransform(transform_.get(), from, to, static_cast<cmsUInt32Number>(count));
}

// Source and target are the same rows, so the transform must have been made for a four-byte input
// format, as wide as its BGRA output.
void SrgbTransform::convertRows(std::uint8_t* pixels, std::int64_t width, std::int64_t height,
                                std::int64_t stride) const {
    // Little CMS takes the row strides in bytes.
    cmsDoTransformLineStride(transform_.get(), pixels, pixels, static_cast<cmsUInt32Number>(width),
                             static_cast<cmsUInt32Number>(height),
                             static_cast<cmsUInt32Number>(stride),
                             static_cast<cmsUInt32Number>(stride), 0, 0);
}

}  // namespace kelm::platform
