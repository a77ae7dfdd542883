#pragma once

#include "platform/colour_space.h"

namespace kelm::test {

// Display P3 (DCI-P3 primaries, D65 white, the sRGB tone curve), built from its published
// numbers with Little CMS and handed over as ICC bytes, as a display would report it.
platform::ColourSpaceRef displayP3Space();
// sRGB itself, but as ICC bytes rather than the built-in space.
platform::ColourSpaceRef sRGBProfileSpace();
// A one-channel grey profile: its pixels cannot be read as the three colours of our BGRA.
platform::ColourSpaceRef greyProfileSpace();

}  // namespace kelm::test
