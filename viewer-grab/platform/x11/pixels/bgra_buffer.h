#pragma once

// Frame buffers of 32-bit BGRA pixels, in memory shared with the server where it can.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/pixel_buffer.h"
#include "platform/x11/connection/connection.h"
#include "platform/x11/pixels/shm_segment.h"

namespace kelm::platform::x11 {

// A frame in 32-bit BGRA memory of its own: memory shared with the X server where it offers
// that, so the server writes the frame straight into it, else ordinary memory. Its memory is
// always mapped; the read lock only counts its holders.
class BgraBuffer : public PixelBuffer {
  public:
    // In ordinary memory.
    BgraBuffer(std::int64_t width, std::int64_t height);
    // In shared memory of the connection's server when it can attach some, else ordinary memory.
    static std::unique_ptr<BgraBuffer> shared(const std::shared_ptr<Connection>& connection,
                                              std::int64_t width, std::int64_t height);

    std::uint8_t* data() { return segment_ ? segment_->data() : bytes_.data(); }
    // The shared memory holding the pixels, null for ordinary memory.
    const ShmSegment* segment() const { return segment_.get(); }

    std::uint32_t pixelFormat() const override { return kPixelFormatBGRA; }
    const std::uint8_t* baseAddress() const override {
        return segment_ ? segment_->data() : bytes_.data();
    }
    std::int64_t width() const override { return width_; }
    std::int64_t height() const override { return height_; }
    std::int64_t bytesPerRow() const override { return width_ * 4; }
    void lockForReading() override { readers_.fetch_add(1, std::memory_order_acquire); }
    void unlockForReading() override { readers_.fetch_sub(1, std::memory_order_release); }

  private:
    BgraBuffer(std::int64_t width, std::int64_t height, std::unique_ptr<ShmSegment> segment);

    std::int64_t width_;
    std::int64_t height_;
    std::unique_ptr<ShmSegment> segment_;
    std::vector<std::uint8_t> bytes_;  // empty when the segment holds the pixels
    std::atomic<int> readers_{0};
};

}  // namespace kelm::platform::x11
