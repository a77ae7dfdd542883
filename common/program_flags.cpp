/*
 * Builds the whole answer to a lone flag as one string and writes it to standard output; any other
 * command line returns false with nothing printed.
 */
#include "program_flags.h"

#include <cstdio>
#include <string>

namespace kelm {

bool answerProgramFlag(int argc, const char* const* argv, const ProgramHelp& help) {
    // The program's own name is counted too, so 2 means exactly one argument.
    if (argc != 2) {
        return false;
    }
    const std::string_view flag = argv[1];
    std::string text;
    if (flag == "--help") {
        text = std::string(help.usage) + "\n\n" + std::string(help.description);
    } else if (flag == "--version") {
        text = std::string(help.name) + " " + KELM_VERSION + "\n";
    } else {
        return false;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return true;
}

}  // namespace kelm
