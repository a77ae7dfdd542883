#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"

namespace kelm::x11test {

// How the servers and window managers of a test desktop run: without pipes, and asked to end
// with SIGTERM, so that they clean up after themselves (Xvfb its lock file), killed after 5 s.
test::ChildProcess::Options serverOptions(std::vector<std::string> arguments,
                                          std::vector<std::string> environment = {});

struct MonitorSpec {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct XvfbOptions {
    int width = 1280;
    int height = 800;
    int depth = 24;
    // Monitors to describe through RandR; empty leaves the server's own single one.
    std::vector<MonitorSpec> monitors;
    // Under weston: its output's scale, by which it enlarges the X windows Xwayland draws at 1x.
    int outputScale = 1;
};

// A private X server for one test: it picks a free display number itself (-displayfd), listens
// on no TCP port, and is stopped when the object goes away, however the test ends.
class XvfbServer {
  public:
    // Throws std::runtime_error when the server does not come up.
    explicit XvfbServer(const XvfbOptions& options = {});
    // With more server arguments, for example "-extension", "X-Resource" to switch one off.
    XvfbServer(const XvfbOptions& options, const std::vector<std::string>& extraArguments);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // ":N", for DISPLAY or a connection.
    const std::string& display() const { return display_; }
    // Stops the server now, as if the display went away.
    void stop();
    // Sends the server a signal: SIGKILL to lose it at once, SIGSTOP and SIGCONT to freeze it
    // and let it go on.
    void signal(int number);

  private:
    std::unique_ptr<test::ChildProcess> server_;
    std::string display_;
};

}  // namespace kelm::x11test
