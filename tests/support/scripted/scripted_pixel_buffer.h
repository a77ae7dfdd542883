#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pixel_buffer.h"

namespace kelm::scripted {

// A pixel buffer in memory that shows its bytes only while locked for reading, and counts its
// locks, so tests see both a read outside the lock and a lock left held.
class ScriptedPixelBuffer : public platform::PixelBuffer {
  public:
    // bytesPerRow 0 means 4 x width. The bytes start zeroed.
    ScriptedPixelBuffer(std::int64_t width, std::int64_t height,
                        std::uint32_t format = platform::kPixelFormatBGRA,
                        std::int64_t bytesPerRow = 0);

    static std::shared_ptr<ScriptedPixelBuffer> make(std::int64_t width, std::int64_t height) {
        return std::make_shared<ScriptedPixelBuffer>(width, height);
    }

    // Paints every pixel (blue, green, red, alpha 255).
    void fill(std::uint8_t blue, std::uint8_t green, std::uint8_t red);
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    // Makes the base address null even while locked.
    void withoutMemory() { noMemory_ = true; }

    int lockDepth() const { return lockDepth_; }
    int lockCount() const { return lockCount_; }

    std::uint32_t pixelFormat() const override { return format_; }
    const std::uint8_t* baseAddress() const override;
    std::int64_t width() const override { return width_; }
    std::int64_t height() const override { return height_; }
    std::int64_t bytesPerRow() const override { return bytesPerRow_; }
    void lockForReading() override;
    void unlockForReading() override;

  private:
    std::int64_t width_;
    std::int64_t height_;
    std::uint32_t format_;
    std::int64_t bytesPerRow_;
    std::vector<std::uint8_t> bytes_;
    bool noMemory_ = false;
    std::atomic<int> lockDepth_{0};
    std::atomic<int> lockCount_{0};
};

}  // namespace kelm::scripted
