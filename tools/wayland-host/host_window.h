#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "picture.h"

struct wl_buffer;
struct wl_compositor;
struct wl_display;
struct wl_registry;
struct wl_shm;
struct wl_surface;
struct wp_viewport;
struct wp_viewporter;
struct xdg_surface;
struct xdg_toplevel;
struct xdg_wm_base;

namespace kelm::wayland_host {

// One xdg-shell toplevel showing a Picture through wl_shm buffers, on $WAYLAND_DISPLAY.
// The picture is in buffer pixels; the window is `scale` times smaller in the compositor's
// points, as a HiDPI client draws on a scaled output: a whole scale through the buffer scale,
// a fractional one through a viewport.
class HostWindow {
  public:
    HostWindow() = default;
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    // Connects, maps the window with the picture and waits until the compositor has shown it
    // (its first frame callback). Returns an error text, empty on success.
    std::string open(Picture& picture, const std::string& title, const std::string& appId,
                     double scale = 1);

    // Shows the picture again after it changed (all of it, or only `damaged` when given):
    // a new buffer committed, answered once the compositor has taken it. False once the
    // connection is broken.
    bool show();
    bool show(const sample::Geometry& damaged);

    int fileDescriptor() const;
    // Dispatches what the compositor sent, reading first when its descriptor is `readable`
    // (reading otherwise would block); false once the connection is broken or the compositor
    // closed the window.
    bool pumpEvents(bool readable);
    // Unmaps the window and waits until the compositor has seen that.
    void close();

  private:
    struct Buffer {
        wl_buffer* buffer = nullptr;
        void* memory = nullptr;
        std::size_t size = 0;
        int width = 0;
        int height = 0;
        bool busy = false;
    };

    static void global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                       std::uint32_t version);
    static void configure(void* data, xdg_surface* surface, std::uint32_t serial);
    static void toplevelClose(void* data, xdg_toplevel* toplevel);
    static void released(void* data, wl_buffer* buffer);

    Buffer* freeBuffer();
    bool commit(int x, int y, int width, int height);
    void destroyBuffers();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    xdg_wm_base* wmBase_ = nullptr;
    wl_surface* surface_ = nullptr;
    wp_viewporter* viewporter_ = nullptr;
    wp_viewport* viewport_ = nullptr;
    xdg_surface* xdgSurface_ = nullptr;
    xdg_toplevel* toplevel_ = nullptr;
    Picture* picture_ = nullptr;
    double scale_ = 1;
    std::vector<Buffer*> buffers_;
    bool configured_ = false;
    bool closedByCompositor_ = false;
};

}  // namespace kelm::wayland_host
