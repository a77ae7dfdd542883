#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kelm::x11test {

// A helper program started by a test: its standard input and output are pipes to us, and it
// dies with us (parent-death signal), so that nothing outlives a test that crashed.
class Child {
  public:
    struct Options {
        std::vector<std::string> arguments;                            // without the program
        std::vector<std::pair<std::string, std::string>> environment;  // set or replaced
        int passFd = -1;    // a descriptor the child keeps, at the same number
        bool pipes = true;  // standard input and output as pipes; /dev/null otherwise
    };

    // Throws std::runtime_error when the program cannot be started.
    Child(const std::string& program, const Options& options);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }

    bool writeLine(const std::string& line);
    // The next line of standard output without its line feed; nothing on time-out or end.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    void closeInput();

    // Waits for the end; the exit status, or nothing when it did not end in time.
    std::optional<int> wait(std::chrono::milliseconds timeout);
    // Asks the child to end with `signal`, then kills it after `grace`; always reaps it.
    void stop(int signal, std::chrono::milliseconds grace);

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string buffered_;
    std::optional<int> status_;
};

}  // namespace kelm::x11test
