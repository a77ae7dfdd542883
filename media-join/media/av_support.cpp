#include "media/av_support.h"

extern "C" {
#include <libavcodec/bsf.h>
}

#include <sys/stat.h>

#include <cstdint>
#include <new>
#include <vector>

#include "media/declared_end.h"
#include "media/media_error.h"

namespace kelm::media::av {

namespace {

AVDictionary* fileProtocolOnly() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
}

// A container that announces its streams in a header (MP4, QuickTime, Matroska) says all a copy
// needs; only headerless or incomplete ones are probed, which may decode a few samples.
bool needsProbing(const AVFormatContext& context) {
    if ((context.ctx_flags & AVFMTCTX_NOHEADER) != 0 || context.nb_streams == 0) {
        return true;
    }
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVCodecParameters& parameters = *context.streams[i]->codecpar;
        if (parameters.codec_id == AV_CODEC_ID_NONE) {
            return true;
        }
        if (parameters.codec_type == AVMEDIA_TYPE_VIDEO &&
            (parameters.width <= 0 || parameters.height <= 0)) {
            return true;
        }
        if (parameters.codec_type == AVMEDIA_TYPE_AUDIO &&
            (parameters.sample_rate <= 0 || parameters.ch_layout.nb_channels <= 0)) {
            return true;
        }
    }
    return false;
}

// Whether the coded stream, not the container, carries the codec configuration that libav can
// lift out of it (H.264 and HEVC parameter sets, the AV1 sequence header, ...).
bool configurationLiesInStream(AVCodecID codec) {
    static const AVBitStreamFilter* const extract = av_bsf_get_by_name("extract_extradata");
    if (extract == nullptr || extract->codec_ids == nullptr) {
        return false;
    }
    for (const AVCodecID* id = extract->codec_ids; *id != AV_CODEC_ID_NONE; ++id) {
        if (*id == codec) {
            return true;
        }
    }
    return false;
}

bool mayReorder(AVCodecID codec) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec);
    return descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_REORDER) != 0;
}

// Whether a picture stream whose frames may come out of order lacks usable decode times in its
// first packets: missing (Matroska stores presentation times only) or made up by libav from the
// presentation times, which then run backwards. The demuxer and the MP4 muxer derive them from
// the reorder depth, which only probing the stream tells. Reads a few packets.
bool decodeTimesUnusable(AVFormatContext& context) {
    constexpr int kPacketsPerStream = 16;
    constexpr int kPacketsToRead = 256;
    std::vector<int> left(context.nb_streams);
    std::vector<int64_t> lastDts(context.nb_streams, INT64_MIN);
    int streamsLeft = 0;
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        if (isPictureStream(stream) && mayReorder(stream.codecpar->codec_id)) {
            left[i] = kPacketsPerStream;
            ++streamsLeft;
        }
    }
    const Packet packet = makePacket();
    for (int read = 0; streamsLeft > 0 && read < kPacketsToRead; ++read) {
        if (av_read_frame(&context, packet.get()) < 0) {
            return false;
        }
        const auto index = static_cast<size_t>(packet->stream_index);
        const int64_t pts = packet->pts;
        const int64_t dts = packet->dts;
        av_packet_unref(packet.get());
        if (index >= left.size() || left[index] == 0) {
            continue;
        }
        if (dts == AV_NOPTS_VALUE || dts <= lastDts[index] ||
            (pts != AV_NOPTS_VALUE && pts < dts)) {
            return true;
        }
        lastDts[index] = dts;
        if (--left[index] == 0) {
            --streamsLeft;
        }
    }
    return false;
}

