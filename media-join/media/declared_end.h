#pragma once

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

}  // namespace kelm::media::av
