#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "canvas.h"
#include "geometry.h"

namespace kelm::sample {

// The host application the capture tests aim at: a main window with a pasteboard and a
// composition, and on command a palette, a small window and an override-redirect menu.
class Viewer {
  public:
    Viewer() = default;
    ~Viewer();
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    // Connects to $DISPLAY, maps the main window painted, and waits until the server has it
    // (and a window manager, if one runs, has taken it in). With `argb` every window has a
    // 32-bit visual with alpha, and the main window a translucent corner. Returns an error
    // text, empty on success.
    std::string open(const Geometry& window, const Geometry& composition, bool argb);
    // The composition's picture from now on (before open, or at the next repaint).
    void usePattern(Pattern pattern) { pattern_ = pattern; }
    // Draws the composition (its place and size, given to open and to "comp" in composition
    // units) over `scale` screen pixels per unit, as a HiDPI-aware host does at 100 % zoom.
    void drawAtScale(double scale) { scale_ = scale; }
    // Before open: the main window draws itself, as GL clients do, instead of leaving its
    // picture to the server as its background; what the server exposes (a part that was covered,
    // now shown) it draws again only `delay` later, or never without one.
    void repaintExposuresLate(std::optional<std::chrono::milliseconds> delay);

    // Applies one command line; returns the answer line ("ok ..." or "error ...").
    // Sets `quit` for "exit".
    std::string apply(std::string_view line, bool& quit);

    int fileDescriptor() const { return xcb_get_file_descriptor(connection_); }
    // Drains events; false once the connection to the server is broken.
    bool pumpEvents();
    // Milliseconds until an exposed part is due to be drawn again, -1 while none waits; then
    // draws the parts that are due.
    int untilRepaintDue() const;
    void repaintDue();
    xcb_window_t mainWindow() const { return main_; }

  private:
    enum class Kind { main, palette, small, menu };

    xcb_window_t createWindow(Kind kind, const Geometry& at, Rgb colour);
    void setProperty(xcb_window_t window, std::string_view name, xcb_atom_t type,
                     std::uint8_t format, std::uint32_t count, const void* data);
    xcb_atom_t atom(std::string_view name);
    void repaint();
    // Shows part of the picture in the main window (its own coordinates).
    void show(const xcb_rectangle_t& part);
    // Fills a rectangle of the main window with the next of a few colours; answers them.
    std::string paint(const Geometry& at);
    // A round trip: once it returns, the server has applied every request sent before it.
    bool sync();
    void waitForMap(xcb_window_t window, Kind kind);
    // Whether the window shows at its whole size inside every window above it (a manager's
    // frame), on the screen or not.
    bool shownWhole(xcb_window_t window);
    bool windowManagerRunning();
    // "ok X Y WIDTH HEIGHT": where the main window's inside is on the root, as the server says
    // after any window manager placed and framed it.
    std::string where();

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
    int screenNumber_ = 0;
    xcb_visualid_t visual_ = 0;
    xcb_colormap_t colormap_ = 0;  // for a visual other than the root's
    bool glass_ = false;
    PixelFormat format_;
    xcb_window_t main_ = 0;
    xcb_pixmap_t picture_ = 0;
    xcb_gcontext_t gc_ = 0;
    Geometry window_;
    Geometry composition_;
    Pattern pattern_ = Pattern::gradients;
    double scale_ = 1;
    int paints_ = 0;
    std::vector<xcb_window_t> windows_;  // every window made, so that exit can take them down
    // With the main window drawing itself: the delay of its answer to an exposure, if it answers.
    bool drawsItself_ = false;
    std::optional<std::chrono::milliseconds> exposureDelay_;
    struct Exposed {
        std::chrono::steady_clock::time_point due;
        xcb_rectangle_t part;
    };
    std::vector<Exposed> exposed_;
};

}  // namespace kelm::sample
