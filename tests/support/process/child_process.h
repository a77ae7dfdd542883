#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace kelm::test {

// A program started by a test or a benchmark: the real binaries spoken to over pipes, or the
// servers and window managers of a test desktop. It dies with us (parent-death signal), so
// nothing outlives a test that crashed, and it is ended and reaped when the object goes away.
class ChildProcess {
  public:
    struct Options {
        std::vector<std::string> arguments;    // without the program
        std::vector<std::string> environment;  // "NAME=value", each set or replacing ours
        bool pipes = true;                     // standard input and output as pipes to us
        bool errorPipe = true;                 // standard error as a pipe to us
        int passFd = -1;                       // a descriptor the child keeps, at the same number
        // Started with posix_spawn, as a parent application starts its helpers, instead of
        // fork: the child gets no copy of our memory map, so our own next writes to our memory
        // are no copy-on-write faults (tens of microseconds a page in a virtual machine). Such a
        // child does not die with us: only for programs that end at the end of their input.
        // It keeps no descriptor of ours (passFd is refused).
        bool spawned = false;
        // How the end of the object ends a child still running: this signal, then SIGKILL
        // after `endGrace`.
        int endSignal = SIGKILL;
        std::chrono::milliseconds endGrace{0};
    };

    // Throws std::runtime_error when the program cannot be started. Streams that are not
    // pipes are /dev/null.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments = {},
                 const std::vector<std::string>& extraEnvironment = {});
    ChildProcess(const std::string& program, const Options& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes all bytes to the child's standard input; false when the pipe is closed.
    bool write(const std::string& bytes);
    void closeInput();

    // The next line of standard output without its line feed, or nothing when none arrives in
    // time or the output ended.
    std::optional<std::string> readLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Whether output has come that is not read yet, waiting for it at most `timeout`; reads
    // nothing, so the child's writes stay held up by a full pipe.
    bool outputWaiting(std::chrono::milliseconds timeout);
    // Everything left on standard output until it ends (or the timeout passes).
    std::string readRest(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::string readError(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The exit status, or -1 when it did not exit in time or ended by a signal.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Whether the child has ended, waiting for it at most `timeout`.
    bool ended(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    // Closes its input and asks it to end with `signal`, then kills it after `grace`; always
    // reaps it.
    void stop(int signal, std::chrono::milliseconds grace);

  private:
    bool fillOutput(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    int endSignal_ = SIGKILL;
    std::chrono::milliseconds endGrace_{0};
    std::string buffered_;
    std::size_t consumed_ = 0;  // bytes of buffered_ already handed out
    bool outputEnded_ = false;
    std::optional<int> status_;  // once reaped: the exit status, or -1 after a signal
};

}  // namespace kelm::test
