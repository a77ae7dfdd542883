#include "child_process.h"

#include "write_all.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace kelm::test {
namespace {

int remainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& extraEnvironment) {
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    std::vector<std::string> argStorage{program};
    argStorage.insert(argStorage.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : argStorage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // The extra variables replace inherited ones of the same name.
    std::vector<std::string> envStorage(extraEnvironment);
    const auto overridden = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const auto& extra : extraEnvironment) {
            if (extra.compare(0, name.size(), name) == 0) {
                return true;
            }
        }
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
        if (!overridden(*e)) {
            envStorage.emplace_back(*e);
        }
    }
    std::vector<char*> envp;
    for (auto& e : envStorage) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    if (rc != 0) {
        pid_ = -1;
        throw std::runtime_error("could not start " + program);
    }
}

ChildProcess::~ChildProcess() {
    closeFd(input_);
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    closeFd(output_);
    closeFd(error_);
}

bool ChildProcess::write(const std::string& bytes) {
    return writeAll(input_, bytes.data(), bytes.size());
}

void ChildProcess::closeInput() {
    closeFd(input_);
}

bool ChildProcess::fillOutput(std::chrono::steady_clock::time_point deadline) {
    if (outputEnded_) {
        return false;
    }
    pollfd p{output_, POLLIN, 0};
    const int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready <= 0) {
        return false;
    }
    char chunk[65536];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n <= 0) {
        outputEnded_ = true;
        return false;
    }
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t searchFrom = consumed_;
    for (;;) {
        const auto feed = buffered_.find('\n', searchFrom);
        if (feed != std::string::npos) {
            std::string line = buffered_.substr(consumed_, feed - consumed_);
            consumed_ = feed + 1;
            return line;
        }
        // Drop what was read before refilling, so a long run of lines costs no repeated moves.
        buffered_.erase(0, consumed_);
        consumed_ = 0;
        // A megabyte-long line arrives in many reads: only the new bytes are searched.
        searchFrom = buffered_.size();
        if (!fillOutput(deadline)) {
            return std::nullopt;
        }
    }
}

std::string ChildProcess::readRest(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fillOutput(deadline)) {
    }
    std::string rest = buffered_.substr(consumed_);
    buffered_.clear();
    consumed_ = 0;
    return rest;
}

std::string ChildProcess::readError(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    for (;;) {
        pollfd p{error_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
            return text;
        }
        char chunk[4096];
        const ssize_t n = ::read(error_, chunk, sizeof chunk);
        if (n <= 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (status_) {
        return *status_;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return *status_;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace kelm::test
