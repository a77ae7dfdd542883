#include "platform/x11/bgra_buffer.h"

namespace kelm::platform::x11 {

BgraBuffer::BgraBuffer(std::int64_t width, std::int64_t height)
    : width_(width), height_(height), bytes_(static_cast<std::size_t>(width * height * 4)) {}

FrameRing::FrameRing(std::int64_t width, std::int64_t height) {
    for (Slot& slot : slots_) {
        slot.buffer = std::make_shared<BgraBuffer>(width, height);
        slot.lent = std::make_shared<std::atomic<bool>>(false);
    }
}

BgraBuffer* FrameRing::free() {
    // Round robin, so that the buffer written last is the last to be written again.
    for (std::size_t i = 0; i < kSize; ++i) {
        Slot& slot = slots_[(next_ + i) % kSize];
        if (!slot.lent->load(std::memory_order_acquire)) {
            next_ = (next_ + i + 1) % kSize;
            return slot.buffer.get();
        }
    }
    return nullptr;
}

PixelBufferRef FrameRing::lend(BgraBuffer* buffer) {
    for (Slot& slot : slots_) {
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
