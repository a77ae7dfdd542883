#pragma once

#include "request/json.h"
#include "request/output_queue.h"

namespace kelm {

// Every reply leaves the process here, as one line of compact JSON.
class ReplyChannel {
  public:
    explicit ReplyChannel(OutputQueue& output) : output_(output) {}

    // Serialises on the caller's thread and returns at once; a reply that cannot be serialised
    // is dropped.
    void send(const Json& reply);
    void drain() { output_.drain(); }

  private:
    OutputQueue& output_;
};

}  // namespace kelm
