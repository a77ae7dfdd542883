#pragma once

// ICC profiles made with Little CMS from their published numbers, as a display would report
// them, for tests and benchmarks that need a colour space other than the built-in sRGB.

#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace kelm::test {

// The bytes of a profile made by Little CMS, closed afterwards.
inline std::vector<std::uint8_t> profileBytes(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// The sRGB tone curve; the caller frees it.
inline cmsToneCurve* sRGBToneCurve() {
    const cmsFloat64Number parameters[] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

// An RGB profile with one curve for all three channels.
inline std::vector<std::uint8_t> rgbProfile(const cmsCIExyY& white,
                                            const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    return profileBytes(cmsCreateRGBProfile(&white, &primaries, curves));
}

// sRGB itself, as profile bytes rather than the built-in space.
inline std::vector<std::uint8_t> sRGBProfile() {
    return profileBytes(cmsCreate_sRGBProfile());
}

// Display P3: DCI-P3 primaries, D65 white, the sRGB tone curve.
inline std::vector<std::uint8_t> displayP3Profile() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* curve = sRGBToneCurve();
    auto bytes = rgbProfile(white, primaries, curve);
    cmsFreeToneCurve(curve);
    return bytes;
}

// sRGB's primaries with linear tone curves.
inline std::vector<std::uint8_t> linearRGBProfile() {
    cmsCIExyY white;
    cmsWhitePointFromTemp(&white, 6504);
    const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    auto bytes = rgbProfile(white, primaries, linear);
    cmsFreeToneCurve(linear);
    return bytes;
}

// A grey space with a linear response.
inline std::vector<std::uint8_t> linearGreyProfile() {
    cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
    auto bytes = profileBytes(cmsCreateGrayProfile(cmsD50_xyY(), linear));
    cmsFreeToneCurve(linear);
    return bytes;
}

// A grey space with the sRGB tone curve.
inline std::vector<std::uint8_t> sRGBGreyProfile() {
    cmsToneCurve* curve = sRGBToneCurve();
    auto bytes = profileBytes(cmsCreateGrayProfile(cmsD50_xyY(), curve));
    cmsFreeToneCurve(curve);
    return bytes;
}

}  // namespace kelm::test
