#pragma once

#include <string_view>

namespace kelm {

// Printed on standard error, with status 1, for any count of arguments but three.
inline constexpr std::string_view kJoinUsage =
    "usage: kelm-media-join <picture file> <sound file> <output.mp4>";

// The whole program: checks the arguments, joins, and answers with "joined" and status 0, or
// with one line on standard error and status 1 (the process ends there).
int runJoinCommand(int argc, char** argv);

}  // namespace kelm
