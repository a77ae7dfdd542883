#pragma once

#include <cstdint>
#include <memory>

#include "finder/pixels.h"
#include "platform/colour_space.h"

namespace kelm {

// Brings BGRX pixels from the colour space of an ICC profile into sRGB, with Little CMS at its
// default (perceptual) intent. One conversion may be used by many threads at once.
class SRGBConversion {
  public:
    // Null when the profile cannot be read or does not describe three-channel RGB pixels.
    // Conversions are kept for reuse, since building one costs far more than a small crop.
    static std::shared_ptr<const SRGBConversion> from(const platform::ColourSpace& space);

    // Converts `from` into rows of the same size at `to`, `toStride` bytes apart; `to` may be
    // `from`'s own memory. The fourth byte of the result is left as it was at `to`.
    void convert(const Pixels& from, std::uint8_t* to, std::int64_t toStride) const;

    ~SRGBConversion();
    SRGBConversion(const SRGBConversion&) = delete;
    SRGBConversion& operator=(const SRGBConversion&) = delete;

  private:
    explicit SRGBConversion(void* transform) : transform_(transform) {}

    void* transform_;  // cmsHTRANSFORM, kept out of this header
};

}  // namespace kelm
