#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pixel_buffer.h"

namespace kelm::platform::x11 {

// A frame in 32-bit BGRA memory of its own. Its memory is always mapped; the read lock only
// counts its holders.
class BgraBuffer : public PixelBuffer {
  public:
    BgraBuffer(std::int64_t width, std::int64_t height);

    std::uint8_t* data() { return bytes_.data(); }

    std::uint32_t pixelFormat() const override { return kPixelFormatBGRA; }
    const std::uint8_t* baseAddress() const override { return bytes_.data(); }
    std::int64_t width() const override { return width_; }
    std::int64_t height() const override { return height_; }
    std::int64_t bytesPerRow() const override { return width_ * 4; }
    void lockForReading() override { readers_.fetch_add(1, std::memory_order_acquire); }
    void unlockForReading() override { readers_.fetch_sub(1, std::memory_order_release); }

  private:
    std::int64_t width_;
    std::int64_t height_;
    std::vector<std::uint8_t> bytes_;
    std::atomic<int> readers_{0};
};

// The three buffers a stream renders into in turn. A buffer is written again only after every
// holder of the frame it showed has let go, so a frame never changes under its reader.
class FrameRing {
  public:
    static constexpr std::size_t kSize = 3;

    FrameRing(std::int64_t width, std::int64_t height);

    // A buffer nobody holds, or null when all are held.
    BgraBuffer* free();
    // Hands out a buffer (one that free() returned); it is free again once every copy of the
    // returned reference is gone.
    PixelBufferRef lend(BgraBuffer* buffer);

  private:
    struct Slot {
        std::shared_ptr<BgraBuffer> buffer;
        std::shared_ptr<std::atomic<bool>> lent;
    };
    std::array<Slot, kSize> slots_;
    std::size_t next_ = 0;
};

}  // namespace kelm::platform::x11
