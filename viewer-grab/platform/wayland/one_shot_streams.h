#pragma once

// One-shot captures of windows, each the first frame of a stream opened for it. Opening a
// stream is the desktop's long chain (through the portal: a session created, the grant
// restored, started, its PipeWire remote opened; then the stream linked and the compositor's
// first frame), tens of milliseconds that grow with the machine's load. So a stream that gave
// its frame is kept open a short while: a capture of the same window meanwhile answers with
// the newest frame it has brought, which is the window as the compositor drew it last (it
// sends every change within a frame, and nothing while the window does not change).
//
// A kept stream is nobody's warm stream: nothing above the seam sees it. It is let go of after
// `keep` without a capture of its window, at once when its window or session closes or the
// stream fails (the next capture opens anew and answers what the desktop says then), and by
// release().

#include <chrono>
#include <functional>
#include <memory>

#include "platform/wayland/wayland_stream.h"
#include "platform/wayland/window_source.h"
#include "runtime/timer_service.h"

namespace kelm::platform::wayland {

struct OneShotState;

class OneShotStreams {
  public:
    OneShotStreams(WindowSourceRef source, std::chrono::milliseconds keep,
                   runtime::Timers& timers = runtime::TimerService::shared());
    ~OneShotStreams();
    OneShotStreams(const OneShotStreams&) = delete;
    OneShotStreams& operator=(const OneShotStreams&) = delete;

    // One frame of the window: the newest of its kept stream, or else the first that a stream
    // opened now sends within `limit`. Blocks the calling thread meanwhile; `answer` is called
    // once, before any stream is torn down. Captures of one window at the same time share one
    // stream. Without `keep` the stream is let go of once this capture is done.
    void capture(WindowId window, std::chrono::milliseconds limit, bool keep,
                 const std::function<void(FirstFrame)>& answer);

    // Lets go of every kept stream; one a capture is using is let go of when it is done.
    void release();

    struct Kept;

  private:
    // Opens the window's stream into `kept`, or marks it ended with the reason it could not.
    void open(WindowId window, const std::shared_ptr<Kept>& kept);
    // After a capture: keeps the stream for `keep_` more, or lets go of it.
    void done(WindowId window, const std::shared_ptr<Kept>& kept, bool keep);

    const WindowSourceRef source_;
    const std::chrono::milliseconds keep_;
    runtime::Timers& timers_;
    // Shared with the streams' handlers and the idle timers, which may outlive this.
    const std::shared_ptr<OneShotState> state_;
};

}  // namespace kelm::platform::wayland
