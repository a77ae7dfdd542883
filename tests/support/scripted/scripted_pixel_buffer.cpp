/*
 * Keeps a 32-bit pixel buffer in memory that shows its bytes only while locked, so a reader that
 * forgets to lock gets a null pointer.
 */
#include "scripted_pixel_buffer.h"

#include <cstddef>

namespace kelm::scripted {

// A bytesPerRow of zero or less means tight rows: width 8 gives 32 bytes.
ScriptedPixelBuffer::ScriptedPixelBuffer(std::int64_t width, std::int64_t height,
                                         std::uint32_t format, std::int64_t bytesPerRow)
    : width_(width),
      height_(height),
      format_(format),
      bytesPerRow_(bytesPerRow > 0 ? bytesPerRow : 4 * width),
      bytes_(static_cast<std::size_t>(bytesPerRow_ * height)) {}

void ScriptedPixelBuffer::fill(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
    for (std::int64_t y = 0; y < height_; ++y) {
        std::uint8_t* row = bytes_.data() + y * bytesPerRow_;
        for (std::int64_t x = 0; x < width_; ++x) {
            row[4 * x + 0] = blue;
            row[4 * x + 1] = green;
            row[4 * x + 2] = red;
            row[4 * x + 3] = 255;
        }
    }
}

const std::uint8_t* ScriptedPixelBuffer::baseAddress() const {
    if (noMemory_ || lockDepth_ <= 0) {
        return nullptr;
    }
    return bytes_.data();
}

// Locks nest: after two locks and one unlock the buffer still counts as locked. Unlocking leaves
// lockCount_ as it is.
void ScriptedPixelBuffer::lockForReading() {
    ++lockDepth_;
    ++lockCount_;
}

void ScriptedPixelBuffer::unlockForReading() {
    --lockDepth_;
}

}  // namespace kelm::scripted
