#include "capture/frame.h"

#include <limits>

namespace kelm {

namespace {

// True when width x height pixels with `stride` bytes per row are addressable without any
// 64-bit overflow and every row holds its pixels.
bool plausibleLayout(std::int64_t width, std::int64_t height, std::int64_t stride) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    if (width < 0 || height < 0 || stride < 0 || width > kMax / 4 || stride < 4 * width) {
        return false;
    }
    return height == 0 || stride <= kMax / height;
}

// Bytes needed for the layout: every full row but the last, which needs only its pixels.
std::int64_t bytesSpanned(std::int64_t width, std::int64_t height, std::int64_t stride) {
    if (width == 0 || height == 0) {
        return 0;
    }
    return stride * (height - 1) + 4 * width;
}

}  // namespace

Pixels Frame::bitmapPixels(const Bitmap& bitmap) {
    if (!bitmap.data || bitmap.data->empty() ||
        !plausibleLayout(bitmap.width, bitmap.height, bitmap.stride)) {
        throw GrabFailure::noFrame();
    }
    const auto size = static_cast<std::uint64_t>(bitmap.data->size());
    if (static_cast<std::uint64_t>(bytesSpanned(bitmap.width, bitmap.height, bitmap.stride)) >
        size) {
        throw GrabFailure::noFrame();
    }
    return Pixels{bitmap.data->data(), bitmap.width, bitmap.height, bitmap.stride};
}

Pixels Frame::bufferPixels(const platform::PixelBuffer& buffer) {
    const std::uint8_t* base = buffer.baseAddress();
    if (buffer.pixelFormat() != platform::kPixelFormatBGRA || base == nullptr ||
        !plausibleLayout(buffer.width(), buffer.height(), buffer.bytesPerRow())) {
        throw GrabFailure::noFrame();
    }
    return Pixels{base, buffer.width(), buffer.height(), buffer.bytesPerRow()};
}

}  // namespace kelm
