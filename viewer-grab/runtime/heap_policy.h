#pragma once

namespace kelm::runtime {

// Sets up the process heap for the helper's work pattern, once, before any thread is started.
// Every grab allocates the same few blocks of up to a few megabytes (JPEG bands, the joined
// file, the reply line) on whichever threads run it; they are meant to come back from the heap
// warm, not fresh from the system.
void useSharedWarmHeap();

}  // namespace kelm::runtime
