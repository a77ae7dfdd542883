#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "platform/stream.h"
#include "platform/wayland/window_source.h"

namespace kelm::platform::wayland {

struct StreamCore;

// A live capture of one window: the source opens the window's PipeWire stream when capture
// starts, and each frame the stream sends is handed out complete; a tick of the frame interval
// without one is idle. The stop notice comes when the source says the window or its session
// closed, or the stream ends by itself.
class WaylandStream : public Stream, public std::enable_shared_from_this<WaylandStream> {
  public:
    // Told of each frame's size, on the consumer's thread, before the frame is handed out.
    using FrameSeen = std::function<void(std::int64_t width, std::int64_t height)>;

    // `window` is the source's id; 0 stands for something that is not a window of the source
    // (starting fails).
    WaylandStream(WindowSourceRef source, WindowId window, std::chrono::nanoseconds tick,
                  std::weak_ptr<StreamDelegate> delegate, FrameSeen seen = {});
    ~WaylandStream() override;

    void addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type) override;
    void startCapture(ErrorCompletion completion) override;
    void stopCapture(ErrorCompletion completion) override;

    WindowId window() const;
    // Gives the newest frame while the stream runs, waiting until a deadline for its first;
    // nothing when it does not run (any more: its owner may let go meanwhile) or no frame came.
    // Holds nothing that keeps the stream itself alive.
    using FrameWait = std::function<PixelBufferRef(std::chrono::steady_clock::time_point)>;
    FrameWait newestFrame() const;

  private:
    std::shared_ptr<StreamCore> core_;
};

// One frame of a window, or why there is none (one_shot_streams.h).
using FirstFrame = std::variant<SampleBufferRef, PlatformError>;

// The width and height of the first frame `node` sends on the PipeWire remote `remote` (a
// descriptor the caller keeps owning) within `limit`; nothing when none came.
std::optional<std::pair<std::int64_t, std::int64_t>> firstFrameSize(
    int remote, std::uint32_t node, std::chrono::milliseconds limit);

}  // namespace kelm::platform::wayland
