/*
 * Answers a lone --help or --version and hands every other command line to runJoinCommand, whose
 * return value becomes the exit status.
 */
#include "command.h"
#include "program_flags.h"

namespace {

// The usage is the same constant that runJoinCommand prints for a wrong argument count, so the two
// texts stay equal.
constexpr kelm::ProgramHelp kHelp{
    "kelm-media-join", kelm::kJoinUsage,
    "Copies the first picture track of <picture file> and the first sound track of <sound\n"
    "file>, without re-encoding, into one MP4 file at <output.mp4>, replacing whatever is\n"
    "there. Prints \"joined\" and exits with status 0; on any failure prints one line on\n"
    "standard error, leaves nothing at <output.mp4> and exits with status 1.\n"
    "\n"
    "  --help     show this text (only as the sole argument)\n"
    "  --version  show the version (only as the sole argument)\n"
    "\n"
    "A file named like a flag is given with a folder in front: ./--help.\n"};

}  // namespace

int main(int argc, char** argv) {
    if (kelm::answerProgramFlag(argc, argv, kHelp)) {
        return 0;
    }
    return kelm::runJoinCommand(argc, argv);
}
