#pragma once

// One listing of what is on screen, shared by the overlapping callers of a connection.

#include <condition_variable>
#include <cstdint>
#include <vector>

#include "base/thread_safety.h"
#include "platform/x11/connection/connection.h"
#include "platform/x11/windows/window_list.h"

namespace kelm::platform::x11 {

// The listing of what is on screen, shared by the callers of one connection that overlap. A
// listing asks a few requests of every window on the desktop; libxcb keeps the answers that
// are not read yet in a list it searches from the start for each one, so listings of many
// threads at once cost far more than the same listings one after the other. A caller that
// comes while a listing is under way waits for it to end and then shares the next one with
// everyone else who came meanwhile: every caller gets a listing begun after it asked, and a
// burst of any number of callers costs two listings.
class SharedListing {
  public:
    // The windows that show, front to back, as listWindows(connection, true) gives them. The
    // listing holds `manyRequests`, which whoever else asks many requests of the connection
    // holds too: the answers of one such caller at a time are in the way of the others'.
    std::vector<TopLevel> onScreen(const Connection& connection, Mutex& manyRequests)
        EXCLUDES(lock_);

  private:
    Mutex lock_;
    std::condition_variable ended_;
    bool running_ GUARDED_BY(lock_) = false;
    std::uint64_t begun_ GUARDED_BY(lock_) = 0;  // listings begun
    std::uint64_t endedCount_ GUARDED_BY(lock_) = 0;
    std::vector<TopLevel> latest_ GUARDED_BY(lock_);  // what listing number endedCount_ found
};

}  // namespace kelm::platform::x11
