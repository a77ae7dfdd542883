#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "grab/encode/jpeg_strip.h"

namespace kelm {

// Joins the JPEG files that encodeStrip made of consecutive bands of one width x height image,
// each band but the last `bandRows` high (a whole number of block rows), into one baseline
// JPEG of the image: the first band's headers with the image's height and a restart interval
// of one band, then the entropy-coded data of each band, a restart marker between two bands.
// Restarting resets exactly what starting a file does, so the result holds the very bytes one
// encoder writes for the whole image at that restart interval, and every decoder reads it.
// Nothing when a band is not laid out as encodeStrip writes it or the interval is too long
// for a JPEG header.
std::optional<std::vector<std::uint8_t>> joinStrips(const std::vector<JpegBytes>& bands,
                                                    std::int64_t width, std::int64_t height,
                                                    std::int64_t bandRows);

// The restart interval, in blocks of 16 x 16 pixels, of a band `bandRows` high.
std::int64_t restartInterval(std::int64_t width, std::int64_t bandRows);

// The longest restart interval a JPEG header can carry.
inline constexpr std::int64_t kMostRestartInterval = 65535;

}  // namespace kelm
