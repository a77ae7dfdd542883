/*
 * Answers questions about an opened libav context from two sources. declaredEnd rereads the first
 * bytes of the file itself and hands them to the Matroska or AVI parser, picked by demuxer name.
 * The other public functions judge by what the context already holds, except decodeTimesUnusable,
 * which pulls packets and so moves the demuxer's read position.
 */
#include "media/container_rules.h"

extern "C" {
#include <libavcodec/bsf.h>
}

#include <array>
#include <cstring>
#include <fstream>
#include <span>
#include <vector>

#include "media/av_support.h"

namespace kelm::media::av {

namespace {

using Bytes = std::span<const std::uint8_t>;

// An EBML variable-length number at the front of bytes: its length in bytes and its value, with
// the length marker kept (element ids) or removed (sizes). Sizes with every value bit set mean
// "unknown" and come back as nullopt, like anything that does not fit.
struct VarInt {
    // Stays 0 when no number could be read; a size that reads as "unknown" still reports its
    // length.
    size_t length = 0;
    std::optional<std::uint64_t> value;
};

VarInt readVarInt(Bytes bytes, bool keepMarker) {
    // A zero first byte holds no length marker. Turning it away here guarantees that the loop
    // below finds a set bit, at a length of 8 at most.
    if (bytes.empty() || bytes[0] == 0) {
        return {};
    }
    size_t length = 1;
    while ((bytes[0] & (0x80 >> (length - 1))) == 0) {
        ++length;
    }
    if (bytes.size() < length) {
        return {};
    }
    const std::uint8_t marker = 0x80 >> (length - 1);
    // Example for a size: 0x40 0x02 has length 2 and marker 0x40, so value goes from 0 to 2 while
    // allOnes goes from 0x3f to 0x3fff. The single byte 0xff gives 0x7f for both, which is the
    // "unknown" case.
    std::uint64_t value = keepMarker ? bytes[0] : bytes[0] & (marker - 1);
    std::uint64_t allOnes = marker - 1;
    for (size_t i = 1; i < length; ++i) {
        value = value << 8 | bytes[i];
        allOnes = allOnes << 8 | 0xff;
    }
    if (!keepMarker && value == allOnes) {
        return {length, std::nullopt};
    }
    return {length, value};
}

// EBML header, then the Segment: the segment's data ends its size past its own header.
std::optional<std::int64_t> matroskaEnd(Bytes head) {
    constexpr std::uint64_t kEbml = 0x1A45DFA3;
    constexpr std::uint64_t kSegment = 0x18538067;
    size_t at = 0;
    const VarInt ebml = readVarInt(head, true);
    // An empty optional compares unequal to any number, so a head too short for the id is refused
    // here too.
    if (ebml.value != kEbml) {
        return std::nullopt;
    }
    at += ebml.length;
    const VarInt ebmlSize = readVarInt(head.subspan(at), false);
    // Bounding the size before it is added keeps the sum from wrapping; the check after it keeps
    // the next subspan inside head.
    if (!ebmlSize.value || *ebmlSize.value > head.size()) {
        return std::nullopt;
    }
    at += ebmlSize.length + *ebmlSize.value;
    if (at >= head.size()) {
        return std::nullopt;
    }
    const VarInt segment = readVarInt(head.subspan(at), true);
    if (segment.value != kSegment) {
        return std::nullopt;
    }
    at += segment.length;
    const VarInt segmentSize = readVarInt(head.subspan(at), false);
    constexpr std::uint64_t kFarthest = std::uint64_t{1} << 62;
    if (!segmentSize.value || *segmentSize.value > kFarthest) {
        return std::nullopt;
    }
    // Example: a 4-byte id, a 1-byte size and 31 bytes of header put the Segment at 36. Its 4-byte
    // id and 8-byte size end at 48, so a size of 1000 gives 1048.
    return static_cast<std::int64_t>(at + segmentSize.length + *segmentSize.value);
}

// "RIFF", the chunk's size (little-endian), "AVI ". A large file goes on in further RIFF chunks
// after the first, so only the first one's end is known.
std::optional<std::int64_t> aviEnd(Bytes head) {
    if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0) {
        return std::nullopt;
    }
    // The cast keeps a top byte of 0x80 or more from being shifted into the sign bit of an int.
    const std::uint32_t size =
        head[4] | head[5] << 8 | head[6] << 16 | static_cast<std::uint32_t>(head[7]) << 24;
    // The stored size leaves out the tag and the size field, 8 bytes together: a size of 256 ends
    // at 264. The sum is made in 64 bits, so a size near 4 GiB does not wrap.
    return std::int64_t{8} + size;
}

// Whether the coded stream, not the container, carries the codec configuration that libav can
// lift out of it (H.264 and HEVC parameter sets, the AV1 sequence header, ...).
bool configurationLiesInStream(AVCodecID codec) {
    // Looked up once. The filter is null when libav was built without it, and then no codec counts
    // as carrying its configuration in-band.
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

}  // namespace

std::optional<std::int64_t> declaredEnd(const AVFormatContext& context, const std::string& path) {
    const std::string format = context.iformat->name;
    const bool matroska = format == "matroska,webm";
    if (!matroska && format != "avi") {
        return std::nullopt;
    }
    std::array<std::uint8_t, 256> buffer{};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(buffer.data()), buffer.size());
    // Only the bytes really read are passed on. A file that is short or cannot be opened gives a
    // short or empty head, which the parsers answer with nullopt.
    const Bytes head(buffer.data(), static_cast<size_t>(file.gcount()));
    return matroska ? matroskaEnd(head) : aviEnd(head);
}

