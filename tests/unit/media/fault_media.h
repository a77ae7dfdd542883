#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "media/media.h"

namespace kelm::test {

// Faults for the copy of one track; counts are of samples taken from the reader or appended.
struct TrackFaults {
    std::optional<int> refuseAppendAfter;  // the writer input refuses every later sample
    std::optional<int> readFailsAfter;     // the reader fails instead of giving the next sample
    std::optional<std::string> readError;  // the reader's error when it fails (none if unset)
    int emptySampleEvery = 0;              // every nth sample holds no samples
    bool noFormatDescriptions = false;     // the track's coding is unknown
};

struct Faults {
    TrackFaults picture;
    TrackFaults sound;
    std::optional<int> writerFailsAfter;  // after this many appends in all, the writer fails
};

// What the wrappers saw, for the tests to check.
struct FaultLog {
    std::atomic<int> appended{0};
    std::atomic<int> emptySamplesGiven{0};
    std::atomic<bool> pictureReaderCancelled{false};
    std::atomic<bool> soundReaderCancelled{false};
};

// The real media layer with faults injected around it. The first asset opened is the picture
// file, the second the sound file, as the join opens them.
class FaultMedia final : public media::Media {
  public:
    explicit FaultMedia(Faults faults) : faults_(std::move(faults)) {}

    std::shared_ptr<media::Asset> openAsset(const std::string& path) override;
    std::shared_ptr<media::WriterInput> makeWriterInput(
        media::MediaType type, std::shared_ptr<const media::FormatDescription> hint) override;
    std::shared_ptr<media::Writer> makeWriter(const std::string& path,
                                              const std::string& name) override;

    const FaultLog& log() const { return log_; }

  private:
    const Faults faults_;
    FaultLog log_;
    int assetsOpened_ = 0;
    std::shared_ptr<std::atomic<bool>> writerFailed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace kelm::test
