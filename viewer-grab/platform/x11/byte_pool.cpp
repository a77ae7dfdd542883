/*
 * Recycles byte blocks: take() hands one out in a shared pointer whose deleter passes it back to
 * give(), or frees it once the pool is gone.
 */
#include "platform/x11/byte_pool.h"

#include <algorithm>

namespace kelm::platform::x11 {

std::shared_ptr<std::vector<std::uint8_t>> BytePool::take(std::size_t size) {
    std::unique_ptr<std::vector<std::uint8_t>> block;
    {
        std::lock_guard guard(lock_);
        // Prefer a block that is already large enough, so that nothing new is mapped.
        auto fits = std::find_if(free_.begin(), free_.end(),
                                 [size](const auto& b) { return b->capacity() >= size; });
        // None is large enough: growing a kept block avoids adding another beside it.
        if (fits == free_.end() && !free_.empty()) {
            fits = free_.begin();
        }
        if (fits != free_.end()) {
            block = std::move(*fits);
            free_.erase(fits);
        }
    }
    if (!block) {
        block = std::make_unique<std::vector<std::uint8_t>>();
    }
    // Done outside the lock, as it may allocate. A reused block keeps its old bytes; only those
    // past its former size are zeroed.
    block->resize(size);
    std::weak_ptr<BytePool> pool = weak_from_this();
    return {block.release(), [pool](std::vector<std::uint8_t>* b) {
                if (auto owner = pool.lock()) {
                    owner->give(b);
                } else {
                    delete b;
                }
            }};
}

void BytePool::give(std::vector<std::uint8_t>* block) {
    std::unique_ptr<std::vector<std::uint8_t>> owned(block);
    std::lock_guard guard(lock_);
    // A block beyond kKept is freed by owned, after guard has unlocked.
    if (free_.size() < kKept) {
        free_.push_back(std::move(owned));
    }
}

}  // namespace kelm::platform::x11
