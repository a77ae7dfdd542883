#include "decode_check.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>

#include <memory>
#include <vector>

namespace kelm::fuzzing {

namespace {

// The free functions of libav take the address of a pointer and set it to null, so this deleter
// and those below pass their own parameter.
struct InputClose {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct DecoderFree {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameFree {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Decoder = std::unique_ptr<AVCodecContext, DecoderFree>;

Decoder openDecoder(const AVStream& stream) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    Decoder decoder(codec == nullptr ? nullptr : avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream.codecpar) < 0) {
        return nullptr;
    }
    // This and the error flag must be set before avcodec_open2, which sets the decoder up from
    // them.
    decoder->thread_count = 1;
    // Asks the decoder to report an error where it might otherwise carry on past damaged data.
    decoder->err_recognition |= AV_EF_EXPLODE;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) {
        return nullptr;
    }
    return decoder;
}

// Sends one packet (null to drain) and takes every frame it gives, counting them; false at an
// error.
bool decode(AVCodecContext& decoder, const AVPacket* packet, AVFrame& frame, long& frames) {
    if (avcodec_send_packet(&decoder, packet) < 0) {
        return false;
    }
    for (;;) {
        const int received = avcodec_receive_frame(&decoder, &frame);
        // The decoder either wants another packet or, when draining, has given its last frame;
        // neither is an error.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
            return true;
        }
        // A damaged frame can arrive with a successful return code, so the marks on the frame
        // itself count as errors too.
        if (received < 0 || frame.decode_error_flags != 0 ||
            (frame.flags & AV_FRAME_FLAG_CORRUPT) != 0) {
            return false;
        }
        ++frames;
        av_frame_unref(&frame);
    }
}

// Errors libav logged while a file was read and decoded. Some damage is only logged: the H.264
// decoder conceals a broken B-frame read from Matroska without failing the call, yet fails it for
// the same bytes read from MP4, so the calls' results alone would judge a file and its exact copy
// differently.
std::atomic<long> gLoggedErrors{0};

void countErrors(void*, int level, const char*, va_list) {
    if (level <= AV_LOG_ERROR) {
        ++gLoggedErrors;
    }
}

bool decodesCleanlyUnlessLogged(const std::string& path);

}  // namespace

bool decodesCleanly(const std::string& path) {
    gLoggedErrors = 0;
    av_log_set_callback(countErrors);
    const bool clean = decodesCleanlyUnlessLogged(path);
    av_log_set_callback(av_log_default_callback);
    return clean && gLoggedErrors == 0;
}

namespace {

bool decodesCleanlyUnlessLogged(const std::string& path) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) {
        return false;
    }
    const std::unique_ptr<AVFormatContext, InputClose> input(opened);
    if (avformat_find_stream_info(input.get(), nullptr) < 0) {
        return false;
    }
    std::vector<Decoder> decoders(input->nb_streams);
    std::vector<long> frames(input->nb_streams);
    bool picture = false;
    bool sound = false;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream& stream = *input->streams[i];
        const AVMediaType type = stream.codecpar->codec_type;
        bool& taken = type == AVMEDIA_TYPE_VIDEO ? picture : sound;
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) || taken ||
            (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
            continue;
        }
        decoders[i] = openDecoder(stream);
        if (!decoders[i]) {
            return false;
        }
        taken = true;
    }
    if (!picture && !sound) {
        return false;
    }
    const std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    const std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    for (;;) {
        const int read = av_read_frame(input.get(), packet.get());
        if (read == AVERROR_EOF) {
            break;
        }
        if (read < 0) {
            return false;
        }
        const auto index = static_cast<size_t>(packet->stream_index);
        const bool decoded = index >= decoders.size() || !decoders[index] ||
                             decode(*decoders[index], packet.get(), *frame, frames[index]);
        av_packet_unref(packet.get());
        if (!decoded) {
            return false;
        }
    }
    // A track that gives no picture or sound at all does not decode either, as ffmpeg judges it.
    for (size_t i = 0; i < decoders.size(); ++i) {
        if (decoders[i] && (!decode(*decoders[i], nullptr, *frame, frames[i]) || frames[i] == 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace

}  // namespace kelm::fuzzing
