#include "platform/colour_space.h"

namespace kelm::platform {

std::shared_ptr<const ColourSpace> ColourSpace::sRGB() {
    static const std::shared_ptr<const ColourSpace> space(new ColourSpace({}, Model::rgb));
    return space;
}

std::shared_ptr<const ColourSpace> ColourSpace::fromICC(std::vector<std::uint8_t> profile) {
    // An ICC header names its data colour space at bytes 16..19; 'RGB ' is the only model that
    // our frames can carry as three channels.
    const bool rgb = profile.size() >= 20 && profile[16] == 'R' && profile[17] == 'G' &&
                     profile[18] == 'B' && profile[19] == ' ';
    if (profile.empty()) {
        return sRGB();
    }
    return std::shared_ptr<const ColourSpace>(
        new ColourSpace(std::move(profile), rgb ? Model::rgb : Model::other));
}

}  // namespace kelm::platform
