#pragma once

#include <string_view>

namespace kelm {

// What a program says about itself on its command line.
struct ProgramHelp {
    std::string_view name;
    std::string_view usage;        // one line, without its line feed
    std::string_view description;  // lines ending in a line feed
};

// --help or --version given as the only argument prints the usage and the description, or the
// program's name and version, on standard output. Answers whether one of them was given; the
// program then ends with status 0. Any other command line is the program's own business.
bool answerProgramFlag(int argc, const char* const* argv, const ProgramHelp& help);

}  // namespace kelm
