#pragma once

#include <cstddef>

#include "base/thread_safety.h"

namespace kelm::runtime {

// Sets up the process heap for the helper's work pattern, once, before any thread is started.
// Every grab allocates the same few blocks of up to a few megabytes (JPEG bands, the joined
// file, the reply line) on whichever threads run it; they are meant to come back from the heap
// warm, not fresh from the system.
void useSharedWarmHeap();

// Asks for the whole huge pages inside the memory where the system gives them on request: a
// block's first touch then costs one fault for every 2 MB instead of one for every 4 KB.
void adviseHugePages(void* memory, std::size_t bytes);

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
