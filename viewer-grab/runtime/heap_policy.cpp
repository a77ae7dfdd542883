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
constexpr std::uintptr_t kHugePage = std::uintptr_t{1} << 21;
// How far the heap reaches past its last block when it grows: the whole of the huge page that
// block ends in, so that the page can be made huge (see adviseHugePages).
constexpr int kHeapTopPad = 2 * static_cast<int>(kHugePage);
// Linux 6.1's MADV_COLLAPSE, which older headers lack; older kernels refuse it.
#ifdef MADV_COLLAPSE
constexpr int kCollapse = MADV_COLLAPSE;
#else
constexpr int kCollapse = 25;
#endif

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
    mallopt(M_TOP_PAD, kHeapTopPad);
}

void adviseHugePages(void* memory, std::size_t bytes) {
    if (bytes == 0) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(memory);
    const std::uintptr_t head = start & ~(kHugePage - 1);
    const std::uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (start + bytes) & ~(kHugePage - 1);
    const std::uintptr_t end = (start + bytes + kHugePage - 1) & ~(kHugePage - 1);
    // Only advice: without it the pages are small, and nothing else changes. The huge pages at
    // either end are shared with the blocks beside this one, whose pages may be in use already,
    // and where the heap ends the rest of one is not mapped: madvise then applies to the part
    // that is.
    madvise(reinterpret_cast<void*>(head), end - head, MADV_HUGEPAGE);
    // A huge page at an end already holds some small pages (the heap's own bookkeeping beside
    // the block, at least), so a write there would fault in small pages: 2 MB of them cost as
    // much as all the block's huge pages together on a virtual machine. Collapsing it now makes
    // one huge page of it, keeping what the small ones hold; where it cannot (not inside one
    // mapping), the small pages remain.
    if (head < first) {
        madvise(reinterpret_cast<void*>(head), kHugePage, kCollapse);
    }
    if (last < end && last >= first) {
        madvise(reinterpret_cast<void*>(last), kHugePage, kCollapse);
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
