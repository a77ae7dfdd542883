#pragma once

// Where the Wayland backend gets its windows from. A compositor does not let a client look at
// other clients' windows; each desktop offers its own way to name a window and have its pixels
// streamed through PipeWire (the desktop portal's ScreenCast, KDE's plasma window management
// with its screencast protocol, ...). A WindowSource is one such way. The backend above it
// (wayland_platform.h) consumes the PipeWire stream it opens and makes the platform seam of it;
// a source knows nothing of frames.
//
// Threading: every operation may be called from any thread, concurrently with any other.
// Failures of the desktop (a compositor or portal that went away, a window that vanished between
// two calls) are answers (nothing, false, a PlatformError), never a crash.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/content.h"
#include "platform/platform_error.h"

namespace kelm::platform::wayland {

// The error domain of the Wayland backend's own failures.
inline constexpr const char* kWaylandErrorDomain = "kelm.platform.wayland";

// One window a source can capture now.
struct SourceWindow {
    // Unique among the windows of this source for as long as the source lives; the same window
    // keeps its id from one listing to the next. Chosen by the source (a counter over the
    // compositor's own handles will do). Below 2^31: the backend marks its ids with the top bit.
    WindowId id = 0;
    // The process that owns the window, where the desktop tells. Nothing when it cannot (the
    // portal: a person chose the window, not a process); see wayland_platform.h for how such a
    // window is offered.
    std::optional<ProcessId> pid;
    // The window's size in its own points, as the compositor knows it (its stream may come in
    // a larger buffer: client-side shadows, a scaled output).
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Informational: what the desktop calls the window and its application.
    std::string title;
    std::string appId;
    // Shown on an output now (not minimised, not on another virtual desktop).
    bool onScreen = true;
    // Stacking order where the desktop tells it: larger is nearer the front. Windows of one
    // process are offered front to back by it.
    std::int64_t stackingOrder = 0;
    // Pixels of the window's stream per point, where the desktop tells; 1 otherwise. Only
    // until a frame of the window shows its true scale (see wayland_platform.h).
    double scale = 1;
    // The size above is that of one of the window's frames, not the compositor's size in points
    // (a portal that does not say it), and may be older than the window's present size: its
    // frames are taken to be in points, at `scale`, and no scale is measured against that size.
    bool sizeFromFrames = false;

    friend bool operator==(const SourceWindow&, const SourceWindow&) = default;
};

// A PipeWire stream of one window that a source opened. Destroying it releases everything the
// source holds for it (the compositor's stream, a portal session, the remote's fd); after the
// destructor returns, the closed notice is no longer called.
class WindowStream {
  public:
    virtual ~WindowStream() = default;

    // The PipeWire remote to connect to: an fd the stream keeps owning (the consumer connects on
    // a duplicate), or -1 for the session's default PipeWire daemon.
    virtual int pipewireFd() const = 0;
    // The PipeWire node that carries the window's frames.
    virtual std::uint32_t nodeId() const = 0;
};

// Called when the desktop ends the stream by itself: the window went away, the compositor or
// portal closed the session. At most once per stream, from any thread of the source's choosing,
// never while the source holds a lock that its own operations take.
using WindowClosedNotice = std::function<void()>;

class WindowSource {
  public:
    virtual ~WindowSource() = default;

    // Whether the desktop offers this way of capturing at all (a source chosen when first used
    // may find none). One that does not grants nothing and lists nothing.
    virtual bool present() { return true; }

    // Whether windows can be captured now without asking anyone (the desktop grants this helper
    // its interfaces, or a grant is stored that should restore). Never shows anything.
    virtual bool preflight() = 0;
    // Asks the person where the desktop has a way to (a picker); true when capture is granted
    // now. May block while a person answers.
    virtual bool request() = 0;

    // The windows that can be captured, in a stable order; nothing when the source cannot tell
    // now (compositor gone, a stored grant that no longer restores).
    virtual std::optional<std::vector<SourceWindow>> windows() = 0;

    // Opens a stream of a window of the last listing. Throws PlatformError when it cannot: the
    // window is gone, the desktop refused (a refusal by the person carries kUserDeclined in
    // kStreamErrorDomain). `closed` is the notice described above.
    virtual std::unique_ptr<WindowStream> open(WindowId window, WindowClosedNotice closed) = 0;
};

using WindowSourceRef = std::shared_ptr<WindowSource>;

}  // namespace kelm::platform::wayland
