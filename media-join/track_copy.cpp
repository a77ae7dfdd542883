/*
 * Pulls samples from a reader and appends them to a writer input until the reader has no more or
 * one side fails. All three parts are built before the object exists; copy then registers a
 * callback that pumps on the queue, and a shared promise carries the outcome to the caller's
 * future. Every ending marks the input finished before it settles the promise.
 */
#include "track_copy.h"

#include "copy_failure.h"

namespace kelm {

// Carries the three parts into the delegated constructor, since const members can be set only
// while they are initialized.
struct TrackCopy::Parts {
    std::shared_ptr<media::Reader> reader;
    std::shared_ptr<media::TrackOutput> output;
    std::shared_ptr<media::WriterInput> input;
};

TrackCopy::TrackCopy(media::Media& media, media::Asset& asset, media::MediaType type,
                     const std::string& missing)
    : TrackCopy(prepare(media, asset, type, missing)) {}

TrackCopy::TrackCopy(Parts parts)
    : reader_(std::move(parts.reader)),
      output_(std::move(parts.output)),
      input_(std::move(parts.input)) {}

TrackCopy::Parts TrackCopy::prepare(media::Media& media, media::Asset& asset, media::MediaType type,
                                    const std::string& missing) {
    const auto tracks = asset.loadTracks(type);
    if (tracks.empty() || tracks.front().formatDescriptions.empty()) {
        throw CopyFailure(missing);
    }
    const media::Track& track = tracks.front();

    auto reader = asset.makeReader();
    auto output = reader->makeTrackOutput(track);
    if (!reader->canAddOutput(*output)) {
        throw CopyFailure("this Mac cannot read that file");
    }
    reader->addOutput(output);

    auto input = media.makeWriterInput(type, track.formatDescriptions.front());
    if (type == media::MediaType::video) {
        input->setTransform(track.preferredTransform);
    }
    return {std::move(reader), std::move(output), std::move(input)};
}

std::future<void> TrackCopy::copy(media::SerialQueue& on) {
    // The callback outlives this call, so it shares ownership of the promise. It holds this as a
    // plain pointer, so the TrackCopy must live until the copy has ended.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    input_->requestMediaDataWhenReady(on, [this, done] { pump(*done); });
    return finished;
}

void TrackCopy::pump(std::promise<void>& done) {
    try {
        // When the input is full the loop ends with the promise still open, and the next callback
        // carries on from the next sample.
        while (input_->isReadyForMoreMediaData()) {
            const auto sample = output_->copyNextSampleBuffer();
            if (!sample) {
                input_->markAsFinished();
                // A null sample means the end or a failure alike; the reader's status tells them
                // apart.
                if (reader_->status() != media::ReaderStatus::failed) {
                    done.set_value();
                } else if (const auto error = reader_->error()) {
                    done.set_exception(std::make_exception_ptr(*error));
                } else {
                    done.set_exception(
                        std::make_exception_ptr(CopyFailure("reading stopped early")));
                }
                return;
            }
            if (sample->numSamples() == 0) {
                continue;
            }
            if (!input_->append(*sample)) {
                input_->markAsFinished();
                reader_->cancelReading();
                done.set_exception(
                    std::make_exception_ptr(CopyFailure(std::string(kWritingStoppedEarly))));
                return;
            }
        }
    } catch (...) {
        // Out of memory or the like: end this copy instead of the queue's thread.
        input_->markAsFinished();
        reader_->cancelReading();
        done.set_exception(std::current_exception());
    }
}

}  // namespace kelm
