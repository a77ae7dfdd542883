#pragma once

#include <string>

#include "request/json.h"
#include "request/output_queue.h"

namespace kelm {

// Every reply leaves the process here, as one line of compact JSON.
//
// A member of the reply whose value is binary (Json::binary) is written as the standard Base64
// text of its bytes (RFC 4648, padded). An image is a megabyte: its text goes straight into the
// line instead of through a JSON string of its own and the serializer's scan of every
// character. Binary values deeper inside a reply are not supported.
class ReplyChannel {
  public:
    explicit ReplyChannel(OutputQueue& output) : output_(output) {}

    using Written = OutputQueue::Written;

    // Serialises on the caller's thread and returns at once; a reply that cannot be serialised
    // is dropped. `written` runs once the line has been written or dropped.
    void send(const Json& reply, Written written = nullptr);
    // Returns once the replies not yet written leave room for more (OutputQueue::awaitRoom).
    void awaitRoom() { output_.awaitRoom(); }
    // Writes what was sent so far, and nothing after (OutputQueue::drainAndClose).
    void drainAndClose() { output_.drainAndClose(); }

    // The line for a reply, with its line feed. Throws Json::exception when the reply cannot be
    // serialised (a string that is not UTF-8).
    static std::string line(const Json& reply);

  private:
    OutputQueue& output_;
};

}  // namespace kelm
