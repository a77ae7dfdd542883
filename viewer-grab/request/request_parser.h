#pragma once

#include <optional>
#include <string_view>

#include "request/json.h"
#include "request/json_text.h"

namespace kelm {

// The request a line holds: a JSON object, or nothing for a line that is not one (malformed or
// empty text, a bare value, an array, or nesting deeper than kDeepestNesting). Strings are read
// with U+FFFD for what is not UTF-8, and numbers beyond a double's range saturate (see
// prepareJsonText).
std::optional<Json> parseRequest(std::string_view line);

}  // namespace kelm
