/*
 * Serves a display connection and standard input together, cutting input bytes into command lines
 * and printing one answer for each. A turn runs beforeWait, poll and afterWait, then reads and
 * applies commands if input is ready. The display callbacks end the loop by returning false, apply
 * by setting the quit flag.
 */
#include "command_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace kelm::tools {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string_view nextWord(std::string_view& line) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) {
        line = {};
        return {};
    }
    line.remove_prefix(start);
    // For the last word find gives npos, which min turns into the remaining length.
    const auto end = std::min(line.find(' '), line.size());
    const std::string_view word = line.substr(0, end);
    line.remove_prefix(end);
    return word;
}

int runCommandLoop(const CommandLoop& loop) {
    std::string pending;
    bool quit = false;
    while (!quit) {
        if (!loop.beforeWait()) {
            return 1;
        }
        pollfd fds[2] = {{loop.displayFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // With a count of 1, poll ignores the standard input entry and its revents stays 0.
        if (poll(fds, loop.readCommands ? 2 : 1, loop.waitLimit()) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        if (!loop.afterWait(fds[0].revents)) {
            return 1;
        }
        if (!loop.readCommands || fds[1].revents == 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            break;  // end of input: the driver is gone
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        // One read may bring several commands or part of one; an unfinished line stays in pending
        // for the next read.
        while (!quit && (end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            say(loop.apply(line, quit));
        }
    }
    return 0;
}

}  // namespace kelm::tools
