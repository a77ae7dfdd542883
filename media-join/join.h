#pragma once

#include <exception>
#include <string>

#include "media/media.h"
#include "partial_output.h"

namespace kelm {

struct JoinPaths {
    std::string picture;
    std::string sound;
    std::string output;
};

// Writes the first picture track of paths.picture and the first sound track of paths.sound,
// as stored, into a new MP4 file: at paths.output, or under partial's name until the caller
// commits it. Throws CopyFailure or the media layer's error; what it leaves after a failure is
// the caller's to clear.
void join(media::Media& media, const JoinPaths& paths, PartialOutput* partial = nullptr);

// The one line shown to the user for a failure of join.
std::string describeFailure(const std::exception_ptr& failure);

}  // namespace kelm
