#pragma once

// A platform made of two, for a session with two window systems (an X server beside a Wayland
// compositor): a process with windows on the first platform is served by the first, any other
// process by the second. Which one serves a capture is invisible above this seam.
//
// The two platforms must never hand out the same window or display id, nor displays that meet:
// a display the first knows is the first's, any other the second's.
//
// Asked without a process ("status", "request"), permission is the first's or the second's:
// preflight holds when either grants it, and a request asks the second (the first has been
// asked by then if it ever needs to be).

#include "platform/platform.h"

namespace kelm::platform {

std::shared_ptr<Platform> makePerProcessPlatform(PlatformRef first, PlatformRef second);

}  // namespace kelm::platform
