#pragma once

#include <string>
#include <vector>

#include "media/asset.h"

namespace kelm::media::av {

// Reads a file's track list once, at opening; readers open the file again on their own.
class AvAsset final : public Asset {
  public:
    explicit AvAsset(std::string path);
    std::vector<Track> loadTracks(MediaType type) override;
    std::shared_ptr<Reader> makeReader() override;

  private:
    std::string path_;
    std::vector<Track> tracks_;
    bool probed_ = false;
};

}  // namespace kelm::media::av
