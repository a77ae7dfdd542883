#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "xvfb_server.h"

struct xcb_connection_t;

namespace kelm::x11test {

// A test's own connection to the X server, for what the tests do to the screen besides
// running the sample viewer: describing monitors, setting a colour profile, and playing a
// reparenting window manager.
class XClient {
  public:
    // Throws std::runtime_error when the display cannot be opened.
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    // Describes the monitors through RandR; the first one takes over the server's output.
    void setMonitors(const std::vector<MonitorSpec>& monitors);
    void setRootIccProfile(const std::vector<std::uint8_t>& profile);

    // How a manager's frame holds its client: right inside (most managers), inside a wrapper
    // window of the client's size (KWin), right inside a frame that is itself
    // override-redirect (fluxbox, i3), or right inside a frame of 1x1 that resizeWindow sizes
    // later (KWin under Xwayland, for 10-15 ms).
    enum class Frame { plain, wrapped, overrideRedirect, sizedLater };

    // Does what a reparenting window manager does with a new window: wraps it in a frame at
    // (x, y) with a title band `titleHeight` high painted in `titleRgb`, and marks it managed.
    // Returns the frame.
    std::uint32_t frameWindow(std::uint32_t window, int x, int y, int titleHeight,
                              std::uint32_t titleRgb, Frame frame = Frame::plain);
    // Gives the window a new inside size; returns once the server has done it.
    void resizeWindow(std::uint32_t window, int width, int height);
    // Maps an override-redirect window with a child window filling it, as a toolkit's pop-up
    // menu or a manager's toolbar; returns it.
    std::uint32_t openPopUp(int x, int y, int width, int height);

    // Holds every other client of the server until ungrabServer (or the end of this client), as
    // a window manager may while it moves a window; returns once the server has done it.
    void grabServer();
    void ungrabServer();
    // Waits until a window manager has announced itself on the root (_NET_SUPPORTING_WM_CHECK,
    // set once it manages the screen); throws std::runtime_error when none does in time.
    void waitForWindowManager(std::chrono::milliseconds timeout);
    // Waits until an XSETTINGS manager owns the screen's settings selection and has published
    // its settings; throws std::runtime_error when none does in time.
    void waitForSettingsManager(std::chrono::milliseconds timeout);
    // Waits until the window is destroyed (a manager takes its frames down in its own time);
    // throws std::runtime_error when it is not in time.
    void waitUntilDestroyed(std::uint32_t window, std::chrono::milliseconds timeout);

  private:
    std::uint32_t atom(const std::string& name);
    void sync();

    xcb_connection_t* connection_ = nullptr;
    std::uint32_t root_ = 0;
    std::uint32_t rootVisual_ = 0;
    std::uint8_t rootDepth_ = 0;
};

}  // namespace kelm::x11test
