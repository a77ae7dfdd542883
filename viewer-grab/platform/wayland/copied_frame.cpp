/*
 * Lends out memory blocks through shared pointers whose deleter brings the block back to the pool,
 * or frees it when the pool has gone first.
 */
#include "platform/wayland/copied_frame.h"

namespace kelm::platform::wayland {

std::shared_ptr<std::vector<std::uint8_t>> FramePool::take(std::size_t size) {
    std::unique_ptr<std::vector<std::uint8_t>> block;
    {
        MutexLock guard(lock_);
        for (auto it = free_.begin(); it != free_.end(); ++it) {
            if ((*it)->size() == size) {
                block = std::move(*it);
                free_.erase(it);
                break;
            }
        }
    }
    if (!block) {
        block = std::make_unique<std::vector<std::uint8_t>>(size);
    }
    // Held weakly, so an outstanding block does not keep the pool alive. The pool itself must be
    // owned by a shared_ptr, or lock() finds nothing and blocks are freed instead of reused.
    std::weak_ptr<FramePool> pool = weak_from_this();
    return {block.release(), [pool](std::vector<std::uint8_t>* returned) {
                if (auto alive = pool.lock()) {
                    alive->give(returned);
                } else {
                    delete returned;
                }
            }};
}

void FramePool::give(std::vector<std::uint8_t>* block) {
    std::unique_ptr<std::vector<std::uint8_t>> owned(block);
    MutexLock guard(lock_);
    // Blocks of another size belong to a window that was resized: they will not fit again.
    std::erase_if(free_, [&](const auto& kept) { return kept->size() != owned->size(); });
    // A fourth free block is freed as `owned` goes out of scope, after the guard has unlocked.
    if (free_.size() < kKept) {
        free_.push_back(std::move(owned));
    }
}

}  // namespace kelm::platform::wayland
