#pragma once

// The X11 backend's entry point: the one header main.cpp and the backend's tests include.
//
// The real platform of this machine: the X server named by displayName (the DISPLAY variable's
// when empty), through XCB with Composite, MIT-SHM, RandR, DAMAGE and X-Resource. Nothing of
// X11 shows through this header.

#include <functional>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "platform/x11/connection/error_domain.h"

namespace kelm::platform {

std::shared_ptr<Platform> makeX11Platform(const std::string& displayName = {});

// The same, getting ready for the first capture in the background at once: it connects and
// makes the shared memory and an image block the size of the screen that the first grab then
// reuses. A request that comes sooner shares the connection being opened and the block being
// mapped rather than making its own, and has its first image make the shared memory as it goes.
// `afterwards` then runs on the same background thread, once the block is mapped.
std::shared_ptr<Platform> makePreparedX11Platform(const std::string& displayName = {},
                                                  std::function<void()> afterwards = {});

}  // namespace kelm::platform
