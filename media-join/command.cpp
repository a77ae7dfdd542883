#include "command.h"

#include <unistd.h>

#include <csignal>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "join.h"
#include "output_path.h"
#include "write_all.h"

namespace kelm {

namespace {

// What the command says, whole: a nearly full pipe or a signal may cut a write short. Nothing
// is left to do when the reader has gone.
void say(int descriptor, const std::string& text) {
    writeAll(descriptor, text.data(), text.size());
}

// Ends the process from whichever thread fails, without running destructors under the other
// threads' feet.
[[noreturn]] void fail(const std::string& text) {
    say(STDERR_FILENO, text + "\n");
    _exit(1);
}

}  // namespace

int runJoinCommand(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    if (arguments.size() != 4) {
        fail(std::string(kJoinUsage));
    }
    // Past a file-size limit the kernel would end the process silently and leave a partial
    // file; ignored, the write fails with its error and the usual failure path runs.
    std::signal(SIGXFSZ, SIG_IGN);
    const JoinPaths paths{arguments[1], arguments[2], arguments[3]};
    // Checked before anything is removed: clearing the output would destroy the source.
    if (const auto refusal = sameFileRefusal(paths.picture, paths.sound, paths.output)) {
        fail(*refusal);
    }

    std::counting_semaphore<1> finished(0);
    std::thread task([&] {
        try {
            join(media::libavMedia(), paths);
        } catch (...) {
            clearOutput(paths.output);
            fail(describeFailure(std::current_exception()));
        }
        say(STDOUT_FILENO, "joined\n");
        finished.release();
    });
    finished.acquire();
    task.join();
    return 0;
}

}  // namespace kelm
