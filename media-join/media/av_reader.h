#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "media/av_support.h"
#include "media/reader.h"

namespace kelm::media::av {

class AvReader;

class AvTrackOutput final : public TrackOutput {
  public:
    explicit AvTrackOutput(int streamIndex) : streamIndex_(streamIndex) {}
    std::unique_ptr<SampleBuffer> copyNextSampleBuffer() override;

  private:
    friend class AvReader;
    const int streamIndex_;
    std::weak_ptr<AvReader> reader_;
};

// A demuxer of its own over the asset's file. Every stream but the one of its output is
// discarded, and packets come out as stored: nothing is decoded or copied.
class AvReader final : public Reader, public std::enable_shared_from_this<AvReader> {
  public:
    AvReader(std::string path, Probing probing);

    std::shared_ptr<TrackOutput> makeTrackOutput(const Track& track) override;
    bool canAddOutput(const TrackOutput& output) const override;
    void addOutput(std::shared_ptr<TrackOutput> output) override;
    bool startReading() override;
    void cancelReading() override;
    ReaderStatus status() const override { return status_; }
    std::optional<MediaError> error() const override;

    std::unique_ptr<SampleBuffer> nextSample(int streamIndex);

  private:
    void fail(const std::string& why);

    std::string path_;
    Demuxer demuxer_;
    std::shared_ptr<AvTrackOutput> output_;
    std::atomic<ReaderStatus> status_ = ReaderStatus::unknown;
    mutable std::mutex errorMutex_;
    std::optional<MediaError> error_;
    long delivered_ = 0;  // samples handed out; only the pumping thread counts them
};

}  // namespace kelm::media::av
