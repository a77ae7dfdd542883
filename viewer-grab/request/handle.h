#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "request/json.h"
#include "request/reply_channel.h"

namespace kelm {

// One operation of the line protocol: given the request and its pid, it yields the success
// reply ("ok" true and its own keys) or throws.
struct Operation {
    std::string name;
    std::function<Json(const Json& request, std::int32_t pid)> run;
};

// Looked up in order, names compared exactly.
using OperationTable = std::vector<Operation>;

// The operation a request names, or null when no operation of that name is available.
const Operation* chosenOperation(const Json& request, const OperationTable& operations);

// Answers one request with exactly one reply; never throws. `written` runs once that reply has
// been written (or dropped).
void handle(const Json& request, const OperationTable& operations, ReplyChannel& replies,
            ReplyChannel::Written written = nullptr);

}  // namespace kelm
