/*
 * Wraps the libav media layer so that calls pass through to it until a configured count is
 * reached, when a failure is reported instead. An asset makes a reader and the reader makes a
 * track output, which share one track's faults; the output counts samples and tells its reader
 * when to fail. On the writing side, an input's append raises a flag that the other input and the
 * writer also hold, so the whole writer appears to fail at once. The wrappers refer to the faults
 * and log inside FaultMedia, which must therefore outlive them.
 */
#include "fault_media.h"

namespace kelm::test {

namespace {

using namespace kelm::media;

// Differs from a null buffer: the copy should step over this one and go on reading.
class EmptySample final : public SampleBuffer {
  public:
    int numSamples() const override { return 0; }
};

// The output calls its reader and the reader holds its output, so one needs declaring ahead, and
// copyNextSampleBuffer is defined after both classes.
class FaultReader;

class FaultOutput final : public TrackOutput {
  public:
    FaultOutput(std::shared_ptr<TrackOutput> inner, FaultReader& reader, const TrackFaults& faults,
                FaultLog& log)
        : inner_(std::move(inner)), reader_(reader), faults_(faults), log_(log) {}
    std::unique_ptr<SampleBuffer> copyNextSampleBuffer() override;
    const std::shared_ptr<TrackOutput>& inner() const { return inner_; }

  private:
    std::shared_ptr<TrackOutput> inner_;
    // A plain reference, since the reader keeps a shared pointer to its output and a second one
    // back would form a cycle that is never freed.
    FaultReader& reader_;
    const TrackFaults& faults_;
    FaultLog& log_;
    // Counts calls, including those answered with an empty buffer or a failure.
    int taken_ = 0;
};

class FaultReader final : public Reader {
  public:
    FaultReader(std::shared_ptr<Reader> inner, const TrackFaults& faults, FaultLog& log,
                std::atomic<bool>& cancelled)
        : inner_(std::move(inner)), faults_(faults), log_(log), cancelled_(cancelled) {}

    std::shared_ptr<TrackOutput> makeTrackOutput(const Track& track) override {
        return std::make_shared<FaultOutput>(inner_->makeTrackOutput(track), *this, faults_, log_);
    }
    bool canAddOutput(const TrackOutput& output) const override {
        // The inner reader knows its own outputs, not the wrappers, so the wrapped one is passed
        // on. An output of another kind is turned down here.
        const auto* ours = dynamic_cast<const FaultOutput*>(&output);
        return ours != nullptr && inner_->canAddOutput(*ours->inner());
    }
    void addOutput(std::shared_ptr<TrackOutput> output) override {
        // Expects an output that canAddOutput accepts, because the cast result is used directly.
        const auto ours = std::dynamic_pointer_cast<FaultOutput>(output);
        inner_->addOutput(ours->inner());
        output_ = ours;  // the output refers back to this reader, which outlives it
    }
    bool startReading() override { return inner_->startReading(); }
    void cancelReading() override {
        // Stays set once raised, so a test can read it from the log after the join has ended.
        cancelled_ = true;
        inner_->cancelReading();
    }
    ReaderStatus status() const override {
        // The inner reader is unaware of the injected failure and would still report its own
        // state, so the flag is looked at first.
        return failed_ ? ReaderStatus::failed : inner_->status();
    }
    std::optional<MediaError> error() const override {
        if (!failed_) {
            return inner_->error();
        }
        // Failed without an error is a case of its own: the join then has to supply its own text,
        // "reading stopped early" in the tests.
        return faults_.readError ? std::optional(MediaError(*faults_.readError)) : std::nullopt;
    }
    void failNow() { failed_ = true; }

  private:
    std::shared_ptr<Reader> inner_;
    const TrackFaults& faults_;
    FaultLog& log_;
    std::atomic<bool>& cancelled_;
    std::shared_ptr<FaultOutput> output_;
    bool failed_ = false;
};

std::unique_ptr<SampleBuffer> FaultOutput::copyNextSampleBuffer() {
    ++taken_;
    // With readFailsAfter at 7, calls 1 to 7 go on as usual and the 8th fails; 0 fails the first.
    // The reader is marked before null is returned, so a caller that then asks for the status
    // finds the failure rather than a normal end.
    if (faults_.readFailsAfter && taken_ > *faults_.readFailsAfter) {
        reader_.failNow();
        return nullptr;
    }
    // With 3, calls 3, 6 and 9 give empty buffers. The inner output is not advanced on those
    // calls, so no real sample is lost. The test for more than zero also keeps the default 0 out
    // of the remainder.
    if (faults_.emptySampleEvery > 0 && taken_ % faults_.emptySampleEvery == 0) {
        ++log_.emptySamplesGiven;
        return std::make_unique<EmptySample>();
    }
    return inner_->copyNextSampleBuffer();
}

class FaultAsset final : public Asset {
  public:
    FaultAsset(std::shared_ptr<Asset> inner, const TrackFaults& faults, FaultLog& log,
               std::atomic<bool>& cancelled)
        : inner_(std::move(inner)), faults_(faults), log_(log), cancelled_(cancelled) {}

