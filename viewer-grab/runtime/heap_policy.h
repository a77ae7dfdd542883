#pragma once

#include <cstddef>

#include "base/thread_safety.h"

namespace kelm::runtime {

// Sets up the process heap for the helper's work pattern, once, before any thread is started.
// Every grab allocates the same few blocks of up to a few megabytes (JPEG bands, the joined
// file, the reply line) on whichever threads run it; they are meant to come back from the heap
// warm, not fresh from the system.
void useSharedWarmHeap();

// Maps every page of the memory now, for memory about to be written all over. The whole huge
// pages inside it are asked for where the system gives them on request (one fault for every
// 2 MB instead of one for every 4 KB), and every page is made in one call: touched one by one,
// each page's first use is a fault of its own (15 to 20 microseconds in a virtual machine),
// while made together they cost a tenth of that. False when the system made none (before
// Linux 5.14); the pages then come as they are touched.
bool mapAhead(void* memory, std::size_t bytes);

// Maps every page of memory about to be read all over (memory shared with another process
// that has written it) in one call, for the same reason. False when the system mapped none.
bool mapForReading(const void* memory, std::size_t bytes);

// Heap memory mapped ahead for the blocks of the next grab: the first grab of a process would
// otherwise fault in each of their pages itself. It is held until released, so that a large
// block made meanwhile (the screen's image) does not take it, and then handed back to the heap
// still mapped. Only worth it on the heap set up by useSharedWarmHeap, which keeps such memory
// instead of returning it. Any thread may fill or release it.
class WarmHeap {
  public:
    // Maps and touches `bytes` of heap memory; nothing once released.
    void fill(std::size_t bytes);
    // Hands the memory to the heap, or has a fill under way hand it over as soon as it is done.
    void release();

  private:
    Mutex lock_;
    void* block_ GUARDED_BY(lock_) = nullptr;
    bool released_ GUARDED_BY(lock_) = false;
};

}  // namespace kelm::runtime
