#pragma once

// Little CMS transforms into sRGB, at the rendering intent that suits what is converted.

#include <lcms2.h>

#include <cstdint>
#include <memory>

#include "platform/colour/icc_profile.h"

namespace kelm::platform {

// What is brought into sRGB, which decides Little CMS's rendering intent.
//
// Screen pixels (every backend's frames as they arrive, and the encoder's crops of frames in
// another colour space) go perceptually, Little CMS's default. They come with a display's RGB
// profile, and for the usual kind, three tone curves and a matrix, every intent gives the same
// colours; where a profile does carry perceptual tables, those fold in smoothly the colours
// sRGB cannot show, as suits a picture to be looked at.
//
// Images the window server hands over in a layout of their own are redrawn relative
// colorimetrically. Their profile may be of any model (grey, RGB, CMYK), and the perceptual
// tables of a print profile move even colours sRGB can show; relative colorimetric leaves those
// where they are, so a window's flat colours (the pasteboard the finder looks for among them)
// come out as the window drew them.
enum class SrgbSource { screen, image };

constexpr cmsUInt32Number renderingIntent(SrgbSource source) {
    return source == SrgbSource::screen ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC;
}

// A Little CMS transform into sRGB pixels laid out blue, green, red, alpha (8 bits each),
// deleted when the last holder lets go. Every way into sRGB goes through one of these.
class SrgbTransform {
  public:
    // Empty when Little CMS cannot make it. `format` is the Little CMS layout of the pixels to
    // convert (TYPE_BGRA_8 and the like) and `flags` its cmsFLAGS_ options.
    static SrgbTransform from(const IccProfile& profile, cmsUInt32Number format, SrgbSource source,
                              cmsUInt32Number flags);

    // Converts `count` pixels; `to` may be `from`'s own memory.
    void convert(const void* from, void* to, std::int64_t count) const;
    // Converts rows of `width` pixels in place, `stride` bytes apart, in one call.
    void convertRows(std::uint8_t* pixels, std::int64_t width, std::int64_t height,
                     std::int64_t stride) const;

    explicit operator bool() const { return transform_ != nullptr; }

  private:
    std::shared_ptr<void> transform_;
};

}  // namespace kelm::platform
