/*
 * Hands the ICC bytes of three test profiles to the platform's colour space type, so that tests
 * get spaces built from profile data.
 */
#include "colour_spaces.h"

#include "icc_profiles.h"

namespace kelm::test {

platform::ColourSpaceRef displayP3Space() {
    return platform::ColourSpace::fromICC(test::displayP3Profile());
}

platform::ColourSpaceRef sRGBProfileSpace() {
    return platform::ColourSpace::fromICC(test::sRGBProfile());
}

platform::ColourSpaceRef greyProfileSpace() {
    return platform::ColourSpace::fromICC(test::sRGBGreyProfile());
}

}  // namespace kelm::test
