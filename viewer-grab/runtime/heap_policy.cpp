#include "runtime/heap_policy.h"

#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace kelm::runtime {

namespace {

// Blocks below this come from the heap: the most glibc allows, as large as its own adaptive
// threshold would grow, which setting the trim threshold turns off.
constexpr int kLargestHeapBlock = 32 << 20;
// Free memory the heap keeps at its top before it gives any back: a grab's working set.
constexpr int kKeptFreeMemory = 32 << 20;

}  // namespace

void useSharedWarmHeap() {
    // One heap for all threads: a grab's scratch blocks are reused by whichever thread runs
    // the next grab instead of kept once per thread.
    mallopt(M_ARENA_MAX, 1);
    // Left to itself the heap trims such blocks back to the system when they are freed and
    // maps them afresh for the next grab, whose first write to each page then faults (tens of
    // microseconds a page on a virtual machine). The faults of the threads encoding one image
    // queue up behind each other on the process's memory map: an encode in four bands took
    // twice as long as with warm blocks.
    mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock);
    mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
}

void adviseHugePages(void* memory, std::size_t bytes) {
    constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
    if (end > first) {
        // Only advice: without it the pages are small, and nothing else changes.
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}

void WarmHeap::fill(std::size_t bytes) {
    {
        MutexLock guard(lock_);
        if (released_ || block_ != nullptr) {
            return;
        }
    }
    auto* block = static_cast<std::uint8_t*>(std::malloc(bytes));
    if (block == nullptr) {
        return;  // only a head start is lost
    }
    adviseHugePages(block, bytes);
    // Written, not read: a read maps the shared zero page and the later write faults again.
    volatile std::uint8_t* pages = block;
    for (std::size_t at = 0; at < bytes; at += 4096) {
        pages[at] = 0;
    }
    MutexLock guard(lock_);
    if (released_) {
        std::free(block);
    } else {
        block_ = block;
    }
}

void WarmHeap::release() {
    MutexLock guard(lock_);
    released_ = true;
    std::free(block_);
    block_ = nullptr;
}

}  // namespace kelm::runtime
