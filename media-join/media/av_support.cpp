#include "media/av_support.h"

#include <new>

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

}  // namespace

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

std::string printable(const std::string& path) {
    std::string result = path;
    for (char& c : result) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return result;
}

Demuxer openDemuxer(const std::string& path) {
    AVDictionary* options = fileProtocolOnly();
    AVFormatContext* context = nullptr;
    const int opened = avformat_open_input(&context, ("file:" + path).c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        throw MediaError("cannot open " + printable(path) + ": " + errorText(opened));
    }
    Demuxer demuxer(context);
    if (needsProbing(*context)) {
        const int probed = avformat_find_stream_info(context, nullptr);
        if (probed < 0) {
            throw MediaError("cannot read " + printable(path) + ": " + errorText(probed));
        }
    }
    return demuxer;
}

int openOutputFile(AVIOContext** file, const std::string& path) {
    AVDictionary* options = fileProtocolOnly();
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
