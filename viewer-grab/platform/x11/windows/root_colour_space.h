#pragma once

// The screen's colour space, from the ICC profile on the root window.

#include "base/thread_safety.h"
#include "platform/colour_space.h"
#include "platform/x11/connection/connection.h"

namespace kelm::platform::x11 {

// The screen's colour space: the ICC profile a colour manager put on the root window as
// _ICC_PROFILE, or sRGB when there is none. The last profile is kept, so that an unchanged one
// yields the same object.
class RootColourSpace {
  public:
    ColourSpaceRef read(const Connection& connection);

  private:
    Mutex lock_;
    ColourSpaceRef last_ GUARDED_BY(lock_) = ColourSpace::sRGB();
};

}  // namespace kelm::platform::x11
