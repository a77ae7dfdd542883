#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/pixel_buffer.h"
#include "platform/platform_error.h"

namespace kelm::platform {

inline constexpr const char* kColourSpaceNameSRGB = "sRGB";

// A rational duration, value / timescale seconds.
struct FrameInterval {
    std::int64_t value = 1;
    std::int32_t timescale = 30;

    friend bool operator==(const FrameInterval&, const FrameInterval&) = default;
};

// How a stream or a screenshot renders its frames. Backends must deliver frames of exactly
// width x height pixels in pixelFormat, in sRGB: the one colourSpaceName the capture layer
// asks for (see PixelBuffer for how a backend gets there).
struct StreamConfiguration {
    std::int64_t width = 0;   // pixels
    std::int64_t height = 0;  // pixels
    std::uint32_t pixelFormat = kPixelFormatBGRA;
    std::string colourSpaceName = kColourSpaceNameSRGB;
    bool showsCursor = false;
    std::int64_t queueDepth = 3;  // buffers a stream may have in flight
    FrameInterval minimumFrameInterval;

    friend bool operator==(const StreamConfiguration&, const StreamConfiguration&) = default;
};

enum class StreamOutputType : std::int64_t { screen = 0, audio = 1, microphone = 2 };

// The status a stream attaches to each frame. Only complete frames carry a new image.
enum class FrameStatus : std::int64_t {
    complete = 0,
    idle = 1,  // nothing changed since the last frame
    blank = 2,
    suspended = 3,
    started = 4,
    stopped = 5,
};

// One attachment dictionary of a sample. status is nothing when the dictionary has no status
// entry or its value is not an integer; otherwise it is the raw value (any integer, so that
// unknown statuses can be told apart from complete).
struct SampleAttachments {
    std::optional<std::int64_t> status;
};

// One sample delivered by a stream or a screenshot.
struct SampleBuffer {
    bool valid = true;
    // Nothing when the sample has no attachments array.
    std::optional<std::vector<SampleAttachments>> attachments;
    PixelBufferRef imageBuffer;  // nothing when the sample carries no image
};

using SampleBufferRef = std::shared_ptr<const SampleBuffer>;

// Builds the sample of one frame with the given status, as backends deliver it.
inline SampleBufferRef makeSample(PixelBufferRef image, FrameStatus status) {
    auto sample = std::make_shared<SampleBuffer>();
    sample->attachments = std::vector<SampleAttachments>{{static_cast<std::int64_t>(status)}};
    sample->imageBuffer = std::move(image);
    return sample;
}

// Called with nothing on success or with the error. See Platform for the threading contract.
using ErrorCompletion = std::function<void(std::optional<PlatformError>)>;

class Stream;

// Receives the frames of a stream. A stream calls it for one sample at a time, in order, from a
// thread of the backend (never while the backend holds a lock the receiver could wait on).
class StreamOutput {
  public:
    virtual ~StreamOutput() = default;
    virtual void streamDidOutputSampleBuffer(Stream& stream, const SampleBufferRef& sample,
                                             StreamOutputType type) = 0;
};

// Receives the notice that the backend stopped a stream by itself (the windows or the display
// went away, the service failed). Not called after stopCapture, nor when the stream is dropped.
// Called at most once per stream, on a thread of the backend's choosing.
class StreamDelegate {
  public:
    virtual ~StreamDelegate() = default;
    virtual void streamDidStopWithError(Stream& stream, const PlatformError& error) = 0;
};

// A live capture of a content filter. Identity matters: a stop notice names the stream object,
// and receivers compare addresses.
//
// Lifetime: the owner holds it by shared_ptr. The backend holds its output and delegate only
// weakly, and must not keep the stream itself alive from its own threads: when the last owner
// lets go, capture ends quietly (no stop notice), even if stopCapture was never called. The
// last owner may let go on any thread, including inside a callback of this very stream, so a
// backend must not join its own thread from the destructor.
class Stream {
  public:
    virtual ~Stream() = default;

    // Registers the receiver of frames of the given type. Throws PlatformError when the stream
    // cannot take it.
    virtual void addStreamOutput(std::weak_ptr<StreamOutput> output, StreamOutputType type) = 0;

    // Starts delivering frames; the completion runs once, with nothing when frames will flow.
    virtual void startCapture(ErrorCompletion completion) = 0;

    // Stops delivering frames; the completion runs once. After it returns no further sample
    // starts to be delivered (one already running may still finish).
    virtual void stopCapture(ErrorCompletion completion) = 0;
};

using StreamRef = std::shared_ptr<Stream>;

}  // namespace kelm::platform
