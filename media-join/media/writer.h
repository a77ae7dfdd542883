#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "media/media_error.h"
#include "media/media_type.h"
#include "media/sample_buffer.h"

namespace kelm::media {

class SerialQueue;

enum class WriterStatus { unknown, writing, completed, failed, cancelled };

// One track of the file being written. Samples are written as they come, never re-encoded.
class WriterInput {
  public:
    virtual ~WriterInput() = default;
    virtual MediaType mediaType() const = 0;
    virtual void setTransform(const Transform& transform) = 0;
    virtual Transform transform() const = 0;
    // False while the writer wants the other tracks to catch up, and once finished.
    virtual bool isReadyForMoreMediaData() const = 0;
    // Runs block on queue whenever the input becomes ready, until the input is marked finished.
    virtual void requestMediaDataWhenReady(SerialQueue& queue, std::function<void()> block) = 0;
    virtual bool append(const SampleBuffer& sample) = 0;
    virtual void markAsFinished() = 0;
};

class Writer {
  public:
    virtual ~Writer() = default;
    virtual bool canAddInput(const WriterInput& input) const = 0;
    virtual void addInput(std::shared_ptr<WriterInput> input) = 0;
    virtual bool startWriting() = 0;
    // Samples keep their own times; the timeline starts at zero.
    virtual void startSessionAtZero() = 0;
    // Marks every input finished and completes the file; returns when that is done.
    virtual void finishWriting() = 0;
    virtual WriterStatus status() const = 0;
    virtual std::optional<MediaError> error() const = 0;
};

}  // namespace kelm::media
