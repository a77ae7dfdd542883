#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kelm::platform {

// Four-character pixel format codes, as the capture service names them.
inline constexpr std::uint32_t kPixelFormatBGRA = 0x42475241;  // 'BGRA'

// A frame buffer owned by the capture service. Its memory may be recycled by the service, so it
// is readable only between lockForReading and unlockForReading.
//
// Its pixels are in sRGB, whatever the screen's colour profile: the capture layer reads every
// stream and screenshot frame as sRGB and never asks. A backend whose screen has another
// profile brings each frame there before delivering it, with ScreenToSrgb
// (platform/colour/screen_to_srgb.h), the one conversion every backend uses for it.
class PixelBuffer {
  public:
    virtual ~PixelBuffer() = default;

    virtual std::uint32_t pixelFormat() const = 0;
    // Null when the buffer has no memory to show (for example while it is not locked).
    virtual const std::uint8_t* baseAddress() const = 0;
    virtual std::int64_t width() const = 0;
    virtual std::int64_t height() const = 0;
    virtual std::int64_t bytesPerRow() const = 0;

    virtual void lockForReading() = 0;
    virtual void unlockForReading() = 0;
};

using PixelBufferRef = std::shared_ptr<PixelBuffer>;

}  // namespace kelm::platform
