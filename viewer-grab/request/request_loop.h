#pragma once

#include <functional>

#include "request/handle.h"
#include "request/reply_channel.h"

namespace kelm {

// Reads requests from `inputFd` until end of input, each handled on a worker, so that a slow
// request never holds up a quick one: another operation's never, its own operation's only past
// kMostRunningPerOperation at once. At end of input it calls `atEnd` (which stops the
// live stream), waits until every reply handed over so far is written, and returns; replies
// handed over later are never written. Requests still running then are abandoned by the
// caller, which ends the process.
void serveRequests(int inputFd, const OperationTable& operations, ReplyChannel& replies,
                   const std::function<void()>& atEnd);

// Requests under way at once, counted from their reading until their reply has been written:
// the reader waits for room beyond this, so that neither a flood of requests nor a parent that
// stops reading its replies can grow memory without bound.
inline constexpr int kMostRequestsInFlight = 4096;

// Requests of one operation that run at once; the others of that operation wait their turn,
// holding no thread. Far more than the grabs the machine can serve at once, far fewer threads
// than a flood of requests would otherwise hold.
inline constexpr int kMostRunningPerOperation = 16;

}  // namespace kelm
