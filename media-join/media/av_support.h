#pragma once

// libav pieces shared by the asset, reader and writer. Only files of this folder include it.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

#include "media/media_error.h"
#include "media/media_type.h"
#include "media/sample_buffer.h"

namespace kelm::media::av {

std::string errorText(int code);

struct DemuxerClose {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Demuxer = std::unique_ptr<AVFormatContext, DemuxerClose>;

// How much a demuxer learns of its streams before its packets are read. Probing decodes a few
// frames: whenNeeded does it only where the header leaves out what reading or an MP4 sample
// entry needs (looking for that may read some packets); always does it without looking;
// forLayout only where the header does not even list the streams.
enum class Probing { whenNeeded, always, forLayout };

// Opens a local, regular file for reading. Only the file protocol is allowed, so a path never
// turns into a network address or a libav pseudo-protocol. A file shorter than its container
// declares is refused; probed tells whether the streams were probed. Fails with MediaError.
Demuxer openDemuxer(const std::string& path, Probing probing, bool& probed);

// Opens path for writing through the file protocol only; returns a libav error code.
int openOutputFile(AVIOContext** file, const std::string& path);

bool isPictureStream(const AVStream& stream);
bool isSoundStream(const AVStream& stream);

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;
Packet makePacket();

class AvFormatDescription final : public FormatDescription {
  public:
    explicit AvFormatDescription(const AVStream& stream);
    ~AvFormatDescription() override;
    AvFormatDescription(const AvFormatDescription&) = delete;
    AvFormatDescription& operator=(const AvFormatDescription&) = delete;

    const AVCodecParameters& parameters() const { return *parameters_; }
    AVRational timeBase() const { return timeBase_; }

  private:
    AVCodecParameters* parameters_;
    AVRational timeBase_;
};

// One packet of one stream, with the time base its timestamps count in.
class AvSampleBuffer final : public SampleBuffer {
  public:
    AvSampleBuffer(Packet packet, AVRational timeBase)
        : packet_(std::move(packet)), timeBase_(timeBase) {}
    int numSamples() const override { return packet_->size > 0 ? 1 : 0; }
    const AVPacket& packet() const { return *packet_; }
    AVRational timeBase() const { return timeBase_; }

  private:
    Packet packet_;
    AVRational timeBase_;
};

}  // namespace kelm::media::av
