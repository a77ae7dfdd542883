#pragma once

// Whether a manager's frame holds the whole of its client yet.

#include <chrono>
#include <vector>

#include "platform/x11/connection/connection.h"
#include "platform/x11/windows/window_list.h"

namespace kelm::platform::x11 {

// Whether the window's frame, as listed, holds the client's whole inside. A manager may map a
// client in a frame that it sizes only a moment later (KWin under Xwayland: 1x1 for 10-15 ms);
// until then the frame's pixmap, like the screen, holds only as much of the client as the frame
// does, and the rest of what the listing calls the window has never been drawn there.
bool frameHoldsClient(const TopLevel& window);

// Waits until the frame of each of the windows, and every window between it and its client,
// holds the client's whole inside, the frame still where it was listed; looks again every few
// milliseconds until `by`, and answers whether they all do. At once and without a request when
// the listing found them so.
bool awaitFramesHoldingClients(const Connection& connection,
                               const std::vector<const TopLevel*>& windows,
                               std::chrono::steady_clock::time_point by);

}  // namespace kelm::platform::x11
