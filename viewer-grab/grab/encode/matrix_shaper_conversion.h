#pragma once

#include <memory>

#include "grab/encode/colour_conversion.h"
#include "platform/colour/icc_profile.h"

namespace kelm {

// For a profile made of three tone curves and a matrix (and no lookup table that Little CMS
// would prefer): a conversion by tables, one 3x3 matrix in floating point and the inverse sRGB
// curve, the same mathematics as Little CMS's in a fraction of its time. Null for other
// profiles.
std::shared_ptr<const CropToSrgb> makeMatrixShaperConversion(const platform::IccProfile& source);

}  // namespace kelm
