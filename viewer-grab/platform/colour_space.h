#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm::platform {

// The colour space of a frame: sRGB, or whatever an ICC profile describes.
class ColourSpace {
  public:
    enum class Model { rgb, other };

    static std::shared_ptr<const ColourSpace> sRGB();
    // The profile bytes are kept as given; the model is read from the profile header.
    static std::shared_ptr<const ColourSpace> fromICC(std::vector<std::uint8_t> profile);

    bool isSRGB() const { return profile_.empty(); }
    Model model() const { return model_; }
    // Empty for sRGB.
    const std::vector<std::uint8_t>& iccProfile() const { return profile_; }

    friend bool operator==(const ColourSpace& a, const ColourSpace& b) {
        return a.profile_ == b.profile_;
    }

  private:
    ColourSpace(std::vector<std::uint8_t> profile, Model model)
        : profile_(std::move(profile)), model_(model) {}

    std::vector<std::uint8_t> profile_;
    Model model_;
};

using ColourSpaceRef = std::shared_ptr<const ColourSpace>;

}  // namespace kelm::platform
