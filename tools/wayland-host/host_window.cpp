/*
 * Shows a picture in a Wayland window through shared-memory buffers. open connects, collects the
 * compositor's globals, gives the surface its toplevel role, waits for the first configure and
 * commits the first picture; after that, show commits each change. A committed buffer stays busy
 * until the compositor's release event clears the flag, so events must be dispatched before it can
 * be used again. The callbacks run inside those dispatches and leave flags that open, freeBuffer
 * and pumpEvents read.
 */
#include "host_window.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "viewporter-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace kelm::wayland_host {

namespace {

// The compositor pings to see whether the client still responds. The pong is sent only while
// events are dispatched, so the owner must keep pumping.
const xdg_wm_base_listener kWmBaseListener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

void ignoreToplevelConfigure(void*, xdg_toplevel*, std::int32_t, std::int32_t, wl_array*) {
    // The host keeps the size it was told to have: a window that plays a viewer is never
    // tiled or maximised by the tests.
}

// Waits for a frame callback, the compositor's sign that the committed picture is shown.
struct FrameDone {
    bool done = false;
    // A frame callback fires once, so its handler can free the object.
    static void callback(void* data, wl_callback* callback, std::uint32_t) {
        static_cast<FrameDone*>(data)->done = true;
        wl_callback_destroy(callback);
    }
};
const wl_callback_listener kFrameListener = {FrameDone::callback};

}  // namespace

// Also works after an open that stopped halfway, since whatever it did not reach is still null.
// close comes first so that the surface is gone before the buffers are unmapped, and the
// connection goes last because every other object lives on it.
HostWindow::~HostWindow() {
    close();
    destroyBuffers();
    if (viewporter_) {
        wp_viewporter_destroy(viewporter_);
    }
    if (wmBase_) {
        xdg_wm_base_destroy(wmBase_);
    }
    if (shm_) {
        wl_shm_destroy(shm_);
    }
    if (compositor_) {
        wl_compositor_destroy(compositor_);
    }
    if (registry_) {
        wl_registry_destroy(registry_);
    }
    if (display_) {
        wl_display_disconnect(display_);
    }
}

// Called for each global the compositor announces; interfaces not named here are passed over.
// Binding above the offered version is a protocol error, hence the min: an offer of 6 binds 4, an
// offer of 3 binds 3.
void HostWindow::global(void* data, wl_registry* registry, std::uint32_t name,
                        const char* interface, std::uint32_t version) {
    auto* self = static_cast<HostWindow*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        self->compositor_ = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        self->wmBase_ =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
        xdg_wm_base_add_listener(self->wmBase_, &kWmBaseListener, self);
    } else if (std::strcmp(interface, wp_viewporter_interface.name) == 0) {
        self->viewporter_ = static_cast<wp_viewporter*>(
            wl_registry_bind(registry, name, &wp_viewporter_interface, 1));
    }
}

// The protocol wants a configure acknowledged before the commit that answers it. open waits for
// the flag.
void HostWindow::configure(void* data, xdg_surface* surface, std::uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    static_cast<HostWindow*>(data)->configured_ = true;
}

void HostWindow::toplevelClose(void* data, xdg_toplevel*) {
    static_cast<HostWindow*>(data)->closedByCompositor_ = true;
}

// `data` is the heap-allocated Buffer itself, whose address stays good while buffers_ grows.
void HostWindow::released(void* data, wl_buffer*) {
    static_cast<Buffer*>(data)->busy = false;
}

std::string HostWindow::open(Picture& picture, const std::string& title, const std::string& appId,
                             double scale) {
    picture_ = &picture;
    scale_ = scale;
    display_ = wl_display_connect(nullptr);
    if (!display_) {
        return "cannot connect to the Wayland display (WAYLAND_DISPLAY)";
    }
    static const wl_registry_listener registryListener = {
        global, [](void*, wl_registry*, std::uint32_t) {}};
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &registryListener, this);
    // One round trip is enough for the whole list of globals to arrive. A missing viewporter is no
    // error yet, as only a fractional scale needs it.
    if (wl_display_roundtrip(display_) < 0 || !compositor_ || !shm_ || !wmBase_) {
        return "the compositor offers no wl_compositor, wl_shm and xdg_wm_base";
    }

    // 2.0 is whole and goes through the buffer scale; 1.5 differs from its rounded 2 and needs a
    // viewport, as the buffer scale is an integer.
    const bool whole = scale == std::round(scale);
    if (!whole && !viewporter_) {
        return "the compositor offers no wp_viewporter for a fractional scale";
    }
    if (whole && scale > 1 && wl_proxy_get_version(reinterpret_cast<wl_proxy*>(compositor_)) < 3) {
        return "the compositor's wl_compositor has no buffer scale";
    }

    surface_ = wl_compositor_create_surface(compositor_);
    if (!whole) {
        viewport_ = wp_viewporter_get_viewport(viewporter_, surface_);
    } else if (scale > 1) {
        wl_surface_set_buffer_scale(surface_, static_cast<std::int32_t>(scale));
    }
    xdgSurface_ = xdg_wm_base_get_xdg_surface(wmBase_, surface_);
    // libwayland keeps the pointer to a listener and does not copy the table, so these are static
    // and outlive the call.
    static const xdg_surface_listener surfaceListener = {configure};
    xdg_surface_add_listener(xdgSurface_, &surfaceListener, this);
    toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
    // Bound at version 1: the later events (bounds, capabilities) never come.
    static const xdg_toplevel_listener toplevelListener = {
        ignoreToplevelConfigure, toplevelClose,
        [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
        [](void*, xdg_toplevel*, wl_array*) {}};
    xdg_toplevel_add_listener(toplevel_, &toplevelListener, this);
    xdg_toplevel_set_title(toplevel_, title.c_str());
    xdg_toplevel_set_app_id(toplevel_, appId.c_str());
    // This commit carries no buffer: it asks for the initial configure, and attaching a buffer
    // before that is a protocol error.
    wl_surface_commit(surface_);
    while (!configured_) {
        if (wl_display_dispatch(display_) < 0) {
            return "the compositor went away before it configured the window";
        }
    }

    FrameDone shown;
    // The frame request belongs to the next commit, so it must come before show. The round trip in
    // there may already deliver the callback, and then the loop below does not run.
    wl_callback_add_listener(wl_surface_frame(surface_), &kFrameListener, &shown);
    if (!show()) {
        return "the compositor went away while the window was shown";
    }
    while (!shown.done) {
        if (wl_display_dispatch(display_) < 0) {
            return "the compositor went away before it showed the window";
        }
    }
    return {};
}

