#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace kelm::x11test {

struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    friend bool operator==(const Area&, const Area&) = default;
};

// The sample viewer running on a test's display, driven line by line. It is told to exit (and
// killed if it does not) when the object goes away.
class SampleViewer {
  public:
    // Starts it and waits until its main window is mapped and painted (and managed, under a
    // window manager). With `argb` its windows have the 32-bit visual with alpha. Throws
    // std::runtime_error when it does not become ready.
    // `extraArguments` go to the viewer as they are, for example {"--pattern", "photo"}.
    SampleViewer(const std::string& display, Area window, Area composition, bool argb = false,
                 const std::vector<std::string>& extraArguments = {});
    ~SampleViewer();
    SampleViewer(const SampleViewer&) = delete;
    SampleViewer& operator=(const SampleViewer&) = delete;

    pid_t pid() const { return child_.pid(); }
    std::uint32_t mainWindow() const { return mainWindow_; }
    // The main window's inside on the root, as the server placed it: under a window manager
    // not where it was asked for, but moved by the frame, border and title bar.
    const Area& window() const { return window_; }
    // The composition inside the main window, and where that is on the root.
    const Area& composition() const { return composition_; }
    Area compositionOnScreen() const;
    // Asks the viewer where its main window is now, and keeps the answer as window().
    const Area& locate();

    // Sends one command and returns its answer once the server has applied it; throws
    // std::runtime_error when the answer is an error or does not come.
    std::string command(const std::string& line);
    void moveComposition(Area composition);
    void moveWindow(int x, int y);
    // Opens an extra window and returns its id.
    std::uint32_t openPalette(Area at);
    std::uint32_t openSmall(Area at);
    std::uint32_t openMenu(Area at);
    // Ends the viewer and waits until it has gone.
    void exit();

  private:
    std::uint32_t open(const std::string& kind, Area at);

    test::ChildProcess child_;
    std::uint32_t mainWindow_ = 0;
    Area window_;
    Area composition_;
};

// The sample viewer's geometry syntax: "WxH+X+Y".
std::string geometry(Area area);

// Runs `look` (a capture, and checks of what it shows against where the viewer is) while the
// viewer's window stays where it is: when a window manager moved it meanwhile, `look` runs
// again. A manager may place a window once more after it first showed it (weston does so for
// X windows at their next frame); it does not keep moving it, so a few turns are plenty.
template <class Look>
auto whileStill(SampleViewer& viewer, const Look& look) {
    for (int turn = 1;; ++turn) {
        const Area before = viewer.locate();
        auto result = look();
        if (viewer.locate() == before || turn == 4) {
            return result;
        }
    }
}

}  // namespace kelm::x11test