bool needsProbing(const AVFormatContext& context) {
    // With AVFMTCTX_NOHEADER set, streams may still appear while packets are read, so the present
    // list cannot be relied on.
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
        // Missing extradata alone is no reason to probe: it counts only for codecs whose
        // configuration can be lifted from the samples.
        if (parameters.extradata_size == 0 && configurationLiesInStream(parameters.codec_id)) {
            return true;
        }
    }
    return false;
}

bool decodeTimesUnusable(AVFormatContext& context) {
    constexpr int kPacketsPerStream = 16;
    constexpr int kPacketsToRead = 256;
    // Good packets still wanted from each stream; 0 marks a stream that is not checked or is
    // already done.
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
    // The total cap stops a sparse picture track from drawing in much of the file. With no stream
    // to check, nothing is read.
    for (int read = 0; streamsLeft > 0 && read < kPacketsToRead; ++read) {
        if (av_read_frame(&context, packet.get()) < 0) {
            // The end of the file or a read error settles it as usable, since no packet so far was
            // bad.
            return false;
        }
        const auto index = static_cast<size_t>(packet->stream_index);
        // Copied first because unreferencing the packet resets its fields. The index is then
        // checked against the vector, as the demuxer may add streams while reading.
        const int64_t pts = packet->pts;
        const int64_t dts = packet->dts;
        av_packet_unref(packet.get());
        if (index >= left.size() || left[index] == 0) {
            continue;
        }
        // Decode times must rise strictly and never pass the presentation time: 0, 2, 1 fails at
        // 1, a repeated value fails, and so does a pts of 3 with a dts of 5.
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

bool samplesComeWhole(const AVFormatContext& demuxer, const AVStream& stream) {
    // One libav demuxer serves both MP4 and QuickTime, so looking it up as "mov" and comparing
    // pointers covers the two.
    static const AVInputFormat* const mp4 = av_find_input_format("mov");
    const AVCodecID codec = stream.codecpar->codec_id;
    return demuxer.iformat == mp4 && (codec == AV_CODEC_ID_H264 || codec == AV_CODEC_ID_HEVC);
}

}  // namespace kelm::media::av
