#pragma once

#include <memory>
#include <optional>

#include "media/asset.h"
#include "media/media_error.h"

namespace kelm::media {

enum class ReaderStatus { unknown, reading, completed, failed, cancelled };

// The samples of one track of a reader, in their stored (compressed) form.
class TrackOutput {
  public:
    virtual ~TrackOutput() = default;
    // The next sample, or null at the end of the track or when reading failed (see the reader).
    virtual std::unique_ptr<SampleBuffer> copyNextSampleBuffer() = 0;
};

class Reader {
  public:
    virtual ~Reader() = default;
    virtual std::shared_ptr<TrackOutput> makeTrackOutput(const Track& track) = 0;
    virtual bool canAddOutput(const TrackOutput& output) const = 0;
    virtual void addOutput(std::shared_ptr<TrackOutput> output) = 0;
    virtual bool startReading() = 0;
    virtual void cancelReading() = 0;
    virtual ReaderStatus status() const = 0;
    virtual std::optional<MediaError> error() const = 0;
};

}  // namespace kelm::media
