// The line-by-line command loop the test hosts (kelm-sample-viewer, kelm-wayland-host) share:
// they wait on their display connection and standard input at once, and answer each command
// with one line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kelm::tools {

// Writes one line to standard output and flushes it: a driver reads it at once.
void say(const std::string& line);

// The next space-separated word of `line`, which keeps what follows it.
std::string_view nextWord(std::string_view& line);

struct CommandLoop {
    int displayFd = -1;
    bool readCommands = true;  // false: only the display is served, until it fails
    // Before each wait: serves what is already read from the display; false when it is gone.
    std::function<bool()> beforeWait = [] { return true; };
    // How long a wait may last, in milliseconds (-1: no limit).
    std::function<int()> waitLimit = [] { return -1; };
    // After each wait, with the display's poll events; false when it is gone.
    std::function<bool(short displayEvents)> afterWait = [](short) { return true; };
    // Applies one command line and returns its answer; sets `quit` to end the loop after it.
    std::function<std::string(std::string_view line, bool& quit)> apply;
};

// Runs the loop until a command quits, input ends (0) or the display fails (1); the status for
// main to return.
int runCommandLoop(const CommandLoop& loop);

}  // namespace kelm::tools
