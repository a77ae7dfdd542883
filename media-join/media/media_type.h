#pragma once

#include <array>
#include <cstdint>

namespace kelm::media {

enum class MediaType { video, audio };

// How a picture is turned for display: a 3x3 matrix as an MP4 track header stores it, the first
// two columns in 16.16 fixed point and the last in 2.30.
using Transform = std::array<std::int32_t, 9>;
inline constexpr Transform kIdentityTransform{0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

}  // namespace kelm::media
