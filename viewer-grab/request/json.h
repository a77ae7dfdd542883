#pragma once

#include <nlohmann/json.hpp>

namespace kelm {

// Member order is not significant on the wire; the sorted map keeps a request with millions of
// members cheap to parse.
using Json = nlohmann::json;

}  // namespace kelm
