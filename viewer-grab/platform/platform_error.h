#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kelm::platform {

// A failure reported by a platform service, passed on unchanged to the request that caused it.
class PlatformError : public std::runtime_error {
  public:
    PlatformError(std::string domain, std::int64_t code, const std::string& description)
        : std::runtime_error(description), domain_(std::move(domain)), code_(code) {}

    const std::string& domain() const { return domain_; }
    std::int64_t code() const { return code_; }
    std::string description() const { return what(); }

  private:
    std::string domain_;
    std::int64_t code_;
};

// The capture service's stream errors; a capture the user declined carries kUserDeclined.
inline constexpr const char* kStreamErrorDomain = "kelm.capture.stream";
inline constexpr std::int64_t kUserDeclined = -3801;

}  // namespace kelm::platform
