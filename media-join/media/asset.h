#pragma once

#include <memory>
#include <vector>

#include "media/media_type.h"
#include "media/sample_buffer.h"

namespace kelm::media {

class Reader;

struct Track {
    int id = 0;  // the track's place among all tracks of its file
    MediaType type = MediaType::video;
    // Empty when the track's coding is unknown to the media layer.
    std::vector<std::shared_ptr<const FormatDescription>> formatDescriptions;
    Transform preferredTransform = kIdentityTransform;
};

// A media file opened for inspection. Readers over it read the file on their own.
class Asset {
  public:
    virtual ~Asset() = default;
    // The tracks of one media type in file order; a cover picture is not a video track.
    virtual std::vector<Track> loadTracks(MediaType type) = 0;
    virtual std::shared_ptr<Reader> makeReader() = 0;
};

}  // namespace kelm::media
