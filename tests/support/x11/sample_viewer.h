#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "child.h"

namespace kelm::x11test {

struct Area {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The sample viewer running on a test's display, driven line by line. It is told to exit (and
// killed if it does not) when the object goes away.
class SampleViewer {
  public:
    // Starts it and waits until its main window is mapped and painted (and managed, under a
    // window manager). With `argb` its windows have the 32-bit visual with alpha. Throws
    // std::runtime_error when it does not become ready.
    SampleViewer(const std::string& display, Area window, Area composition, bool argb = false);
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
    // Asks the viewer where its main window is now.
    void locate();

    Child child_;
    std::uint32_t mainWindow_ = 0;
    Area window_;
    Area composition_;
};

// The sample viewer's geometry syntax: "WxH+X+Y".
std::string geometry(Area area);

}  // namespace kelm::x11test
