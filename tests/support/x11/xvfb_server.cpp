/*
 * Starts Xvfb as a child process, learns its display number and ends it again. The constructor
 * passes the server the write end of a pipe, waits up to 20 s for the number to come back through
 * it, and then describes the monitors through a short-lived XClient. stop() is shared by the
 * destructor and by tests that take the display away early.
 */
#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <stdexcept>
#include <utility>

#include "x_client.h"

namespace kelm::x11test {

namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";

// Reads the display number the server writes once it accepts connections.
std::string readDisplayNumber(int fd, std::chrono::milliseconds timeout) {
    // One deadline covers every read, as the number may arrive in pieces. An empty result stands
    // for a timeout, an error or a closed pipe; otherwise "99\n" gives "99".
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
            return {};
        }
        char chunk[32];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            return {};
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text.substr(0, text.find('\n'));
}

}  // namespace

test::ChildProcess::Options serverOptions(std::vector<std::string> arguments,
                                          std::vector<std::string> environment) {
    test::ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    options.pipes = false;
    options.errorPipe = false;
    options.endSignal = SIGTERM;
    options.endGrace = std::chrono::seconds(5);
    return options;
}

XvfbServer::XvfbServer(const XvfbOptions& options) : XvfbServer(options, {}) {}

XvfbServer::XvfbServer(const XvfbOptions& options, const std::vector<std::string>& extraArguments) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot make a pipe for Xvfb");
    }
    const std::string screen = std::to_string(options.width) + "x" +
                               std::to_string(options.height) + "x" + std::to_string(options.depth);
    // -noreset: the server keeps its state (monitors, root properties) when the last client
    // goes, as a desktop session's server does.
    auto start = serverOptions({"-displayfd", std::to_string(ready[1]), "-nolisten", "tcp",
                                "-noreset", "-screen", "0", screen});
    start.arguments.insert(start.arguments.end(), extraArguments.begin(), extraArguments.end());
    // The server must inherit the descriptor under the very number given after -displayfd.
    start.passFd = ready[1];
    try {
        server_ = std::make_unique<test::ChildProcess>(kXvfb, start);
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the pipe is closed by
        // hand.
        close(ready[0]);
        close(ready[1]);
        throw;
    }
    // With this copy open, a server that dies early would not end the pipe, and the read would
    // wait out its 20 s.
    close(ready[1]);
    const std::string number = readDisplayNumber(ready[0], std::chrono::seconds(20));
    close(ready[0]);
    if (number.empty()) {
        server_.reset();
        throw std::runtime_error("Xvfb did not start");
    }
    display_ = ":" + number;
    if (!options.monitors.empty()) {
        XClient client(display_);
        client.setMonitors(options.monitors);
    }
}

XvfbServer::~XvfbServer() {
    stop();
}

void XvfbServer::stop() {
    if (server_) {
        kill(server_->pid(), SIGCONT);  // a stopped server takes SIGTERM only once it goes on
        server_->stop(SIGTERM, std::chrono::seconds(5));
        // Once reset, a second stop(), such as the destructor's, and a later signal() do nothing,
        // so no signal goes to a process id that may be in use again.
        server_.reset();
    }
}

void XvfbServer::signal(int number) {
    if (server_) {
        kill(server_->pid(), number);
    }
}

}  // namespace kelm::x11test
