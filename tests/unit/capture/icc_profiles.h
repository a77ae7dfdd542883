#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace kelm::testing {

// The bytes of an ICC profile made by Little CMS, closed afterwards.
inline std::vector<std::uint8_t> profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

inline std::vector<std::uint8_t> sRGBProfile() {
    return profileBytes(cmsCreate_sRGBProfile());
}

// A grey space with a linear response.
inline std::vector<std::uint8_t> linearGreyProfile() {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    auto bytes = profileBytes(cmsCreateGrayProfile(cmsD50_xyY(), linear));
    cmsFreeToneCurve(linear);
    return bytes;
}

}  // namespace kelm::testing
