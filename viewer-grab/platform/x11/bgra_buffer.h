#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/pixel_buffer.h"
#include "platform/x11/connection.h"
#include "platform/x11/shm_segment.h"

namespace kelm::platform::x11 {

// A frame in 32-bit BGRA memory of its own: memory shared with the X server where it offers
// that, so the server writes the frame straight into it, else ordinary memory. Its memory is
// always mapped; the read lock only counts its holders.
class BgraBuffer : public PixelBuffer {
  public:
    // In ordinary memory.
    BgraBuffer(std::int64_t width, std::int64_t height);
    // In shared memory of the connection's server when it can attach some, else ordinary memory.
    static std::shared_ptr<BgraBuffer> shared(const std::shared_ptr<Connection>& connection,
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

// The at most three buffers a stream renders into. A buffer is written again only after every
// holder of the frame it showed has let go, so a frame never changes under its reader. Buffers
// are made when first needed, a further one only while all existing ones are held: a stream
// whose frames are let go in time keeps two whole frames, not three, and its first frame does
// not wait for the memory of the others.
class FrameRing {
  public:
    static constexpr std::size_t kSize = 3;
    using MakeBuffer = std::function<std::shared_ptr<BgraBuffer>()>;

    explicit FrameRing(MakeBuffer make);

    // A buffer nobody holds (the one written longest ago), a new one while fewer than kSize
    // exist, or null when all kSize are held.
    BgraBuffer* free();
    // Hands out a buffer (one that free() returned); it is free again once every copy of the
    // returned reference is gone.
    PixelBufferRef lend(BgraBuffer* buffer);
    // How many buffers exist.
    std::size_t made() const { return made_; }

  private:
    struct Slot {
        std::shared_ptr<BgraBuffer> buffer;
        std::shared_ptr<std::atomic<bool>> lent;
        std::uint64_t written = 0;  // when free() last chose it
    };
    MakeBuffer make_;
    std::array<Slot, kSize> slots_;
    std::size_t made_ = 0;
    std::uint64_t turn_ = 0;
};

}  // namespace kelm::platform::x11
