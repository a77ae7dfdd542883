/*
 * Runs a program as a child, talks to it through pipes with time limits, and ends and reaps it.
 * The constructor starts it by posix_spawn or by fork and exec, and throws if it cannot. Output is
 * read in chunks into a buffer that readLine(), readRest() and outputWaiting() share, with an
 * offset marking what was already handed out; error output is not buffered. The exit status is
 * recorded once, when the child is reaped, and from then on the process id is no longer signalled.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

#include "write_all.h"

extern char** environ;

namespace kelm::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as waiting without end.
int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Resetting to -1 makes a second call harmless; the number may by then belong to another open
// file.
void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Owns both ends until they are swapped out, so an exception or early return closes whatever is
// left.
struct Pipe {
    int read = -1;
    int write = -1;

    ~Pipe() {
        closeFd(read);
        closeFd(write);
    }
    bool open() {
        int ends[2];
        // Close-on-exec keeps these ends out of other children. A stray copy of a write end would
        // hold back the end of file that readers wait for.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        read = ends[0];
        write = ends[1];
        return true;
    }
};

// Our environment with `extra` ("NAME=value") set, each replacing an inherited one of its name.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> entries(extra);
    const auto overridden = [&](const std::string& entry) {
        // The name keeps its '=', so "HOME=/b" replaces "HOME=/a" but leaves "HOMER=x" alone.
        const std::string name = entry.substr(0, entry.find('=') + 1);
        for (const auto& e : extra) {
            if (e.compare(0, name.size(), name) == 0) {
                return true;
            }
        }
        return false;
    };
    for (char** e = environ; *e != nullptr; ++e) {
        if (!overridden(*e)) {
            entries.emplace_back(*e);
        }
    }
    return entries;
}

// The pointers lead into `strings`, which must stay alive and unchanged while they are used. The
// null at the end is how exec finds the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& extraEnvironment)
    : ChildProcess(program, Options{arguments, extraEnvironment}) {}

ChildProcess::ChildProcess(const std::string& program, const Options& options)
    : endSignal_(options.endSignal), endGrace_(options.endGrace) {
    // This holds for the whole process: writing to a child that has gone then fails with an error
    // instead of killing the test. An ignored signal stays ignored across exec, so the child
    // starts that way too.
    std::signal(SIGPIPE, SIG_IGN);
    // Everything the child needs is made before fork: after it only system calls are safe.
    std::vector<std::string> argStorage{program};
    argStorage.insert(argStorage.end(), options.arguments.begin(), options.arguments.end());
    const std::vector<char*> argv = pointersTo(argStorage);
    std::vector<std::string> envStorage = environmentWith(options.environment);
    const std::vector<char*> envp = pointersTo(envStorage);

    Pipe in, out, err, execFailure;
    if ((options.pipes && (!in.open() || !out.open())) || (options.errorPipe && !err.open()) ||
        !execFailure.open()) {
        throw std::runtime_error("cannot make pipes for " + program);
    }
    const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (options.spawned) {
        if (options.passFd >= 0) {
            throw std::invalid_argument("a spawned child keeps no descriptor of ours");
        }
        // dup2 clears close-on-exec on the copies, so the child keeps its three standard streams
        // while the originals close at exec. No attributes are passed, so unlike a forked child
        // this one stays in our process group and gets no signal when we die.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, options.pipes ? in.read : devNull, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, options.pipes ? out.write : devNull,
                                         STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, options.errorPipe ? err.write : devNull,
                                         STDERR_FILENO);
        const int failed =
            ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (devNull >= 0) {
            ::close(devNull);
        }
        // posix_spawn returns the error itself, and after a failure the process id it leaves is
        // unspecified.
        if (failed != 0) {
            pid_ = -1;
            throw std::runtime_error("could not start " + program);
        }
        // Our ends move into the object; the child's ends stay in the Pipe objects and close on
        // return, so that the child's exit shows up as end of file.
        std::swap(input_, in.write);
        std::swap(output_, out.read);
        std::swap(error_, err.read);
        return;
    }
    // Read before the fork, for the child to compare with.
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal will come; a changed parent
        // id reveals that.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // A group of its own, so that only the test signals it. In the group of the test, a
        // child the test has stopped (a frozen X server) would be sent SIGHUP and SIGCONT by the
        // kernel as soon as that group is orphaned (the shell that started the tests leaves
        // them running in the background and exits), and go on in the middle of the test.
        ::setpgid(0, 0);
        ::dup2(options.pipes ? in.read : devNull, STDIN_FILENO);
        ::dup2(options.pipes ? out.write : devNull, STDOUT_FILENO);
        ::dup2(options.errorPipe ? err.write : devNull, STDERR_FILENO);
        if (options.passFd >= 0) {
            ::fcntl(options.passFd, F_SETFD, 0);  // kept open across exec
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        // The exec failure pipe closes on a successful exec; otherwise it carries the error.
        const int error = errno;
        [[maybe_unused]] const ssize_t told = ::write(execFailure.write, &error, sizeof error);
        ::_exit(127);
    }
    if (devNull >= 0) {
        ::close(devNull);
    }
    // Our copy of the write end must go first, or the read below would not see end of file after a
    // successful exec.
    closeFd(execFailure.write);
    if (pid_ < 0) {
        throw std::runtime_error("could not start " + program);
    }
    int error = 0;
    ssize_t told = 0;
    // Blocks until the child has either replaced itself, which gives 0 bytes, or sent its errno.
    // The constructor therefore returns with the program already running.
    do {
        told = ::read(execFailure.read, &error, sizeof error);
    } while (told < 0 && errno == EINTR);
    // Reaped here, because the destructor does not run for an object whose constructor throws.
    if (told > 0) {
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw std::runtime_error("could not start " + program);
    }
    std::swap(input_, in.write);
    std::swap(output_, out.read);
    std::swap(error_, err.read);
}

// May block for the whole grace period. The read ends close last, so the child can still write
// while it shuts down.
ChildProcess::~ChildProcess() {
    stop(endSignal_, endGrace_);
    closeFd(output_);
    closeFd(error_);
}

bool ChildProcess::write(const std::string& bytes) {
    return writeAll(input_, bytes.data(), bytes.size());
}

void ChildProcess::closeInput() {
    closeFd(input_);
}

// Adds at most one chunk to the buffer. False can mean a timeout, after which a later call may
// succeed, or the end of the output, which is remembered in outputEnded_.
bool ChildProcess::fillOutput(Clock::time_point deadline) {
    if (outputEnded_ || output_ < 0) {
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

// Returns a line without its newline; the timeout covers the whole call. From "ab\ncd" the first
// call gives "ab" and sets consumed_ to 3; the next drops those 3 bytes and searches on from index
// 2. On failure the unfinished "cd" stays buffered for a later readLine() or readRest().
std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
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

// Bytes already buffered count, even if they are not yet a whole line.
bool ChildProcess::outputWaiting(std::chrono::milliseconds timeout) {
    if (consumed_ < buffered_.size()) {
        return true;
    }
    if (outputEnded_ || output_ < 0) {
        return false;
    }
    pollfd p{output_, POLLIN, 0};
    // A closed, empty pipe also wakes poll(), with a hang-up alone; testing POLLIN keeps that from
    // passing as output.
    return ::poll(&p, 1, static_cast<int>(timeout.count())) > 0 && (p.revents & POLLIN) != 0;
}

// Collects until the output ends or time runs out, and returns what came either way, beginning
// with anything readLine() left behind.
std::string ChildProcess::readRest(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (fillOutput(deadline)) {
    }
    std::string rest = buffered_.substr(consumed_);
    buffered_.clear();
    consumed_ = 0;
    return rest;
}

// Waits for the error output to close, so with a child that keeps running it takes the full
// timeout. Without an error pipe it returns an empty string at once.
std::string ChildProcess::readError(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string text;
    while (error_ >= 0) {
        pollfd p{error_, POLLIN, 0};
        if (::poll(&p, 1, remainingMs(deadline)) <= 0) {
            break;
        }
        char chunk[4096];
        const ssize_t n = ::read(error_, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

bool ChildProcess::ended(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!status_ && pid_ > 0) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        // An error other than an interruption means there is no child to wait for, and is recorded
        // as -1, as is death by a signal.
        if (done == pid_ || (done < 0 && errno != EINTR)) {
            status_ = done == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        // Checked after waitpid, so a timeout of 0 still looks once.
        if (Clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status_.has_value();
}

// -1 stands for still running as well as for death by a signal; ended() tells the two apart.
int ChildProcess::wait(std::chrono::milliseconds timeout) {
    return ended(timeout) ? *status_ : -1;
}

// Closing the input first lets a child that reads to end of file finish by itself.
void ChildProcess::stop(int signal, std::chrono::milliseconds grace) {
    closeInput();
    // Once reaped, the process id may be given to another process, so it must not be signalled.
    if (pid_ <= 0 || status_) {
        return;
    }
    ::kill(pid_, signal);
    // On a timeout the child is still unreaped, so its id remains valid for the SIGKILL that
    // follows.
    if (signal != SIGKILL && ended(grace)) {
        return;
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // Usually -1 here, but a child that exited just before the SIGKILL still yields its exit code.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace kelm::test
