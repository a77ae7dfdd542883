#pragma once

#include <cstdint>

#include "platform/stream.h"

namespace kelm {

// The settings of every stream and screenshot: the target's size, 32-bit BGRA in sRGB, no
// cursor, three buffers in flight, at most 30 frames a second.
inline platform::StreamConfiguration streamConfiguration(std::int64_t width, std::int64_t height) {
    platform::StreamConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    configuration.pixelFormat = platform::kPixelFormatBGRA;
    configuration.colourSpaceName = platform::kColourSpaceNameSRGB;
    configuration.showsCursor = false;
    configuration.queueDepth = 3;
    configuration.minimumFrameInterval = platform::FrameInterval{1, 30};
    return configuration;
}

// Asks a stream to stop without waiting for the outcome; an error is of no use to anyone.
inline void stopQuietly(const platform::StreamRef& stream) {
    if (stream) {
        stream->stopCapture([](const std::optional<platform::PlatformError>&) {});
    }
}

// A started stream that nobody has taken yet. If it is dropped unclaimed (its start lost the
// race against the time limit, or a later step failed) it is told to stop, so no capture runs
// on without an owner.
class StreamLease {
  public:
    explicit StreamLease(platform::StreamRef stream) : stream_(std::move(stream)) {}
    StreamLease(StreamLease&& other) noexcept : stream_(std::move(other.stream_)) {}
    StreamLease& operator=(StreamLease&&) = delete;
    StreamLease(const StreamLease&) = delete;
    StreamLease& operator=(const StreamLease&) = delete;
    ~StreamLease() { stopQuietly(stream_); }

    platform::StreamRef take() { return std::move(stream_); }

  private:
    platform::StreamRef stream_;
};

}  // namespace kelm
