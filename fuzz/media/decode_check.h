#pragma once

#include <string>

namespace kelm::fuzzing {

// Whether every packet of the first picture track and the first sound track of path decodes
// without an error and gives at least one frame, the way `ffmpeg -xerror` would judge it. A file
// that cannot be opened, or has neither track, does not decode.
bool decodesCleanly(const std::string& path);

}  // namespace kelm::fuzzing
