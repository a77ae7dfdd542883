/*
 * Starts a helper program with fork and execve and talks to it in lines over two pipes. A
 * descriptor of -1 means closed, and reads and writes check for that. The exit status is collected
 * once and kept in status_, which wait and stop consult before touching the process again.
 * Destruction goes through stop, so a child still running is ended there.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kelm::x11test {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Never negative, because poll takes a negative time-out as waiting forever.
    return left < 0 ? 0 : static_cast<int>(left);
}

void closeFd(int& fd) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
}

}  // namespace

Child::Child(const std::string& program, const Options& options) {
    // Writing to a child that has ended must make write fail, not kill the test process. The
    // setting is process-wide.
    std::signal(SIGPIPE, SIG_IGN);
    // Everything the child needs is built before fork: after it only system calls are safe.
    std::vector<std::string> argStorage{program};
    argStorage.insert(argStorage.end(), options.arguments.begin(), options.arguments.end());
    // argv and envp point into the strings of argStorage and envStorage, so those vectors must not
    // change once the pointers are taken.
    std::vector<char*> argv;
    for (auto& a : argStorage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    std::vector<std::string> envStorage;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : options.environment) {
            // The "=" keeps a name from matching a longer one: replacing DISPLAY leaves
            // DISPLAY_X=1 alone.
            replaced = replaced || entry.rfind(name + "=", 0) == 0;
        }
        if (!replaced) {
            envStorage.push_back(entry);
        }
    }
    for (const auto& [name, value] : options.environment) {
        envStorage.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : envStorage) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other programs started later, where a stray copy would
    // hide the end of input or output. The copies dup2 makes on the standard descriptors lack the
    // flag and survive the exec.
    if (options.pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) {
        throw std::runtime_error("cannot make pipes for " + program);
    }
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no signal would come; a
        // changed parent id shows that.
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(options.pipes ? in[0] : devNull, STDIN_FILENO);
        dup2(options.pipes ? out[1] : devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
        if (options.passFd >= 0) {
            fcntl(options.passFd, F_SETFD, 0);  // keep it open across exec
        }
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only if execve failed, so wait then reports 127. _exit skips the exit handlers
        // and stdio buffers copied from the parent.
        _exit(127);
    }
    // Our copy of the child's output end must go, or readLine would never see the end of output.
    // Without pipes these are -1 and closeFd does nothing.
    closeFd(in[0]);
    closeFd(out[1]);
    int unused = devNull;
    closeFd(unused);
    input_ = in[1];
    output_ = out[0];
    if (pid_ < 0) {
        closeFd(input_);
        closeFd(output_);
        throw std::runtime_error("cannot start " + program);
    }
}

Child::~Child() {
    stop(SIGTERM, std::chrono::seconds(5));
}

bool Child::writeLine(const std::string& line) {
    const std::string bytes = line + "\n";
    std::size_t done = 0;
    while (input_ >= 0 && done < bytes.size()) {
        const ssize_t n = write(input_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return done == bytes.size();
}

std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto end = buffered_.find('\n');
        // Complete lines already buffered are served first, even after the output has closed.
        // After reading "a\nb\nc", two calls give "a" and "b"; "c" waits for its line feed and is
        // not returned if the output ends first.
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        if (output_ < 0) {
            return std::nullopt;
        }
        pollfd fd{output_, POLLIN, 0};
        if (poll(&fd, 1, millisecondsLeft(deadline)) <= 0) {
            return std::nullopt;
        }
        char chunk[4096];
        const ssize_t n = read(output_, chunk, sizeof chunk);
        if (n <= 0) {
            closeFd(output_);
            continue;
        }
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

void Child::closeInput() {
    closeFd(input_);
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_ && pid_ > 0) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_ || done < 0) {
            // A child killed by a signal, or one waitpid cannot report on, gives -1.
            status_ = done == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (Clock::now() >= deadline) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

void Child::stop(int signal, std::chrono::milliseconds grace) {
    closeInput();
    // Once the child is reaped its pid may belong to another process, so no signal is sent when
    // status_ is set.
    if (pid_ > 0 && !status_) {
        kill(pid_, signal);
        if (!wait(grace)) {
            kill(pid_, SIGKILL);
            wait(std::chrono::seconds(30));
        }
    }
    closeFd(output_);
}

}  // namespace kelm::x11test
