/*
 * Builds ICC profiles in memory with Little CMS and returns them as colour spaces. Each builder
 * hands its profile to save, which also closes it, so the handle must not be used afterwards.
 */
#include "icc_profiles.h"

#include <lcms2.h>

#include <vector>

namespace kelm::test {

namespace {

platform::ColourSpaceRef save(cmsHPROFILE profile) {
    cmsUInt32Number size = 0;
    // Without a buffer this call only reports the size; the second one writes the bytes.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return platform::ColourSpace::fromICC(std::move(bytes));
}

cmsToneCurve* sRGBCurve() {
    // The order is g, a, b, c, d: (a x + b)^g from d upward and c x below it.
    const cmsFloat64Number parameters[] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, parameters);
}

}  // namespace

platform::ColourSpaceRef displayP3() {
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* curve = sRGBCurve();
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    // Freed once although three channels use it; the profile keeps its own copy.
    cmsFreeToneCurve(curve);
    return save(profile);
}

platform::ColourSpaceRef sRGBProfile() {
    return save(cmsCreate_sRGBProfile());
}

platform::ColourSpaceRef greyProfile() {
    cmsToneCurve* curve = sRGBCurve();
    cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), curve);
    cmsFreeToneCurve(curve);
    return save(profile);
}

}  // namespace kelm::test
