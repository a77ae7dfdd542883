#pragma once

#include <string>

namespace kelm::fuzzing {

// Whether every packet of the first picture track and the first sound track of path decodes
// without an error and gives at least one frame, the way `ffmpeg -xerror` would judge it. A file
// that cannot be opened, or has neither track, or whose reading or decoding logs an error, does
// not decode. Not for use from several threads at once: it counts libav's logged errors.
bool decodesCleanly(const std::string& path);

}  // namespace kelm::fuzzing
