#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "child_process.h"
#include "sample_viewer.h"

namespace kelm::waylandtest {

using x11test::Area;

// The Wayland test host running on a test desktop's compositor, driven line by line like the
// sample viewer. It is told to exit (and killed if it does not) when the object goes away.
class WaylandHost {
  public:
    struct Options {
        int width = 1200;
        int height = 800;
        Area composition{280, 200, 640, 360};
        std::string title = "Kelm Wayland Host";
        std::string appId = "kelm-wayland-host";
        bool photo = false;  // the photo-like pattern in place of the gradients
        // Buffer pixels per point; the sizes and places above are in points.
        double scale = 1;
    };

    // Starts it with `environment` (at least WAYLAND_DISPLAY and XDG_RUNTIME_DIR) and waits
    // until the compositor has shown its window. Throws std::runtime_error, with what the host
    // said on its standard error, when it does not become ready.
    WaylandHost(const std::vector<std::string>& environment, const Options& options);
    ~WaylandHost();
    WaylandHost(const WaylandHost&) = delete;
    WaylandHost& operator=(const WaylandHost&) = delete;

    pid_t pid() const { return child_.pid(); }
    // The window's size and the composition inside it, in the window's own points.
    int width() const { return width_; }
    int height() const { return height_; }
    const Area& composition() const { return composition_; }

    // Sends one command and returns its answer once the compositor has taken it; throws
    // std::runtime_error when the answer is an error or does not come.
    std::string command(const std::string& line);
    void moveComposition(Area composition);
    void resize(int width, int height);
    // Ends the host and waits until it has gone.
    void exit();

  private:
    test::ChildProcess child_;
    int width_;
    int height_;
    Area composition_;
};

}  // namespace kelm::waylandtest
