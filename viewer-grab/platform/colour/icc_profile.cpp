// Little CMS profiles, opened from ICC data and closed when the last holder lets go.
#include "platform/colour/icc_profile.h"

namespace kelm::platform {

IccProfile IccProfile::open(const std::vector<std::uint8_t>& icc) {
    if (icc.empty() || icc.size() > 0xFFFFFFFFu) {
        return {};
    }
    return IccProfile(cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())));
}

IccProfile IccProfile::read(const std::vector<std::uint8_t>& icc) {
    IccProfile profile = open(icc);
    if (profile && cmsGetColorSpace(profile.get()) != cmsSigRgbData) {
        return {};
    }
    return profile;
}

IccProfile IccProfile::sRGB() {
    return IccProfile(cmsCreate_sRGBProfile());
}

}  // namespace kelm::platform
