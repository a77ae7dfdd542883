// The at most three buffers a stream renders into, none written again while held.
#include "platform/x11/pixels/frame_ring.h"

namespace kelm::platform::x11 {

FrameRing::FrameRing(MakeBuffer make) : make_(std::move(make)) {}

BgraBuffer* FrameRing::nextToWrite() {
    // The buffer written longest ago, so that the frame written last is the last to be lost.
    Slot* chosen = nullptr;
    for (std::size_t i = 0; i < made_; ++i) {
        Slot& slot = slots_[i];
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
