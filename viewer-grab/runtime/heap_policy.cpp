#include "runtime/heap_policy.h"

#include <malloc.h>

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

}  // namespace kelm::runtime
