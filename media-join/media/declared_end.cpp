#include "media/declared_end.h"

#include <array>
#include <cstring>
#include <fstream>
#include <span>

namespace kelm::media::av {

namespace {

using Bytes = std::span<const std::uint8_t>;

// An EBML variable-length number at the front of bytes: its length in bytes and its value, with
// the length marker kept (element ids) or removed (sizes). Sizes with every value bit set mean
// "unknown" and come back as nullopt, like anything that does not fit.
struct VarInt {
    size_t length = 0;
    std::optional<std::uint64_t> value;
};

VarInt readVarInt(Bytes bytes, bool keepMarker) {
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
    if (ebml.value != kEbml) {
        return std::nullopt;
    }
    at += ebml.length;
    const VarInt ebmlSize = readVarInt(head.subspan(at), false);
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
    return static_cast<std::int64_t>(at + segmentSize.length + *segmentSize.value);
}

// "RIFF", the chunk's size (little-endian), "AVI ". A large file goes on in further RIFF chunks
// after the first, so only the first one's end is known.
std::optional<std::int64_t> aviEnd(Bytes head) {
    if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0) {
        return std::nullopt;
    }
    const std::uint32_t size =
        head[4] | head[5] << 8 | head[6] << 16 | static_cast<std::uint32_t>(head[7]) << 24;
    return std::int64_t{8} + size;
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
    const Bytes head(buffer.data(), static_cast<size_t>(file.gcount()));
    return matroska ? matroskaEnd(head) : aviEnd(head);
}

}  // namespace kelm::media::av
