#pragma once

// One connection to an X server and what it learnt of the server as it opened.

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/thread_safety.h"
#include "platform/x11/connection/atoms.h"
#include "platform/x11/connection/render_formats.h"
#include "platform/x11/connection/round_trips.h"
#include "platform/x11/connection/screen_format.h"
#include "platform/x11/connection/xcb_reply.h"

namespace kelm::platform::x11 {

// One connection to the X server with what every capture needs to know about it. Once asked,
// the root's subwindows are redirected (automatic mode), so every top-level window keeps its
// content in a pixmap of its own even while covered. XCB connections may be used from several
// threads. Every
// wait for the server ends in bounded time (see RoundTrips): a server that died or stalled
// leaves the connection broken, and the caller opens a new one.
class Connection {
  public:
    // Nothing when the display cannot be opened, lacks Composite 0.2, or stalls; a server that
    // does not answer the handshake within `greetLimit` counts as stalled.
    // `greeted` is told the screen as soon as the server has answered the handshake, before
    // the round trips of the rest of the set-up: enough to size what its images will need.
    using Greeted = std::function<void(const xcb_screen_t& screen, const ScreenFormat& format)>;
    static std::shared_ptr<Connection> open(const std::string& displayName,
                                            std::chrono::milliseconds greetLimit = kStallLimit,
                                            const Greeted& greeted = {});
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    xcb_connection_t* get() const { return connection_; }
    xcb_window_t root() const { return screen_->root; }
    const xcb_screen_t& screen() const { return *screen_; }
    const ScreenFormat& format() const { return format_; }
    xcb_atom_t atom(Atom which) const { return atoms_[static_cast<std::size_t>(which)]; }
    // Empty without RENDER.
    const RenderFormats& renderFormats() const { return renderFormats_; }

    // Also when the server has closed its end and nobody has read from it since.
    bool broken() const {
        return xcb_connection_has_error(connection_) != 0 || stalled() ||
               (trips_ && trips_->hungUp());
    }
    // Broken because the server stopped answering, not because it went away.
    bool stalled() const { return trips_ && trips_->brokenOff(); }
    // Whether a wait for the server has heard nothing from it for at least `quiet` (see
    // RoundTrips::silentFor).
    bool silentFor(std::chrono::steady_clock::duration quiet) const {
        return trips_ && trips_->silentFor(quiet);
    }
    bool hasShm() const { return shm_; }
    // Whether the server draws into pixmaps whose pixels are shared memory.
    bool hasShmPixmaps() const { return shmPixmaps_; }
    bool hasMonitors() const { return monitors_; }
    bool hasClientIds() const { return clientIds_; }
    bool hasDamage() const { return damage_; }

    // Asks the server, once, to keep every top-level window's content in a pixmap of its own
    // (see WindowSources), without waiting for it. The server copies each window into a fresh
    // pixmap of the window's size then: tens of milliseconds on a large screen, which every
    // request sent after it waits for.
    void redirect();
    bool redirected() const { return redirected_.load(); }

    // The next event or error of a request sent without a check, without waiting; nothing when
    // none has come. Read as every answer is (see RoundTrips), so a thread waiting on this
    // connection hears of what the read brought.
    Reply<xcb_generic_event_t> nextEvent();
    // Throws away queued events and errors of requests sent without a check; a connection that
    // nobody reads events from would otherwise grow without bound.
    void drainEvents();

    // The root's children that showed nothing at the last listing of what is on screen
    // (unmapped or input-only), sorted. Only a hint of what to ask ahead: every listing asks
    // each child anew whether it shows.
    std::vector<xcb_window_t> hiddenRootChildren() const;
    void keepHiddenRootChildren(std::vector<xcb_window_t> sorted) const;

    // Where the last listing found the clients of the root's children: the child itself, or
    // one of the child's own children (all of which are kept), sorted by the root's child. Only
    // a hint of what to ask ahead: a listing uses what it asked only where it finds the same.
    struct ClientHint {
        // A window below the frame whose children a search read, with those children.
        struct Searched {
            xcb_window_t window = 0;
            std::vector<xcb_window_t> children;
        };
        xcb_window_t frame = 0;
        xcb_window_t client = 0;
        std::vector<xcb_window_t> frameChildren;  // where the client was among them, bottom to top
        // For a child that is its own client although it has children (a menu, a toolbar):
        // each window below it whose children the search read, none of them a client.
        std::vector<Searched> searched;
    };
    std::vector<ClientHint> clientHints() const;
    void keepClientHints(std::vector<ClientHint> sorted) const;

  private:
    Connection() = default;
    // What the handshake told: the screen and how it stores its pixels.
    bool readGreeting(int screenNumber);
    // What is asked of the server: atoms, extensions and their versions.
    bool setUp();

    xcb_connection_t* connection_ = nullptr;
    std::unique_ptr<RoundTrips> trips_;
    xcb_screen_t* screen_ = nullptr;
    ScreenFormat format_;
    std::array<xcb_atom_t, static_cast<std::size_t>(Atom::count)> atoms_{};
    RenderFormats renderFormats_;
    bool shm_ = false;
    bool shmPixmaps_ = false;
    bool monitors_ = false;
    bool clientIds_ = false;
    bool damage_ = false;
    std::atomic<bool> redirected_{false};
    mutable Mutex hintLock_;
    mutable std::vector<xcb_window_t> hiddenRootChildren_ GUARDED_BY(hintLock_);
    mutable std::vector<ClientHint> clientHints_ GUARDED_BY(hintLock_);
};

}  // namespace kelm::platform::x11
