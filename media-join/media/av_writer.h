#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/av_support.h"
#include "media/writer.h"

namespace kelm::media::av {

class AvWriter;

// Decode times of a track, as the source gave them and as they were written.
struct DecodeTimes {
    std::optional<std::int64_t> given;
    std::optional<std::int64_t> written;
};

class AvWriterInput final : public WriterInput, public std::enable_shared_from_this<AvWriterInput> {
  public:
    AvWriterInput(MediaType type, std::shared_ptr<const AvFormatDescription> hint)
        : type_(type), hint_(std::move(hint)) {}

    MediaType mediaType() const override { return type_; }
    void setTransform(const Transform& transform) override { transform_ = transform; }
    Transform transform() const override { return transform_; }
    bool isReadyForMoreMediaData() const override;
    void requestMediaDataWhenReady(SerialQueue& queue, std::function<void()> block) override;
    bool append(const SampleBuffer& sample) override;
    void markAsFinished() override;

  private:
    friend class AvWriter;
    const MediaType type_;
    const std::shared_ptr<const AvFormatDescription> hint_;
    Transform transform_ = kIdentityTransform;
    std::weak_ptr<AvWriter> writer_;

    // Guarded by the writer's lock once the input is attached.
    int streamIndex_ = -1;
    bool finished_ = false;
    std::optional<std::int64_t> position_;  // microseconds of the latest sample written
    SerialQueue* queue_ = nullptr;
    std::function<void()> block_;
    bool scheduled_ = false;
    Packet outgoing_ = makePacket();
    DecodeTimes decodeTimes_;  // in the file's time base
};

// The MPEG-4 muxer. Its inputs are pulled by readiness: an input is ready while it is no more
// than kLead ahead of every other unfinished input, so the file interleaves its tracks and
// neither pump can run away with memory. Packets are written straight through, one at a time.
class AvWriter final : public Writer, public std::enable_shared_from_this<AvWriter> {
  public:
    static constexpr std::chrono::microseconds kLead{250'000};

    AvWriter(std::string path, std::string name);
    ~AvWriter() override;
    AvWriter(const AvWriter&) = delete;
    AvWriter& operator=(const AvWriter&) = delete;

    bool canAddInput(const WriterInput& input) const override;
    void addInput(std::shared_ptr<WriterInput> input) override;
    bool startWriting() override;
    void startSessionAtZero() override;
    void finishWriting() override;
    WriterStatus status() const override;
    std::optional<MediaError> error() const override;

  private:
    friend class AvWriterInput;
    bool isReady(const AvWriterInput& input) const;
    void request(AvWriterInput& input, SerialQueue& queue, std::function<void()> block);
    bool append(AvWriterInput& input, const SampleBuffer& sample);
    void markFinished(AvWriterInput& input);

    bool canAddLocked(const AvWriterInput* input) const;
    bool readyLocked(const AvWriterInput& input) const;
    bool othersCanGoOnLocked(const AvWriterInput& input) const;
    void scheduleLocked(AvWriterInput& input);
    void scheduleAllLocked();
    // Stops writing with an error that says why.
    void failLocked(int code);
    // Stops writing without one: the muxer refused a sample for what it holds.
    void refuseLocked();
    bool writeHeaderLocked();

    const std::string path_;
    const std::string name_;  // what failures call the file
    mutable std::mutex mutex_;
    AVFormatContext* muxer_ = nullptr;
    WriterStatus status_ = WriterStatus::unknown;
    std::optional<MediaError> error_;
    bool sessionStarted_ = false;
    std::vector<std::shared_ptr<AvWriterInput>> inputs_;
};

}  // namespace kelm::media::av
