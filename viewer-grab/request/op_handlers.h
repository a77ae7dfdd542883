#pragma once

#include <memory>

#include "capture/capture.h"
#include "grab/grab.h"
#include "request/handle.h"

namespace kelm {

// The five operations of the line protocol, served by the one capture object.
OperationTable makeOperations(std::shared_ptr<Capture> capture, std::shared_ptr<GrabService> grabs);

// The composition sizes of a grab request: the "sizes" pairs in order, or empty when the field
// is not an array of arrays of numbers. Arrays with other than two numbers are skipped.
std::vector<RequestedSize> requestedSizes(const Json& request);

// The reply of a successful grab; its "data" holds the JPEG's bytes, which the reply channel
// writes as Base64 text.
Json grabReply(GrabResult result);

}  // namespace kelm
