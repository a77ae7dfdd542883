#pragma once

#include "platform/platform_error.h"
#include "platform/wayland/window_source.h"

namespace kelm::platform::wayland {

// The Wayland backend's own failures; the code is the error's code in kWaylandErrorDomain.
enum class Failure : std::int64_t {
    cannotConnect = 1,     // no PipeWire daemon to reach
    streamFailed = 2,      // the stream ended: node removed, daemon gone, nothing agreed on
    windowGone = 3,        // the window is no longer there
    windowsUnknown = 4,    // the desktop cannot list its windows now
    noFrame = 5,           // a new stream sent no frame in time
    badConfiguration = 6,  // a stream of something that is not one of this backend's windows
    alreadyStarted = 7,    // a stream started twice
};

inline PlatformError waylandError(Failure failure) {
    const char* text = "";
    switch (failure) {
        case Failure::cannotConnect:
            text = "The PipeWire daemon cannot be reached.";
            break;
        case Failure::streamFailed:
            text = "The window's PipeWire stream ended.";
            break;
        case Failure::windowGone:
            text = "The window is no longer there.";
            break;
        case Failure::windowsUnknown:
            text = "The desktop cannot list its windows now.";
            break;
        case Failure::noFrame:
            text = "The window's stream sent no frame in time.";
            break;
        case Failure::badConfiguration:
            text = "The stream shows nothing this backend can capture.";
            break;
        case Failure::alreadyStarted:
            text = "The stream has been started already.";
            break;
    }
    return PlatformError(kWaylandErrorDomain, static_cast<std::int64_t>(failure), text);
}

}  // namespace kelm::platform::wayland
