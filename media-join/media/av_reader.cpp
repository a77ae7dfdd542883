/*
 * Hands out the stored packets of one stream, one for each request, from a demuxer of its own. An
 * output is made and added, reading is started, and each request to the output then goes through
 * nextSample. The status moves from unknown to reading, and from there to completed, failed or
 * cancelled. A null sample says only that there is no more to come; the status and error tell why.
 */
#include "media/av_reader.h"

#include "media/container_rules.h"

namespace kelm::media::av {

std::unique_ptr<SampleBuffer> AvTrackOutput::copyNextSampleBuffer() {
    // The reader owns its output, so the output points back weakly to avoid a cycle. Locking keeps
    // the reader alive during the call; once it is gone, the answer is null.
    const auto reader = reader_.lock();
    return reader ? reader->nextSample(streamIndex_) : nullptr;
}

namespace {

Demuxer openForReading(const std::string& path, Probing probing) {
    bool probed = false;
    return openDemuxer(path, probing, probed);
}

}  // namespace

// Opening uses path_, not the moved-from argument, so path_ must stay declared before demuxer_.
AvReader::AvReader(std::string path, Probing probing)
    : path_(std::move(path)), demuxer_(openForReading(path_, probing)) {}

std::shared_ptr<TrackOutput> AvReader::makeTrackOutput(const Track& track) {
    return std::make_shared<AvTrackOutput>(track.id);
}

// Takes one output, and only before reading starts. The index came from a track list made
// elsewhere, so it is checked against this demuxer's own streams.
bool AvReader::canAddOutput(const TrackOutput& output) const {
    const auto* ours = dynamic_cast<const AvTrackOutput*>(&output);
    return ours != nullptr && output_ == nullptr && status_ == ReaderStatus::unknown &&
           ours->streamIndex_ >= 0 &&
           static_cast<unsigned>(ours->streamIndex_) < demuxer_->nb_streams;
}

void AvReader::addOutput(std::shared_ptr<TrackOutput> output) {
    if (!output || !canAddOutput(*output)) {
        return;
    }
    output_ = std::static_pointer_cast<AvTrackOutput>(std::move(output));
    // Works only when a shared_ptr owns the reader; otherwise the link stays empty and every
    // request gives null.
    output_->reader_ = weak_from_this();
    for (unsigned i = 0; i < demuxer_->nb_streams; ++i) {
        const bool wanted = static_cast<int>(i) == output_->streamIndex_;
        demuxer_->streams[i]->discard = wanted ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    if (samplesComeWhole(*demuxer_, *demuxer_->streams[output_->streamIndex_])) {
        demuxer_->flags |= AVFMT_FLAG_NOPARSE;
    }
}

bool AvReader::startReading() {
    // Only an unknown status can become reading, so a second start returns false and an ended
    // reader cannot be restarted.
    ReaderStatus idle = ReaderStatus::unknown;
    return output_ != nullptr && status_.compare_exchange_strong(idle, ReaderStatus::reading);
}

void AvReader::cancelReading() {
    // Only a reader that is reading is cancelled; a completed or failed one keeps its status.
    ReaderStatus reading = ReaderStatus::reading;
    status_.compare_exchange_strong(reading, ReaderStatus::cancelled);
}

std::optional<MediaError> AvReader::error() const {
    std::lock_guard lock(errorMutex_);
    return error_;
}

void AvReader::fail(const std::string& why) {
    {
        std::lock_guard lock(errorMutex_);
        error_ = MediaError("cannot read " + printable(path_) + ": " + why);
    }
    // Set after the error is stored, so a thread that sees the failure also finds its reason.
    status_ = ReaderStatus::failed;
}

std::unique_ptr<SampleBuffer> AvReader::nextSample(int streamIndex) {
    // Packets of other streams are dropped and the loop goes on. A cancellation is noticed here,
    // before the next packet is read.
    while (status_ == ReaderStatus::reading) {
        Packet packet = makePacket();
        const int read = av_read_frame(demuxer_.get(), packet.get());
        // AVERROR_EOF is itself negative, so both end-of-file cases must come before the general
        // test for a negative result.
        if (read == AVERROR_EOF && delivered_ == 0) {
            // A track that the header lists but that holds no sample would leave the joined
            // file without its picture or sound, and an MP4 that cannot be played.
            fail("the track holds no samples");
        } else if (read == AVERROR_EOF) {
            status_ = ReaderStatus::completed;
        } else if (read < 0) {
            fail(errorText(read));
        } else if ((packet->flags & AV_PKT_FLAG_CORRUPT) != 0) {
            // A cut-off file ends in a partial sample; copying it would hide the loss.
            fail("the file is damaged or cut short");
        } else if (packet->stream_index == streamIndex) {
            const AVRational timeBase = demuxer_->streams[streamIndex]->time_base;
            ++delivered_;
            return std::make_unique<AvSampleBuffer>(std::move(packet), timeBase);
        }
    }
    return nullptr;
}

}  // namespace kelm::media::av