// What the MP4 sample entry needs of a picture stream that its container's header may not say:
// the configuration carried in-band, and VP9's profile and pixel layout, which only its first
// frame says.
bool lacksSampleEntryDetails(const AVFormatContext& context) {
    for (unsigned i = 0; i < context.nb_streams; ++i) {
        const AVStream& stream = *context.streams[i];
        const AVCodecParameters& parameters = *stream.codecpar;
        if (!isPictureStream(stream)) {
            continue;
        }
        if (parameters.codec_id == AV_CODEC_ID_VP9 && parameters.format == AV_PIX_FMT_NONE) {
            return true;
        }
        if (parameters.extradata_size == 0 && configurationLiesInStream(parameters.codec_id)) {
            return true;
        }
    }
    return false;
}

void refuseAnythingButAFile(const std::string& path) {
    // Opening a pipe would wait for a writer, and the file is opened more than once: a pipe,
    // device or socket is refused before anything opens it.
    struct stat entry {};
    if (stat(path.c_str(), &entry) == 0 && !S_ISREG(entry.st_mode) && !S_ISDIR(entry.st_mode)) {
        throw MediaError("cannot open " + printable(path) +
                         ": not a file but a pipe, device or socket");
    }
}

Demuxer openOnce(const std::string& path) {
    refuseAnythingButAFile(path);
    AVDictionary* options = fileProtocolOnly();
    AVFormatContext* context = nullptr;
    const int opened = avformat_open_input(&context, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        throw MediaError("cannot open " + printable(path) + ": " + errorText(opened));
    }
    Demuxer demuxer(context);
    const auto end = declaredEnd(*context, path);
    if (end && avio_size(context->pb) < *end) {
        throw MediaError("cannot read " + printable(path) + ": the file is damaged or cut short");
    }
    return demuxer;
}

void probe(AVFormatContext& context, const std::string& path) {
    const int probed = avformat_find_stream_info(&context, nullptr);
    if (probed < 0) {
        throw MediaError("cannot read " + printable(path) + ": " + errorText(probed));
    }
}

}  // namespace

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Demuxer openDemuxer(const std::string& path, Probing probing, bool& probed) {
    Demuxer demuxer = openOnce(path);
    probed = probing == Probing::always || needsProbing(*demuxer);
    if (!probed && probing == Probing::whenNeeded &&
        (lacksSampleEntryDetails(*demuxer) || decodeTimesUnusable(*demuxer))) {
        // Looking has read packets; probing starts again from the top.
        demuxer = openOnce(path);
        probed = true;
    }
    if (probed) {
        probe(*demuxer, path);
    }
    return demuxer;
}

int openOutputFile(AVIOContext** file, const std::string& path) {
    AVDictionary* options = fileProtocolOnly();
    // Truncating a file, even an empty one, makes ext4 start writing it all out when it is
    // closed (its guard for files rewritten in place): some 20 ms at the end of a 0.2 s join of
    // a 300 MB file in the page cache. Only a file with something in it needs truncating.
    struct stat entry {};
    const bool holdsData = stat(path.c_str(), &entry) == 0 && entry.st_size > 0;
    av_dict_set(&options, "truncate", holdsData ? "1" : "0", 0);
    const int opened =
        avio_open2(file, ("file:" + path).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
    av_dict_free(&options);
    return opened;
}

bool isPictureStream(const AVStream& stream) {
    // A cover picture rides in a video stream but is one still image, not a picture track.
    return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0;
}

bool isSoundStream(const AVStream& stream) {
    return stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

Packet makePacket() {
    Packet packet(av_packet_alloc());
    if (!packet) {
        throw std::bad_alloc();
    }
    return packet;
}

AvFormatDescription::AvFormatDescription(const AVStream& stream)
    : parameters_(avcodec_parameters_alloc()), timeBase_(stream.time_base) {
    if (parameters_ == nullptr || avcodec_parameters_copy(parameters_, stream.codecpar) < 0) {
        avcodec_parameters_free(&parameters_);
        throw std::bad_alloc();
    }
}

AvFormatDescription::~AvFormatDescription() {
    avcodec_parameters_free(&parameters_);
}

}  // namespace kelm::media::av
