#pragma once

#include <stdexcept>
#include <string>

namespace kelm::media {

// A failure reported by the media layer; its text is shown to the user as it stands.
class MediaError : public std::runtime_error {
  public:
    explicit MediaError(const std::string& description) : std::runtime_error(description) {}
    std::string description() const { return what(); }
};

}  // namespace kelm::media
