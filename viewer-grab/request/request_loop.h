#pragma once

#include <functional>

#include "request/handle.h"
#include "request/reply_channel.h"

namespace kelm {

// Reads requests from `inputFd` until end of input, each handled on a worker of its own, so a
// slow request never holds up a quick one. At end of input it calls `atEnd` (which stops the
// live stream), waits until every reply handed over so far is written, and returns. Requests
// still running then are abandoned by the caller, which ends the process.
void serveRequests(int inputFd, const OperationTable& operations, ReplyChannel& replies,
                   const std::function<void()>& atEnd);

// Requests under way at once; the reader waits for room beyond this, so a flood of requests
// cannot grow memory without bound.
inline constexpr int kMostRequestsInFlight = 4096;

}  // namespace kelm
