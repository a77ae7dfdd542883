#pragma once

#include <string>

namespace kelm::fuzzing {

// Has the ffmpeg command-line tool copy the first picture track of picture and the first sound
// track of sound, without re-encoding, into an MP4 file at output, as `ffmpeg -c copy` does for
// a user. Whether it said it succeeded; output may exist either way.
bool ffmpegCopies(const std::string& picture, const std::string& sound, const std::string& output);

}  // namespace kelm::fuzzing
