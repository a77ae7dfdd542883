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

    // Serialises on the caller's thread and returns at once; a reply that cannot be serialised
    // is dropped.
    void send(const Json& reply);
    void drain() { output_.drain(); }

    // The line for a reply, with its line feed. Throws Json::exception when the reply cannot be
    // serialised (a string that is not UTF-8).
    static std::string line(const Json& reply);

  private:
    OutputQueue& output_;
};

}  // namespace kelm
