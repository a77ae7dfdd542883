#pragma once

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelm::test {

// A program started with pipes on its standard input, output and error, for tests that speak
// to the real binaries. The child is killed and reaped when the object goes away.
class ChildProcess {
  public:
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments = {},
                 const std::vector<std::string>& extraEnvironment = {});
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
    // Everything left on standard output until it ends (or the timeout passes).
    std::string readRest(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    std::string readError(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The exit status, or -1 when it did not exit in time or ended by a signal.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  private:
    bool fillOutput(std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int error_ = -1;
    std::string buffered_;
    std::size_t consumed_ = 0;  // bytes of buffered_ already handed out
    bool outputEnded_ = false;
    std::optional<int> status_;
};

}  // namespace kelm::test
