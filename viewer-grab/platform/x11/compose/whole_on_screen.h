#pragma once

// Whether windows show whole on the screen, asked while the server is held.

#include <xcb/xcb.h>

#include <vector>

#include "platform/x11/connection/connection.h"
#include "platform/x11/windows/window_list.h"

namespace kelm::platform::x11 {

// Keeps every other client of the server waiting while it lives: what is on the screen stays as
// it was checked until the drawing that relies on it is done.
class ServerHold {
  public:
    explicit ServerHold(const Connection& connection);
    ~ServerHold();
    ServerHold(const ServerHold&) = delete;
    ServerHold& operator=(const ServerHold&) = delete;

  private:
    xcb_connection_t* connection_;
};

// Whether every one of the windows shows whole on the screen right now, so that the screen holds
// exactly the pixels its own pixmap would: an opaque client of the screen's depth and visual in a
// frame of the same, inside the screen, where it was listed, and with no other window that shows
// stacked over any part of it (a window of the given ones may lie over another of them where it
// draws nothing but its client). Two round trips; ask it holding a ServerHold, or what it found
// may have changed before it is used.
bool showWhole(const Connection& connection, const std::vector<const TopLevel*>& windows);

}  // namespace kelm::platform::x11
