#pragma once

#include <optional>
#include <string_view>

#include "request/json.h"

namespace kelm {

// Values nested deeper than this are refused before parsing: every later step (copying the
// "id" into the reply, writing it out) walks them recursively.
inline constexpr int kDeepestNesting = 512;

// The request a line holds: a JSON object, or nothing for a line that is not one (malformed or
// empty text, a bare value, an array, invalid UTF-8, or nesting deeper than kDeepestNesting).
std::optional<Json> parseRequest(std::string_view line);

}  // namespace kelm
