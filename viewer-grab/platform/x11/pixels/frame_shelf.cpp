// The frame buffer kept from one one-shot capture for the next.
#include "platform/x11/pixels/frame_shelf.h"

#include "runtime/lend_back.h"

namespace kelm::platform::x11 {

std::shared_ptr<BgraBuffer> FrameShelf::take(std::int64_t width, std::int64_t height) {
    std::unique_ptr<BgraBuffer> buffer = kept(width, height);
    if (!buffer) {
        // Made anew, not from the kept one: a frame of another size keeps that buffer only
        // once it is released.
        buffer = BgraBuffer::shared(connection_, width, height);
    }
    return lend(std::move(buffer));
}

std::shared_ptr<BgraBuffer> FrameShelf::takeKept(std::int64_t width, std::int64_t height) {
    std::unique_ptr<BgraBuffer> buffer = kept(width, height);
    return buffer ? lend(std::move(buffer)) : nullptr;
}

std::unique_ptr<BgraBuffer> FrameShelf::kept(std::int64_t width, std::int64_t height) {
    MutexLock guard(lock_);
    if (kept_ && kept_->width() == width && kept_->height() == height) {
        return std::move(kept_);
    }
    return nullptr;
}

std::shared_ptr<BgraBuffer> FrameShelf::lend(std::unique_ptr<BgraBuffer> buffer) {
    return runtime::lendBack(std::move(buffer), weak_from_this(), &FrameShelf::give);
}

void FrameShelf::give(BgraBuffer* buffer) {
    std::unique_ptr<BgraBuffer> owned(buffer);
    MutexLock guard(lock_);
    kept_ = std::move(owned);  // the last one released is the one most likely asked for next
}

}  // namespace kelm::platform::x11
