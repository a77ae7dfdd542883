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

// A platform service that was there and has stopped answering: the capture reports it as the
// time limit of what it waited for, never as a refused permission.
inline constexpr const char* kPlatformErrorDomain = "kelm.platform";
inline constexpr std::int64_t kNotAnswering = 1;

// The capture service's stream errors; a capture the user declined carries kUserDeclined.
inline constexpr const char* kStreamErrorDomain = "kelm.capture.stream";
inline constexpr std::int64_t kUserDeclined = -3801;

}  // namespace kelm::platform
