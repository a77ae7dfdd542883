#include "runtime/byte_pool.h"

#include <sys/mman.h>

#include <algorithm>
#include <system_error>
#include <thread>

#include "runtime/heap_policy.h"
#include "runtime/lend_back.h"

namespace kelm::runtime {

namespace {

// Makes `block` hold `size` bytes, mapping new memory only when it holds fewer; whether any
// page of it is mapped yet is left to the caller. New memory is asked for in huge pages where
// the system gives them on request: the first touch of a screen's worth of small pages is most
// of what a first image costs (tens of milliseconds for 4K, far more in a virtual machine), and
// huge pages need a five-hundredth of the faults.
void fit(BytePool::Block& block, std::size_t size) {
    if (block.capacity() < size) {
        BytePool::Block().swap(block);
        block.reserve(size);
        runtime::adviseHugePages(block.data(), size);
    }
    block.resize(size);
}

// Has the system map every page of the block: one write a page, which the kernel's own zeroing
// of the page follows.
void touch(BytePool::Block& block) {
    volatile std::uint8_t* pages = block.data();
    for (std::size_t at = 0; at < block.size(); at += 4096) {
        pages[at] = 0;
    }
}

// Deletes the block and gives its pages back to the system at once: the heap would keep the
// pages of a block of this size and they would count on as the process's memory.
void discard(std::unique_ptr<BytePool::Block> block) {
    constexpr std::uintptr_t kPage = 4096;
    const auto start = reinterpret_cast<std::uintptr_t>(block->data());
    const std::uintptr_t first = (start + kPage - 1) & ~(kPage - 1);
    const std::uintptr_t end = (start + block->capacity()) & ~(kPage - 1);
    if (end > first) {
        madvise(reinterpret_cast<void*>(first), end - first, MADV_DONTNEED);
    }
}

}  // namespace

std::shared_ptr<BytePool::Block> BytePool::take(std::size_t size) {
    std::unique_ptr<Block> block;
    {
        MutexLock guard(lock_);
        used_ = true;
        while (preparing_ != 0 && preparing_ >= size) {
            guard.wait(prepared_);
        }
        // Prefer a block that is already large enough, so that nothing new is mapped.
        auto fits = std::find_if(free_.begin(), free_.end(),
                                 [size](const auto& b) { return b->capacity() >= size; });
        if (fits == free_.end() && !free_.empty()) {
            fits = free_.begin();
        }
        if (fits != free_.end()) {
            block = std::move(*fits);
            free_.erase(fits);
        }
    }
    if (!block) {
        block = std::make_unique<Block>();
    }
    fit(*block, size);  // its pages are mapped as the taker writes them
    return lendBack(std::move(block), weak_from_this(), &BytePool::give);
}

void BytePool::prepare(std::size_t size) {
    {
        MutexLock guard(lock_);
        if (used_) {
            return;
        }
        used_ = true;
        preparing_ = size;
    }
    try {
        std::thread([pool = shared_from_this(), size] { pool->make(size); }).detach();
    } catch (const std::system_error&) {
        make(size);
    }
}

void BytePool::make(std::size_t size) {
    std::unique_ptr<Block> block;
    try {
        block = std::make_unique<Block>();
        fit(*block, size);
        touch(*block);
    } catch (const std::bad_alloc&) {
        block.reset();  // only a head start is lost: take maps its own
    }
    {
        MutexLock guard(lock_);
        preparing_ = 0;
        if (block && free_.size() < kept_) {
            free_.push_back(std::move(block));
        }
    }
    prepared_.notify_all();
}

void BytePool::awaitPrepared() {
    MutexLock guard(lock_);
    while (preparing_ != 0) {
        guard.wait(prepared_);
    }
}

void BytePool::keepNone() {
    std::vector<std::unique_ptr<Block>> kept;
    {
        MutexLock guard(lock_);
        kept_ = 0;
        kept.swap(free_);
    }
    for (auto& block : kept) {
        discard(std::move(block));
    }
}

void BytePool::give(Block* block) {
    std::unique_ptr<Block> owned(block);
    {
        MutexLock guard(lock_);
        if (free_.size() < kept_) {
            free_.push_back(std::move(owned));
            return;
        }
    }
    discard(std::move(owned));
}

}  // namespace kelm::runtime
