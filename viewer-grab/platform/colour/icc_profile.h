#pragma once

// Little CMS profiles, opened from ICC data and closed when the last holder lets go.

#include <lcms2.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace kelm::platform {

// An open Little CMS profile, closed when the last holder lets go.
class IccProfile {
  public:
    IccProfile() = default;

    // Empty when the bytes are not a profile.
    static IccProfile open(const std::vector<std::uint8_t>& icc);
    // Empty also when the profile is not one of RGB pixels.
    static IccProfile read(const std::vector<std::uint8_t>& icc);
    static IccProfile sRGB();

    cmsHPROFILE get() const { return profile_.get(); }
    explicit operator bool() const { return profile_ != nullptr; }

  private:
    struct Closer {
        void operator()(void* profile) const { cmsCloseProfile(profile); }
    };
    explicit IccProfile(cmsHPROFILE profile) : profile_(profile) {}

    std::unique_ptr<void, Closer> profile_;
};

}  // namespace kelm::platform
