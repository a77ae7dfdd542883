#pragma once

#include <cstddef>
#include <functional>

namespace kelm::runtime {

// Sets up the process heap for the helper's work pattern, once, before any thread is started.
// Every grab allocates the same few blocks of up to a few megabytes (JPEG bands, the joined
// file, the reply line) on whichever threads run it; they are meant to come back from the heap
// warm, not fresh from the system.
void useSharedWarmHeap();

// Asks for the whole huge pages inside the memory where the system gives them on request: a
// block's first touch then costs one fault for every 2 MB instead of one for every 4 KB.
void adviseHugePages(void* memory, std::size_t bytes);

// Maps `bytes` of heap memory now, holds it while `whileHeld` runs and then hands it back to
// the heap still mapped, for the blocks of the next grab: the first grab of a process would
// otherwise fault in each of their pages itself. Holding it keeps a large block made meanwhile
// (the screen's image) from taking it. Only worth it on the heap set up by useSharedWarmHeap,
// which keeps such memory instead of returning it.
void warmHeap(std::size_t bytes, const std::function<void()>& whileHeld);

}  // namespace kelm::runtime