    std::vector<Track> loadTracks(MediaType type) override {
        auto tracks = inner_->loadTracks(type);
        if (faults_.noFormatDescriptions) {
            for (auto& track : tracks) {
                // The track stays in the list with its descriptions gone, so the caller sees a
                // track it cannot identify rather than an empty list.
                track.formatDescriptions.clear();
            }
        }
        return tracks;
    }
    std::shared_ptr<Reader> makeReader() override {
        return std::make_shared<FaultReader>(inner_->makeReader(), faults_, log_, cancelled_);
    }

  private:
    std::shared_ptr<Asset> inner_;
    const TrackFaults& faults_;
    FaultLog& log_;
    std::atomic<bool>& cancelled_;
};

class FaultInput final : public WriterInput {
  public:
    FaultInput(std::shared_ptr<WriterInput> inner, const TrackFaults& faults, const Faults& all,
               FaultLog& log, std::shared_ptr<std::atomic<bool>> writerFailed)
        : inner_(std::move(inner)),
          faults_(faults),
          all_(all),
          log_(log),
          writerFailed_(std::move(writerFailed)) {}

    MediaType mediaType() const override { return inner_->mediaType(); }
    void setTransform(const Transform& transform) override { inner_->setTransform(transform); }
    Transform transform() const override { return inner_->transform(); }
    bool isReadyForMoreMediaData() const override { return inner_->isReadyForMoreMediaData(); }
    void requestMediaDataWhenReady(SerialQueue& queue, std::function<void()> block) override {
        inner_->requestMediaDataWhenReady(queue, std::move(block));
    }
    bool append(const SampleBuffer& sample) override {
        // With 10, ten samples are accepted and the 11th is refused. The writer's flag stays down,
        // so the writer has no injected error to explain this refusal.
        if (faults_.refuseAppendAfter && appended_ >= *faults_.refuseAppendAfter) {
            return false;
        }
        // Compares the total of both tracks, not this input's own count. With 20, the append that
        // finds 20 already accepted raises the flag and is itself refused, before the inner input
        // sees the sample.
        if (all_.writerFailsAfter && log_.appended >= *all_.writerFailsAfter) {
            *writerFailed_ = true;
        }
        // The flag may have been raised by the other track's input, which is how one failure stops
        // both copies.
        if (*writerFailed_ || !inner_->append(sample)) {
            return false;
        }
        // Reached on success alone, so refused samples move neither this track's count nor the
        // total.
        ++appended_;
        ++log_.appended;
        return true;
    }
    void markAsFinished() override { inner_->markAsFinished(); }
    const std::shared_ptr<WriterInput>& inner() const { return inner_; }

  private:
    std::shared_ptr<WriterInput> inner_;
    const TrackFaults& faults_;
    const Faults& all_;
    FaultLog& log_;
    std::shared_ptr<std::atomic<bool>> writerFailed_;
    int appended_ = 0;
};

class FaultWriter final : public Writer {
  public:
    FaultWriter(std::shared_ptr<Writer> inner, std::shared_ptr<std::atomic<bool>> failed)
        : inner_(std::move(inner)), failed_(std::move(failed)) {}

    bool canAddInput(const WriterInput& input) const override {
        // As with the reader's outputs, the inner writer must be given the inner input.
        const auto* ours = dynamic_cast<const FaultInput*>(&input);
        return ours != nullptr && inner_->canAddInput(*ours->inner());
    }
    void addInput(std::shared_ptr<WriterInput> input) override {
        inner_->addInput(std::dynamic_pointer_cast<FaultInput>(input)->inner());
    }
    bool startWriting() override { return inner_->startWriting(); }
    void startSessionAtZero() override { inner_->startSessionAtZero(); }
    void finishWriting() override { inner_->finishWriting(); }
    WriterStatus status() const override {
        // Once an input has raised the flag, it hides whatever the inner writer reports, here and
        // in error().
        return *failed_ ? WriterStatus::failed : inner_->status();
    }
    std::optional<MediaError> error() const override {
        return *failed_ ? std::optional(MediaError("the disk is full")) : inner_->error();
    }

  private:
    std::shared_ptr<Writer> inner_;
    std::shared_ptr<std::atomic<bool>> failed_;
};

}  // namespace

std::shared_ptr<media::Asset> FaultMedia::openAsset(const std::string& path) {
    // The old value is compared, so the first call gets the picture's faults and any later one the
    // sound's.
    const bool picture = assetsOpened_++ == 0;
    return std::make_shared<FaultAsset>(
        libavMedia().openAsset(path), picture ? faults_.picture : faults_.sound, log_,
        picture ? log_.pictureReaderCancelled : log_.soundReaderCancelled);
}

std::shared_ptr<media::WriterInput> FaultMedia::makeWriterInput(
    media::MediaType type, std::shared_ptr<const media::FormatDescription> hint) {
    // Chosen by media type, unlike assets, so inputs may be made in either order.
    const auto& faults = type == media::MediaType::video ? faults_.picture : faults_.sound;
    return std::make_shared<FaultInput>(libavMedia().makeWriterInput(type, std::move(hint)), faults,
                                        faults_, log_, writerFailed_);
}

std::shared_ptr<media::Writer> FaultMedia::makeWriter(const std::string& path,
                                                      const std::string& name) {
    // The same flag that makeWriterInput hands to the inputs; with a separate one, the writer
    // would not learn of their failure.
    return std::make_shared<FaultWriter>(libavMedia().makeWriter(path, name), writerFailed_);
}

}  // namespace kelm::test
