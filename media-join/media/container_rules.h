#pragma once

// What each container and codec asks of a copy into MP4, in one place: where a file says it
// ends, when its streams must be probed, and when libav's parser can be left out.

#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

namespace kelm::media::av {

// The byte offset at which the container opened in context says its file ends, when it says so:
// a Matroska or WebM segment of known size, or an AVI file's RIFF chunk. A shorter file was cut.
// Containers that declare nothing (MPEG-TS, MP3, Ogg, a live Matroska stream) give none.
std::optional<std::int64_t> declaredEnd(const AVFormatContext& context, const std::string& path);

// A container that announces its streams in a header (MP4, QuickTime, Matroska) says all a copy
// needs; only headerless or incomplete ones are probed, which may decode a few samples.
bool needsProbing(const AVFormatContext& context);

// What the MP4 sample entry needs of a picture stream that its container's header may not say:
// the configuration carried in-band (H.264 and HEVC parameter sets in MPEG-TS, the AV1
// sequence header, ...), and VP9's profile and pixel layout, which only its first frame says.
bool lacksSampleEntryDetails(const AVFormatContext& context);

// Whether a picture stream whose frames may come out of order lacks usable decode times in its
// first packets: missing (Matroska stores presentation times only) or made up by libav from the
// presentation times, which then run backwards. The demuxer and the MP4 muxer derive them from
// the reorder depth, which only probing the stream tells. Reads a few packets.
bool decodeTimesUnusable(AVFormatContext& context);

// Whether the stream's packets come out of the container whole, with the times and sync flags
// that its index stores: then libav's parser, which would only read the same again from each
// picture's headers, is left out. It is the largest cost of reading after the copy itself (it
// clears a scratch block the size of each packet). The MP4 and QuickTime demuxer takes each
// sample from its sample tables; for H.264 and HEVC the parser only re-reads headers there.
bool samplesComeWhole(const AVFormatContext& demuxer, const AVStream& stream);

}  // namespace kelm::media::av
