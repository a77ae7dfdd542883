#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/pixels.h"
#include "platform/colour_space.h"

namespace kelm {

// Crops `rect` out of `pixels`, scales it down so that its longer edge is at most `maxEdge`
// (0 or less: no limit; never enlarged), brings it from `space` into sRGB and encodes it as a
// baseline JPEG at `quality` (0.0 to 1.0, clamped). The fourth byte of each pixel is ignored.
// A large image is shared out in bands of rows between the idle processors; the bands are
// joined with restart markers into one standard file that decodes to the same pixels as the
// file of a single band. The caller keeps `pixels` readable for the duration of the call;
// calls may run in parallel.
// Throws GrabFailure::other: "Could not make an image of the crop." (empty, negative or
// out-of-bounds rect, or a space whose pixels cannot be read as RGB), "Could not scale the
// crop.", "Could not start the JPEG encoder." or "Could not encode the JPEG.".
std::vector<std::uint8_t> encodeJPEG(
    const Pixels& pixels, const Rect& rect, std::int64_t maxEdge, double quality,
    const platform::ColourSpaceRef& space = platform::ColourSpace::sRGB());

// The same in at most `bands` bands (at least one), however many processors there are.
std::vector<std::uint8_t> encodeJPEGInBands(const Pixels& pixels, const Rect& rect,
                                            std::int64_t maxEdge, double quality,
                                            const platform::ColourSpaceRef& space,
                                            std::size_t bands);

// Starts the encoder's helper threads and encodes a small image in bands once, so that the
// first grab finds the threads running and the encoder's code and tables in memory.
void prepareJPEGEncoder();

// The encoder's 1 to 100 quality for a 0.0 to 1.0 request quality.
int jpegQuality(double quality);

}  // namespace kelm
