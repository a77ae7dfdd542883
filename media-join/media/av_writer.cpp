#include "media/av_writer.h"

#include <algorithm>
#include <cstring>

#include "media/serial_queue.h"

namespace kelm::media::av {

namespace {

// A seekable output that keeps nothing, for trying a muxer's set-up without a file.
struct Discard {
    static int write(void*, uint8_t*, int size) { return size; }
    static int64_t seek(void*, int64_t offset, int) { return offset; }
};

struct AvioFree {
    void operator()(AVIOContext* context) const {
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};

struct MuxerFree {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};

// Whether format's muxer sets itself up for one stream of these parameters. Some codecs pass
// the muxer's codec table and are only refused there (FLAC in MP4 is experimental, for one).
bool muxerTakes(const AVOutputFormat* format, const AVCodecParameters& parameters,
                AVRational timeBase) {
    AVFormatContext* made = nullptr;
    if (avformat_alloc_output_context2(&made, format, nullptr, nullptr) < 0) {
        return false;
    }
    std::unique_ptr<AVFormatContext, MuxerFree> trial(made);
    AVStream* stream = avformat_new_stream(trial.get(), nullptr);
    if (stream == nullptr || avcodec_parameters_copy(stream->codecpar, &parameters) < 0) {
        return false;
    }
    stream->codecpar->codec_tag = 0;
    stream->time_base = timeBase;
    constexpr int kBufferSize = 4096;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    AVIOContext* sink = buffer == nullptr
                            ? nullptr
                            : avio_alloc_context(buffer, kBufferSize, 1, nullptr, nullptr,
                                                 Discard::write, Discard::seek);
    if (sink == nullptr) {
        av_free(buffer);
        return false;
    }
    const std::unique_ptr<AVIOContext, AvioFree> output(sink);
    trial->pb = sink;
    const int result = avformat_init_output(trial.get(), nullptr);
    trial.reset();  // the muxer's clean-up may still write to the sink
    return result >= 0;
}

// A source whose decode times stand still (every block of a Matroska track at one time, say)
// would have its next sample refused by the muxer. As in ffmpeg's stream copy, such a sample is
// moved one tick past the one before, and its presentation time with it. Times that go back
// are left as they are: a file damaged like that is refused rather than joined out of order.
void keepStillTimesRising(DecodeTimes& times, AVPacket& packet) {
    if (packet.dts == AV_NOPTS_VALUE) {
        return;
    }
    const int64_t given = packet.dts;
    if (times.given == given && times.written) {
        const int64_t next = *times.written + 1;
        if (packet.pts != AV_NOPTS_VALUE && packet.pts >= packet.dts) {
            packet.pts = std::max(packet.pts, next);
        }
        packet.dts = next;
    }
    times.given = given;
    times.written = packet.dts;
}

}  // namespace

bool AvWriterInput::isReadyForMoreMediaData() const {
    const auto writer = writer_.lock();
    return writer && writer->isReady(*this);
}

void AvWriterInput::requestMediaDataWhenReady(SerialQueue& queue, std::function<void()> block) {
    if (const auto writer = writer_.lock()) {
        writer->request(*this, queue, std::move(block));
    }
}

bool AvWriterInput::append(const SampleBuffer& sample) {
    const auto writer = writer_.lock();
    return writer && writer->append(*this, sample);
}

void AvWriterInput::markAsFinished() {
    if (const auto writer = writer_.lock()) {
        writer->markFinished(*this);
    }
}

AvWriter::AvWriter(std::string path, std::string name)
    : path_(std::move(path)), name_(std::move(name)) {
    const int made = avformat_alloc_output_context2(&muxer_, nullptr, "mp4", nullptr);
    if (made < 0 || muxer_ == nullptr) {
        throw MediaError("cannot write an mp4 file: " + errorText(made));
    }
}

AvWriter::~AvWriter() {
    for (const auto& input : inputs_) {
        input->block_ = nullptr;
    }
    if (muxer_->pb != nullptr) {
        avio_closep(&muxer_->pb);
    }
    avformat_free_context(muxer_);
}

bool AvWriter::canAddInput(const WriterInput& input) const {
    std::lock_guard lock(mutex_);
    return canAddLocked(dynamic_cast<const AvWriterInput*>(&input));
}

bool AvWriter::canAddLocked(const AvWriterInput* input) const {
    if (input == nullptr || !input->hint_ || input->streamIndex_ >= 0 ||
        status_ != WriterStatus::unknown) {
        return false;
    }
    const AVCodecParameters& parameters = input->hint_->parameters();
    const AVMediaType wanted =
        input->type_ == MediaType::video ? AVMEDIA_TYPE_VIDEO : AVMEDIA_TYPE_AUDIO;
    return parameters.codec_type == wanted &&
           avformat_query_codec(muxer_->oformat, parameters.codec_id, FF_COMPLIANCE_NORMAL) == 1 &&
           muxerTakes(muxer_->oformat, parameters, input->hint_->timeBase());
}

void AvWriter::addInput(std::shared_ptr<WriterInput> input) {
    auto ours = std::dynamic_pointer_cast<AvWriterInput>(std::move(input));
    std::lock_guard lock(mutex_);
    if (!canAddLocked(ours.get())) {
        return;
    }
    AVStream* stream = avformat_new_stream(muxer_, nullptr);
    if (stream == nullptr ||
        avcodec_parameters_copy(stream->codecpar, &ours->hint_->parameters()) < 0) {
        throw MediaError("cannot write an mp4 file: " + errorText(AVERROR(ENOMEM)));
    }
    // The source container's codec tag may mean nothing in MP4; the muxer picks its own.
    stream->codecpar->codec_tag = 0;
    stream->time_base = ours->hint_->timeBase();
    ours->streamIndex_ = stream->index;
    ours->writer_ = weak_from_this();
    inputs_.push_back(std::move(ours));
}

bool AvWriter::startWriting() {
    std::lock_guard lock(mutex_);
    if (status_ != WriterStatus::unknown || inputs_.empty()) {
        return false;
    }
    if (!writeHeaderLocked()) {
        return false;
    }
    status_ = WriterStatus::writing;
    scheduleAllLocked();
    return true;
}

bool AvWriter::writeHeaderLocked() {
    for (const auto& input : inputs_) {
        if (input->type_ == MediaType::video && input->transform_ != kIdentityTransform) {
            AVStream* stream = muxer_->streams[input->streamIndex_];
            uint8_t* matrix = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX,
                                                      sizeof input->transform_);
            if (matrix == nullptr) {
                failLocked(AVERROR(ENOMEM));
                return false;
            }
            std::memcpy(matrix, input->transform_.data(), sizeof input->transform_);
        }
    }
    int result = openOutputFile(&muxer_->pb, path_);
    if (result >= 0) {
        result = avformat_write_header(muxer_, nullptr);
    }
    if (result < 0) {
        failLocked(result);
        return false;
    }
    return true;
}

void AvWriter::startSessionAtZero() {
    std::lock_guard lock(mutex_);
    sessionStarted_ = true;
    scheduleAllLocked();
}

void AvWriter::finishWriting() {
    std::lock_guard lock(mutex_);
    for (const auto& input : inputs_) {
        input->finished_ = true;
        input->block_ = nullptr;
    }
    if (status_ != WriterStatus::writing) {
        return;
    }
    const int trailer = av_write_trailer(muxer_);
    const int closed = avio_closep(&muxer_->pb);
    if (trailer < 0 || closed < 0) {
        failLocked(trailer < 0 ? trailer : closed);
        return;
    }
    status_ = WriterStatus::completed;
}

WriterStatus AvWriter::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

std::optional<MediaError> AvWriter::error() const {
    std::lock_guard lock(mutex_);
    return error_;
}

bool AvWriter::isReady(const AvWriterInput& input) const {
    std::lock_guard lock(mutex_);
    return readyLocked(input);
}

bool AvWriter::readyLocked(const AvWriterInput& input) const {
    if (input.finished_ || status_ == WriterStatus::unknown || !sessionStarted_) {
        return false;
    }
    // A writer that has stopped lets every pump run into the refusal of its next sample, so
    // that no copy waits for ever.
    if (status_ != WriterStatus::writing || !input.position_) {
        return true;
    }
    for (const auto& other : inputs_) {
        if (other.get() == &input || other->finished_) {
            continue;
        }
        if (!other->position_ || *input.position_ > *other->position_ + kLead.count()) {
            return false;
        }
    }
    return true;
}

void AvWriter::request(AvWriterInput& input, SerialQueue& queue, std::function<void()> block) {
    std::lock_guard lock(mutex_);
    if (input.finished_) {
        return;
    }
    input.queue_ = &queue;
    input.block_ = std::move(block);
    scheduleLocked(input);
}

bool AvWriter::othersCanGoOnLocked(const AvWriterInput& input) const {
    return std::any_of(inputs_.begin(), inputs_.end(), [&](const auto& other) {
        return other.get() != &input && other->scheduled_ && readyLocked(*other);
    });
}

void AvWriter::scheduleLocked(AvWriterInput& input) {
    // One pump at a time: a pump is woken only once every other one has stopped (for running
    // ahead, or for good), and then runs until it is the one ahead. The pumps take turns of
    // about twice the lead instead of contending for the lock sample by sample, and each turn
    // costs one wake of a thread, which on a busy machine is a wait for a core.
    if (input.scheduled_ || input.queue_ == nullptr || !input.block_ || !readyLocked(input) ||
        othersCanGoOnLocked(input)) {
        return;
    }
    input.scheduled_ = true;
    input.queue_->post([writer = shared_from_this(), self = input.shared_from_this()] {
        std::function<void()> block;
        {
            std::lock_guard lock(writer->mutex_);
            block = self->block_;
        }
        // The block runs unlocked and may mark the input finished, which drops the stored
        // block; this copy keeps it alive until it returns.
        if (block) {
            block();
        }
        std::lock_guard lock(writer->mutex_);
        self->scheduled_ = false;
        writer->scheduleAllLocked();
    });
}

void AvWriter::scheduleAllLocked() {
    for (const auto& input : inputs_) {
        scheduleLocked(*input);
    }
}

bool AvWriter::append(AvWriterInput& input, const SampleBuffer& sample) {
    const auto* ours = dynamic_cast<const AvSampleBuffer*>(&sample);
    std::lock_guard lock(mutex_);
    if (ours == nullptr || ours->numSamples() == 0 || input.finished_ ||
        status_ != WriterStatus::writing || !sessionStarted_) {
        return false;
    }
    AVPacket* packet = input.outgoing_.get();
    if (const int referenced = av_packet_ref(packet, &ours->packet()); referenced < 0) {
        failLocked(referenced);
        return false;
    }
    const AVRational from = ours->timeBase();
    const int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    packet->stream_index = input.streamIndex_;
    packet->pos = -1;
    av_packet_rescale_ts(packet, from, muxer_->streams[input.streamIndex_]->time_base);
    keepStillTimesRising(input.decodeTimes_, *packet);
    const int written = av_write_frame(muxer_, packet);
    av_packet_unref(packet);
    if (written < 0) {
        // The file's own failure (a full disk) is the writer's error; a sample the muxer turns
        // down for what it holds leaves the copy to say that writing stopped.
        if (muxer_->pb->error < 0) {
            failLocked(written);
        } else {
            refuseLocked();
        }
        return false;
    }
    if (stamp != AV_NOPTS_VALUE) {
        // Far beyond any real length, yet adding the lead to it cannot overflow.
        constexpr int64_t kFarthest = int64_t{1} << 60;
        input.position_ = std::clamp(av_rescale_q(stamp, from, AVRational{1, AV_TIME_BASE}),
                                     -kFarthest, kFarthest);
    }
    scheduleAllLocked();
    return true;
}

void AvWriter::markFinished(AvWriterInput& input) {
    std::lock_guard lock(mutex_);
    input.finished_ = true;
    input.block_ = nullptr;
    scheduleAllLocked();
}

void AvWriter::failLocked(int code) {
    error_ = MediaError("cannot write " + printable(name_) + ": " + errorText(code));
    refuseLocked();
}

void AvWriter::refuseLocked() {
    status_ = WriterStatus::failed;
    scheduleAllLocked();
}

}  // namespace kelm::media::av
