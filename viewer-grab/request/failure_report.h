#pragma once

#include <exception>
#include <string>

namespace kelm {

struct FailureReport {
    std::string reason;
    std::string detail;
};

// Turns any caught failure into the reason code and sentence of a failure reply.
FailureReport report(const std::exception_ptr& failure);

}  // namespace kelm
