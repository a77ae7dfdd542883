/*
 * Runs a bus, pipewire and wireplumber as children around one temporary folder, which holds their
 * socket and logs. Start order matters: the bus address goes into the environment of the other
 * two, and wireplumber is launched once pipewire's socket exists. Teardown goes the other way,
 * with the folder removed last. A failed start takes the same teardown path, after the logs have
 * been copied into the exception.
 */
#include "pipewire_daemon.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kelm::waylandtest {

namespace {

constexpr auto kStartTime = std::chrono::seconds(30);

// Waits until `name` exists in `folder`, watching the folder rather than looking again and again.
bool awaitFile(const std::string& folder, const std::string& name,
               std::chrono::milliseconds timeout) {
    // Non-blocking, because the loop below reads until nothing is left and must not hang there.
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0) {
        return false;
    }
    inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Checked after the watch is set. In the opposite order, a file created between the two steps
    // would be missed and the wait would run to its timeout.
    bool found = std::filesystem::exists(folder + "/" + name);
    while (!found) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd fd{watch, POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left.count()));
        char events[4096];
        // Empties the queue, or the next poll would return at once for old events. Their contents
        // do not matter, since the folder itself is checked again.
        while (read(watch, events, sizeof events) > 0) {
        }
        found = std::filesystem::exists(folder + "/" + name);
    }
    close(watch);
    return found;
}

test::ChildProcess::Options daemonOptions(std::vector<std::string> arguments,
                                          std::vector<std::string> environment) {
    test::ChildProcess::Options options;
    options.arguments = std::move(arguments);
    options.environment = std::move(environment);
    options.pipes = false;
    options.errorPipe = false;
    options.endSignal = SIGTERM;
    options.endGrace = std::chrono::seconds(3);
    return options;
}

}  // namespace

PipeWireDaemon::PipeWireDaemon() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char folder[] = "/tmp/kelm-pipewire-XXXXXX";
    if (!mkdtemp(folder)) {
        throw std::runtime_error("no runtime folder for PipeWire");
    }
    runtimeDir_ = folder;
    chmod(folder, 0700);
    try {
        start();
    } catch (...) {
        // The destructor does not run for a daemon that never was: end what started here.
        stop();
        bus_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(runtimeDir_, ignored);
        throw;
    }
}

void PipeWireDaemon::start() {
    test::ChildProcess::Options busOptions;
    // The bus prints its address on standard output, where readLine below picks it up; getting
    // that line also shows that the bus is up.
    busOptions.arguments = {"--session", "--nofork", "--nopidfile", "--print-address=1"};
    busOptions.errorPipe = false;
    busOptions.endSignal = SIGTERM;
    busOptions.endGrace = std::chrono::seconds(3);
    bus_ = std::make_unique<test::ChildProcess>("/usr/bin/dbus-daemon", busOptions);
    const auto address = bus_->readLine(kStartTime);
    if (!address || address->empty()) {
        throw std::runtime_error("the session bus for PipeWire did not start");
    }
    busAddress_ = *address;

    // The daemons write their logs to files of the runtime folder (they are not our pipes).
    auto logged = [&](const std::string& program, const std::string& log) {
        // `exec` replaces the shell with the daemon, so the end signal reaches the daemon and not
        // a shell in front of it. environment() is called here, after busAddress_ is set.
        test::ChildProcess::Options options = daemonOptions(
            {"-c", "exec " + program + " >" + runtimeDir_ + "/" + log + " 2>&1"}, environment());
        return std::make_unique<test::ChildProcess>("/bin/sh", options);
    };
    pipewire_ = logged("pipewire", "pipewire.log");
    if (!awaitFile(runtimeDir_, "pipewire-0", kStartTime)) {
        // The logs are read while the message is built, before the constructor's handler deletes
        // the folder.
        throw std::runtime_error("pipewire did not start:\n" + logs());
    }
    // Started without a wait: the constructor returns while wireplumber may still be coming up.
    wireplumber_ = logged("wireplumber", "wireplumber.log");
}

PipeWireDaemon::~PipeWireDaemon() {
    stop();
    bus_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(runtimeDir_, ignored);
}

// Ends wireplumber before the daemon it is a client of. The bus and the folder stay until the
// destructor, so logs() still works afterwards, and a second call finds nothing to end.
void PipeWireDaemon::stop() {
    wireplumber_.reset();
    pipewire_.reset();
}

std::vector<std::string> PipeWireDaemon::environment() const {
    return {"XDG_RUNTIME_DIR=" + runtimeDir_, "PIPEWIRE_RUNTIME_DIR=" + runtimeDir_,
            "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "DISPLAY=", "WAYLAND_DISPLAY="};
}

void PipeWireDaemon::useInThisProcess() const {
    // Affects only connections made after this call, so it belongs before the process's PipeWire
    // clients are created.
    setenv("PIPEWIRE_RUNTIME_DIR", runtimeDir_.c_str(), 1);
}

std::string PipeWireDaemon::logs() const {
    // A log that does not exist yet gives just its heading.
    std::string text;
    for (const char* log : {"pipewire.log", "wireplumber.log"}) {
        std::ifstream file(runtimeDir_ + "/" + log);
        std::stringstream contents;
        contents << file.rdbuf();
        text += std::string("--- ") + log + "\n" + contents.str();
    }
    return text;
}

}  // namespace kelm::waylandtest
