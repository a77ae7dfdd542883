#include "media/av_support.h"

#include <sys/stat.h>

#include <new>

#include "media/container_rules.h"
#include "media/media_error.h"

namespace kelm::media::av {

namespace {

AVDictionary* fileProtocolOnly() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    return options;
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
