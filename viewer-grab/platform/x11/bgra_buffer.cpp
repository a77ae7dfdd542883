/*
 * Allocates pixel buffers, in shared memory where attaching works, and rotates a few of them
 * through a stream. A caller takes a buffer from free(), writes it, then passes it to lend(); the
 * reference's deleter makes it free again. free() itself marks nothing as held, so a buffer counts
 * as taken only after lend().
 */
#include "platform/x11/bgra_buffer.h"

namespace kelm::platform::x11 {

BgraBuffer::BgraBuffer(std::int64_t width, std::int64_t height)
    : width_(width), height_(height), bytes_(static_cast<std::size_t>(width * height * 4)) {}

BgraBuffer::BgraBuffer(std::int64_t width, std::int64_t height, std::unique_ptr<ShmSegment> segment)
    : width_(width), height_(height), segment_(std::move(segment)) {}

std::shared_ptr<BgraBuffer> BgraBuffer::shared(const std::shared_ptr<Connection>& connection,
                                               std::int64_t width, std::int64_t height) {
    auto segment = ShmSegment::attach(connection, static_cast<std::size_t>(width * height * 4));
    if (!segment) {
        return std::make_shared<BgraBuffer>(width, height);
    }
    return std::shared_ptr<BgraBuffer>(new BgraBuffer(width, height, std::move(segment)));
}

FrameRing::FrameRing(MakeBuffer make) : make_(std::move(make)) {}

BgraBuffer* FrameRing::free() {
    // The buffer written longest ago, so that the frame written last is the last to be lost.
    Slot* chosen = nullptr;
    for (std::size_t i = 0; i < made_; ++i) {
        Slot& slot = slots_[i];
        // Acquire pairs with the release in lend()'s deleter, so the last holder's reads are over
        // before the buffer is rewritten. With written at 4, 5 and 3 and the third lent, the first
        // is chosen and becomes 6.
        if (!slot.lent->load(std::memory_order_acquire) &&
            (chosen == nullptr || slot.written < chosen->written)) {
            chosen = &slot;
        }
    }
    if (chosen == nullptr && made_ < kSize) {
        auto buffer = make_();
        if (!buffer) {
            return nullptr;
        }
        // Counted only once make_ has succeeded, so a failed allocation leaves the ring unchanged
        // and a later call tries again.
        chosen = &slots_[made_++];
        chosen->buffer = std::move(buffer);
        chosen->lent = std::make_shared<std::atomic<bool>>(false);
    }
    if (chosen == nullptr) {
        return nullptr;
    }
    chosen->written = ++turn_;
    return chosen->buffer.get();
}

PixelBufferRef FrameRing::lend(BgraBuffer* buffer) {
    for (std::size_t i = 0; i < made_; ++i) {
        Slot& slot = slots_[i];
        if (slot.buffer.get() == buffer) {
            slot.lent->store(true, std::memory_order_relaxed);
            // The reference keeps the buffer alive even after the ring is gone.
            return PixelBufferRef(buffer, [keep = slot.buffer, lent = slot.lent](PixelBuffer*) {
                lent->store(false, std::memory_order_release);
            });
        }
    }
    return nullptr;
}

}  // namespace kelm::platform::x11
