#pragma once

// A platform made of two, for a session with two window systems (an X server beside a Wayland
// compositor): a process with windows on the first platform is served by the first, any other
// process by the second. Which one serves a capture is invisible above this seam.
//
// The two platforms must never hand out the same window or display id, nor displays that meet:
// a display the first knows is the first's, any other the second's.
//
// Asked without a process ("status", "request"), permission is the second's: on such a session
// most applications are the second's, and the second's is the permission a person can give or
// withhold (the first, an X server, grants everyone alike). A capture asks with its process,
// and gets the answer of the platform that serves it. A second platform that offers no capture
// service at all (no screenshot service: that window system's windows cannot be captured) has
// nothing to permit; the first's answer then stands.

#include "platform/platform.h"

namespace kelm::platform {

std::shared_ptr<Platform> makePerProcessPlatform(PlatformRef first, PlatformRef second);

}  // namespace kelm::platform
