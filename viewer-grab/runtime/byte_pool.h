#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "base/thread_safety.h"

namespace kelm::runtime {

// An allocator whose elements are left as they are when a vector grows: a taker overwrites
// its block, and zeroing it first would write every page once more after the kernel has
// zeroed it (a 5K screen's block: 56 MB written twice on the first image).
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>& /*other*/) noexcept {}

    template <typename U>
    void construct(U* at) noexcept {
        ::new (static_cast<void*>(at)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* at, Arguments&&... arguments) {
        ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
    }
};

// Recycles the large byte blocks of images. A fresh block of a whole 4K screen costs thousands
// of page faults each time; a block that comes back from an image nobody holds any more is
// already mapped.
class BytePool : public std::enable_shared_from_this<BytePool> {
  public:
    using Block = std::vector<std::uint8_t, UninitialisedAllocator<std::uint8_t>>;

    // A block of exactly `size` bytes (contents unspecified) that returns here when released.
    // While a block that fits is being made ready ahead (see prepare), waits for that one
    // rather than mapping a second.
    std::shared_ptr<Block> take(std::size_t size);

    // Starts mapping a block of `size` bytes on a thread of its own, ahead of the first take:
    // that take then waits for it instead of mapping a second. Nothing once a block has been
    // taken or is being made ready already, so that a late call maps no block beside the one
    // in use.
    void prepare(std::size_t size);
    // Returns once no block is being made ready.
    void awaitPrepared();

    // Keeps no block from now on, giving back the memory of those kept: for when images have
    // memory of their own elsewhere, which a kept block would only double.
    void keepNone();

  private:
    void give(Block* block);
    void make(std::size_t size);

    Mutex lock_;
    // One block serves grabs that follow each other; blocks of overlapping grabs beyond it
    // are given back, so that memory is not kept for what happens rarely.
    std::size_t kept_ GUARDED_BY(lock_) = 1;
    std::condition_variable prepared_;
    std::vector<std::unique_ptr<Block>> free_ GUARDED_BY(lock_);
    // The size of the block being made ready, 0 for none.
    std::size_t preparing_ GUARDED_BY(lock_) = 0;
    // A block has been taken or made ready ahead.
    bool used_ GUARDED_BY(lock_) = false;
};

}  // namespace kelm::runtime
