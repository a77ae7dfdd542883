#include "request/request_parser.h"

namespace kelm {
namespace {

// Deepest bracket nesting outside strings. Malformed text may be misjudged here; the parser
// refuses it anyway.
bool nestsTooDeep(std::string_view text) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kDeepestNesting) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::optional<Json> parseRequest(std::string_view line) {
    if (nestsTooDeep(line)) {
        return std::nullopt;
    }
    Json value = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) {
        return std::nullopt;  // also the discarded value a parse error leaves
    }
    return value;
}

}  // namespace kelm
