#pragma once

#include <exception>
#include <string>

namespace kelm {

// The join's own failure; reason is the whole text the user sees.
struct CopyFailure : std::exception {
    explicit CopyFailure(std::string text) : reason(std::move(text)) {}
    const char* what() const noexcept override { return reason.c_str(); }
    std::string reason;
};

}  // namespace kelm
