#pragma once

#include <cstdint>
#include <memory>

#include "base/pixels.h"
#include "platform/colour_space.h"

namespace kelm {

// Brings the BGRA pixels of a crop being encoded from the colour space of an ICC profile into
// sRGB, as Little CMS does at its default (perceptual) intent, into memory of the caller's.
// (Stream and screenshot frames need none: every backend has them in sRGB already, through
// ScreenToSrgb.) One conversion may be used by many threads at once.
class CropToSrgb {
  public:
    // Null when the profile cannot be read or does not describe three-channel RGB pixels.
    // Conversions are kept for reuse, since building one costs far more than a small crop.
    // A display profile made of three tone curves and a matrix, the usual kind, is converted
    // by our own tables several times faster than Little CMS's general path.
    static std::shared_ptr<const CropToSrgb> from(const platform::ColourSpace& space);
    // Little CMS's general path for any profile, never cached; `from` is checked against it.
    static std::shared_ptr<const CropToSrgb> throughLittleCMS(const platform::ColourSpace& space);

    virtual ~CropToSrgb() = default;

    // Converts `from` into rows of the same size at `to`, `toStride` bytes apart; `to` may be
    // `from`'s own memory. The fourth byte of each result pixel is unspecified.
    void convert(const Pixels& from, std::uint8_t* to, std::int64_t toStride) const;

  protected:
    CropToSrgb() = default;

  private:
    virtual void convertRow(const std::uint8_t* from, std::uint8_t* to,
                            std::int64_t width) const = 0;
};

}  // namespace kelm
