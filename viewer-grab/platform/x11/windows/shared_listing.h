#pragma once

// One listing of what is on screen, shared by the overlapping callers of a connection.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/thread_safety.h"
#include "platform/x11/connection/connection.h"
#include "platform/x11/windows/desktop_scale.h"
#include "platform/x11/windows/monitors.h"
#include "platform/x11/windows/window_list.h"

namespace kelm::platform::x11 {

// What shows, with the monitors and the desktop's scale it shows on, all from one listing.
struct ScreenListing {
    std::vector<TopLevel> windows;  // front to back
    std::vector<Monitor> monitors;  // as listMonitors gives them
    DesktopScale scale;
};

// The listing of what is on screen, shared by the callers of one connection that overlap. A
// listing asks a few requests of every window on the desktop; libxcb keeps the answers that
// are not read yet in a list it searches from the start for each one, so listings of many
// threads at once cost far more than the same listings one after the other. A caller that
// comes while a listing is under way waits for it to end and then shares the next one with
// everyone else who came meanwhile: every caller gets a listing begun after it asked, and a
// burst of any number of callers costs two listings. The monitors and the scale are asked
// beside the listing's first question, so that they cost it no round trip of their own.
class SharedListing {
  public:
    // The windows that show, front to back, as listWindows(connection, true) gives them. The
    // listing holds `manyRequests`, which whoever else asks many requests of the connection
    // holds too: the answers of one such caller at a time are in the way of the others'.
    // `owner` stands for the connection's life (see DesktopScaleReader::read).
    ScreenListing onScreen(const Connection& connection, const std::shared_ptr<const void>& owner,
                           Mutex& manyRequests) EXCLUDES(lock_);
    // The monitors and the scale alone, read at once, outside any listing.
    ScreenListing facts(const Connection& connection, const std::shared_ptr<const void>& owner);

  private:
    Mutex lock_;
    std::condition_variable ended_;
    bool running_ GUARDED_BY(lock_) = false;
    std::uint64_t begun_ GUARDED_BY(lock_) = 0;  // listings begun
    std::uint64_t endedCount_ GUARDED_BY(lock_) = 0;
    ScreenListing latest_ GUARDED_BY(lock_);  // what listing number endedCount_ found
    DesktopScaleReader scale_;
};

}  // namespace kelm::platform::x11
