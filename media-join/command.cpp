#include "command.h"

#include <unistd.h>

#include <csignal>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "join.h"
#include "output_path.h"
#include "partial_output.h"
#include "stop_signals.h"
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

// How the program ends once the join has begun: by its success, its failure or a signal,
// whichever comes first. A failure keeps the lock until the process has ended, so nothing of
// another ending runs after its clean-up; a signal after the success changes nothing.
class Ending {
  public:
    Ending(std::string output, PartialOutput& partial)
        : output_(std::move(output)), partial_(partial) {}

    // Clears the output (unless it is another join's) and the partial file, prints text and
    // ends with status 1. Returns only when the join has already succeeded.
    void fail(const std::string& text, bool clearOutputPath = true) {
        mutex_.lock();
        if (succeeded_) {
            mutex_.unlock();
            return;
        }
        partial_.discard();
        if (clearOutputPath) {
            clearOutput(output_);
        }
        kelm::fail(text);
    }

    // Puts the joined file in place and says "joined".
    void succeed() {
        std::unique_lock lock(mutex_);
        try {
            partial_.commit();
        } catch (const CopyFailure& failure) {
            lock.unlock();
            fail(failure.reason);
        }
        say(STDOUT_FILENO, "joined\n");
        succeeded_ = true;
    }

  private:
    const std::string output_;
    PartialOutput& partial_;
    std::mutex mutex_;
    bool succeeded_ = false;
};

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

    PartialOutput partial(paths.output);
    Ending ending(paths.output, partial);
    // Before any thread starts, so that every thread leaves the signals to the one that waits.
    StopSignals signals;
    signals.start([&](int signal) {
        ending.fail(std::string("the joined file was not finished: stopped by ") +
                    signalName(signal));
    });

    std::counting_semaphore<1> finished(0);
    std::thread task([&] {
        try {
            join(media::libavMedia(), paths, &partial);
        } catch (const OutputBusy& busy) {
            ending.fail(busy.reason, false);
        } catch (...) {
            ending.fail(describeFailure(std::current_exception()));
        }
        ending.succeed();
        finished.release();
    });
    finished.acquire();
    task.join();
    return 0;
}

}  // namespace kelm
