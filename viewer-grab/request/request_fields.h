#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "request/json.h"

namespace kelm {

// Reading request fields: a number is read where a number is expected, a boolean counts as 1 or
// 0, anything else counts as absent. Conversions to integers drop the fraction and saturate at
// the ends of the integer's range, so no input can make them undefined.

std::optional<double> numberField(const Json& request, std::string_view key);
std::optional<std::int64_t> integerField(const Json& request, std::string_view key);
std::optional<std::string> stringField(const Json& request, std::string_view key);

// A JSON number or boolean as a double; nullopt for any other value.
std::optional<double> asNumber(const Json& value);

std::int32_t saturatingInt32(std::int64_t value);

}  // namespace kelm
