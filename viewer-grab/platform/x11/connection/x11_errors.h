/*
 * Turns a failure of this backend into a PlatformError made of the backend's error domain, the
 * enumerator's number as the code and a fixed sentence.
 */
#pragma once

// The backend's own failures as platform errors.

#include <cstdint>

#include "platform/platform_error.h"
#include "platform/x11/connection/error_domain.h"

namespace kelm::platform::x11 {

// The failures this backend reports itself, each with its code and sentence.
enum class Failure : std::int64_t {
    // The numbers leave this code as error codes, so they are written out: reordering the list
    // changes none of them.
    cannotOpen = 1,
    alreadyStarted = 2,
    badConfiguration = 3,
    cannotStart = 4,
    // FrameSource::refresh reports this when it gets no scene for its filter; a scene without
    // windows gives windowsGone instead.
    displayGone = 5,
    serverGone = 6,
    windowsGone = 7,
    screenOnly = 8,
};

inline PlatformError x11Error(Failure failure) {
    // Stays empty only for a value without a case. The switch has no default, so compilers that
    // check enum switches can point at a forgotten one.
    const char* text = "";
    switch (failure) {
        case Failure::cannotOpen:
            text = "The X display cannot be opened";
            break;
        case Failure::alreadyStarted:
            text = "The stream was already started or stopped";
            break;
        case Failure::badConfiguration:
            text = "The configuration asks for frames this display cannot make";
            break;
        case Failure::cannotStart:
            text = "The stream cannot be started";
            break;
        case Failure::displayGone:
            text = "The display is not connected";
            break;
        case Failure::serverGone:
            text = "The X display went away";
            break;
        case Failure::windowsGone:
            text = "The application's windows went away";
            break;
        case Failure::screenOnly:
            text = "This stream delivers screen frames only";
            break;
    }
    return PlatformError(kX11ErrorDomain, static_cast<std::int64_t>(failure), text);
}

}  // namespace kelm::platform::x11
