#pragma once

#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace kelm::waylandtest {

// A PipeWire daemon of a test's own: a private runtime folder, a session bus, pipewire and
// wireplumber (which links streams to the nodes they ask for). Everything it starts ends with
// it. Throws std::runtime_error, with the daemons' logs, when they cannot start.
class PipeWireDaemon {
  public:
    PipeWireDaemon();
    ~PipeWireDaemon();
    PipeWireDaemon(const PipeWireDaemon&) = delete;
    PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;

    const std::string& runtimeDir() const { return runtimeDir_; }
    // "NAME=value" entries that reach this daemon, for children.
    std::vector<std::string> environment() const;
    // Points this process's own PipeWire clients at the daemon.
    void useInThisProcess() const;
    // Ends the daemon now (a test of what a stream does when it goes away).
    void stop();
    // What the daemons wrote, for a failing test's message.
    std::string logs() const;

  private:
    void start();

    std::string runtimeDir_;
    std::string busAddress_;
    std::unique_ptr<test::ChildProcess> bus_;
    std::unique_ptr<test::ChildProcess> pipewire_;
    std::unique_ptr<test::ChildProcess> wireplumber_;
};

}  // namespace kelm::waylandtest
