/*
 * Turns ICC profiles for Display P3, sRGB and grey into colour spaces, each built afresh on every
 * call.
 */
#include "colour_spaces.h"

#include "icc_profiles.h"

namespace kelm::test {

platform::ColourSpaceRef displayP3() {
    return platform::ColourSpace::fromICC(testing::displayP3Profile());
}

platform::ColourSpaceRef sRGBProfile() {
    return platform::ColourSpace::fromICC(testing::sRGBProfile());
}

platform::ColourSpaceRef greyProfile() {
    return platform::ColourSpace::fromICC(testing::sRGBGreyProfile());
}

}  // namespace kelm::test
