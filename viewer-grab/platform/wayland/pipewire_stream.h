#pragma once

// The consumer end of a PipeWire video stream: the frames of one node, copied out of the
// shared-memory buffers the producer sends (MemFd or MemPtr, BGRx or BGRA), cropped to the
// region its VideoCrop meta names. Nothing of PipeWire shows through this header.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/pixel_buffer.h"
#include "platform/platform_error.h"

namespace kelm::platform::wayland {

struct PipeWireConnection;

class PipeWireStream {
  public:
    // Called on the stream's own thread, one at a time, never after the destructor returned,
    // with the stream's own lock held: whoever makes or ends a stream must not hold a lock that
    // a handler takes meanwhile.
    struct Handlers {
        // A new picture: the producer sent a frame.
        std::function<void(PixelBufferRef)> frame;
        // A tick of the frame interval that brought no new frame.
        std::function<void()> idle;
        // The stream ended by itself (the daemon went away, the node was removed, nothing could
        // be agreed on). At most once; no frame or tick follows it.
        std::function<void(const PlatformError&)> failed;
        // The producer changed the format after a frame was handed out (the window was
        // resized): frames of the new format follow once it is agreed on.
        std::function<void()> reformatted;
    };

    // Connects to the remote (a descriptor the caller keeps owning; -1 for the session's
    // default daemon) and asks for `node`'s frames. Throws PlatformError when the daemon cannot
    // be reached.
    PipeWireStream(int remoteFd, std::uint32_t node, std::chrono::nanoseconds tick,
                   Handlers handlers);
    // Whether the producer still streams to this consumer as far as the daemon knows now: a
    // round trip to the daemon (until `deadline`) first, so that everything it said before (a
    // producer that paused or went) has been heard. Never from a handler.
    bool streaming(std::chrono::steady_clock::time_point deadline);

    // Ends the stream. From a handler (the stream's own thread) the rest of the teardown
    // happens on a thread of its own, after the handler returned.
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

  private:
    PipeWireConnection* connection_;
};

}  // namespace kelm::platform::wayland
