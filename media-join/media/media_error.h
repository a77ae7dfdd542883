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

// A path as it can stand in a one-line message: control characters become '?'.
inline std::string printable(const std::string& path) {
    std::string result = path;
    for (char& c : result) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return result;
}

}  // namespace kelm::media