// Reuses a released buffer of the picture's present size, or else drops released ones of other
// sizes and makes a new one. The list grows while the compositor holds on to earlier buffers. Null
// means the shared memory could not be set up.
HostWindow::Buffer* HostWindow::freeBuffer() {
    const int width = picture_->width();
    const int height = picture_->height();
    for (Buffer* buffer : buffers_) {
        if (!buffer->busy && buffer->width == width && buffer->height == height) {
            return buffer;
        }
    }
    // Buffers of an old size are let go once the compositor has released them.
    std::erase_if(buffers_, [&](Buffer* buffer) {
        if (buffer->busy || (buffer->width == width && buffer->height == height)) {
            return false;
        }
        wl_buffer_destroy(buffer->buffer);
        munmap(buffer->memory, buffer->size);
        delete buffer;
        return true;
    });

    const std::size_t size = static_cast<std::size_t>(picture_->stride()) * height;
    const int fd = memfd_create("kelm-wayland-host", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return nullptr;
    }
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        ::close(fd);
        return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm_, fd, static_cast<std::int32_t>(size));
    auto* buffer = new Buffer{wl_shm_pool_create_buffer(pool, 0, width, height, picture_->stride(),
                                                        WL_SHM_FORMAT_XRGB8888),
                              memory,
                              size,
                              width,
                              height,
                              false};
    // The buffer keeps the pool's memory alive and the request carries its own duplicate of the
    // descriptor, so both can go. The mapping stays valid without them.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    static const wl_buffer_listener bufferListener = {released};
    wl_buffer_add_listener(buffer->buffer, &bufferListener, buffer);
    buffers_.push_back(buffer);
    return buffer;
}

bool HostWindow::show() {
    return commit(0, 0, picture_->width(), picture_->height());
}

bool HostWindow::show(const sample::Geometry& damaged) {
    return commit(damaged.x, damaged.y, damaged.width, damaged.height);
}

bool HostWindow::commit(int x, int y, int width, int height) {
    Buffer* buffer = freeBuffer();
    if (!buffer) {
        return false;
    }
    // Copies the whole picture even for small damage, because a reused buffer may hold an older
    // picture outside the damaged part.
    std::memcpy(buffer->memory, picture_->pixels(), buffer->size);
    // Set before the commit, as the round trip below may already bring the release.
    buffer->busy = true;
    wl_surface_attach(surface_, buffer->buffer, 0, 0);
    // At scale 1.5 a buffer 1500 wide gives 1000 points, and one 1001 wide gives 667.33, rounded
    // to 667.
    if (viewport_) {
        // The window's size in points: the buffer's, over the scale.
        wp_viewport_set_destination(
            viewport_, static_cast<std::int32_t>(std::lround(buffer->width / scale_)),
            static_cast<std::int32_t>(std::lround(buffer->height / scale_)));
    }
    wl_surface_damage_buffer(surface_, x, y, width, height);
    wl_surface_commit(surface_);
    return wl_display_roundtrip(display_) >= 0;
}

int HostWindow::fileDescriptor() const {
    return wl_display_get_fd(display_);
}

bool HostWindow::pumpEvents(bool readable) {
    // wl_display_dispatch blocks when nothing has arrived, so without readable data only events
    // already queued are handled. The flush then sends what the handlers queued, such as pongs.
    const int dispatched =
        readable ? wl_display_dispatch(display_) : wl_display_dispatch_pending(display_);
    return dispatched >= 0 && wl_display_flush(display_) >= 0 && !closedByCompositor_;
}

// The role objects must go before the surface they belong to. Each pointer is cleared, so the
// destructor can call this again after an explicit close.
void HostWindow::close() {
    if (toplevel_) {
        xdg_toplevel_destroy(toplevel_);
        toplevel_ = nullptr;
    }
    if (xdgSurface_) {
        xdg_surface_destroy(xdgSurface_);
        xdgSurface_ = nullptr;
    }
    if (viewport_) {
        wp_viewport_destroy(viewport_);
        viewport_ = nullptr;
    }
    if (surface_) {
        wl_surface_destroy(surface_);
        surface_ = nullptr;
    }
    if (display_) {
        wl_display_roundtrip(display_);
    }
}

// Does not look at `busy`, so it has to run after close has taken the surface away.
void HostWindow::destroyBuffers() {
    for (Buffer* buffer : buffers_) {
        wl_buffer_destroy(buffer->buffer);
        munmap(buffer->memory, buffer->size);
        delete buffer;
    }
    buffers_.clear();
}

}  // namespace kelm::wayland_host
