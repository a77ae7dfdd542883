/*
 * Lists a media file's picture and sound streams as tracks and makes readers for them. The
 * constructor opens the file, fills the track list and closes its demuxer on return, so later
 * calls to loadTracks only filter that list. Whether the opening had to probe is remembered, since
 * makeReader chooses the reader's probing by it.
 */
#include "media/av_asset.h"

#include <algorithm>
#include <cstring>

#include "media/av_reader.h"
#include "media/av_support.h"

namespace kelm::media::av {

namespace {

Transform displayMatrixOf(const AVStream& stream) {
    Transform transform = kIdentityTransform;
    size_t size = 0;
    const uint8_t* matrix = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // Missing or too short side data leaves the identity transform.
    if (matrix != nullptr && size >= sizeof transform) {
        std::memcpy(transform.data(), matrix, sizeof transform);
    }
    return transform;
}

Track trackOf(const AVStream& stream, MediaType type) {
    Track track;
    // Readers select the stream by this index, which can differ from the place in the list: with a
    // cover picture at 0 and sound at 1, the first track has id 1.
    track.id = stream.index;
    track.type = type;
    // A stream of unknown codec still becomes a track, but with an empty description list.
    if (stream.codecpar->codec_id != AV_CODEC_ID_NONE) {
        track.formatDescriptions.push_back(std::make_shared<AvFormatDescription>(stream));
    }
    if (type == MediaType::video) {
        track.preferredTransform = displayMatrixOf(stream);
    }
    return track;
}

}  // namespace

AvAsset::AvAsset(std::string path) : path_(std::move(path)) {
    const Demuxer demuxer = openDemuxer(path_, Probing::whenNeeded, probed_);
    for (unsigned i = 0; i < demuxer->nb_streams; ++i) {
        const AVStream& stream = *demuxer->streams[i];
        if (isPictureStream(stream)) {
            tracks_.push_back(trackOf(stream, MediaType::video));
        } else if (isSoundStream(stream)) {
            tracks_.push_back(trackOf(stream, MediaType::audio));
        }
    }
}

std::vector<Track> AvAsset::loadTracks(MediaType type) {
    std::vector<Track> result;
    std::copy_if(tracks_.begin(), tracks_.end(), std::back_inserter(result),
                 [type](const Track& track) { return track.type == type; });
    return result;
}

std::shared_ptr<Reader> AvAsset::makeReader() {
    // A reader whose timestamps came out wrong without probing probes as well; others need not.
    return std::make_shared<AvReader>(path_, probed_ ? Probing::always : Probing::forLayout);
}

}  // namespace kelm::media::av
