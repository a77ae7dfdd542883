/*
 * Turns ICC bytes into a Little CMS profile, with a null one for bytes that do not open as an RGB
 * profile.
 */
#include "grab/icc_profile.h"

namespace kelm {

IccProfile IccProfile::read(const std::vector<std::uint8_t>& icc) {
    // The size is passed on as 32 bits, so a larger one would be cut short.
    if (icc.empty() || icc.size() > 0xFFFFFFFFu) {
        return IccProfile(nullptr);
    }
    IccProfile profile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
    if (profile && cmsGetColorSpace(profile.get()) != cmsSigRgbData) {
        return IccProfile(nullptr);
    }
    return profile;
}

IccProfile IccProfile::sRGB() {
    return IccProfile(cmsCreate_sRGBProfile());
}

}  // namespace kelm
