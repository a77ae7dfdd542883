#pragma once

namespace kelm::media {

// What describes a track's coded samples (codec and its parameters); opaque above the media layer.
class FormatDescription {
  public:
    virtual ~FormatDescription() = default;
};

// One unit of compressed media handed from a reader to a writer, as it was stored.
class SampleBuffer {
  public:
    virtual ~SampleBuffer() = default;
    virtual int numSamples() const = 0;
};

}  // namespace kelm::media
