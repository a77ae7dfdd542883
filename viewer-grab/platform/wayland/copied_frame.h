#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/thread_safety.h"
#include "platform/pixel_buffer.h"

namespace kelm::platform::wayland {

// Recycles the memory of copied frames: a stream copies every frame it is sent, and a fresh
// block of a large window costs thousands of page faults each time.
class FramePool : public std::enable_shared_from_this<FramePool> {
  public:
    // A block of exactly `size` bytes (contents unspecified) that comes back here when its
    // holder lets go.
    std::shared_ptr<std::vector<std::uint8_t>> take(std::size_t size);

  private:
    void give(std::vector<std::uint8_t>* block);

    // Enough for the frame a capture holds, the one a grab reads and the one being copied.
    static constexpr std::size_t kKept = 3;

    Mutex lock_;
    std::vector<std::unique_ptr<std::vector<std::uint8_t>>> free_ GUARDED_BY(lock_);
};

// A frame copied out of the compositor's buffer into memory of its own, rows packed: nothing
// writes it again while anyone holds it, whatever the compositor does with its buffer.
class CopiedFrame : public PixelBuffer {
  public:
    CopiedFrame(std::shared_ptr<std::vector<std::uint8_t>> bytes, std::int64_t width,
                std::int64_t height)
        : bytes_(std::move(bytes)), width_(width), height_(height) {}

    std::uint8_t* data() { return bytes_->data(); }

    std::uint32_t pixelFormat() const override { return kPixelFormatBGRA; }
    const std::uint8_t* baseAddress() const override { return bytes_->data(); }
    std::int64_t width() const override { return width_; }
    std::int64_t height() const override { return height_; }
    std::int64_t bytesPerRow() const override { return width_ * 4; }
    // The memory is never lent back: there is nothing to lock.
    void lockForReading() override {}
    void unlockForReading() override {}

  private:
    std::shared_ptr<std::vector<std::uint8_t>> bytes_;
    std::int64_t width_;
    std::int64_t height_;
};

}  // namespace kelm::platform::wayland
