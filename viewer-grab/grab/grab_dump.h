#pragma once

#include <string>

#include "base/pixels.h"
#include "platform/colour_space.h"

namespace kelm {

// Writes the whole frame as a full-size JPEG to `path`, replacing what is there. A dump only
// helps to see what the search saw, so any failure to encode or write is ignored; a path holding
// a NUL byte names no file and is one of them.
void writeDump(const Pixels& pixels, const platform::ColourSpaceRef& space,
               const std::string& path);

}  // namespace kelm
