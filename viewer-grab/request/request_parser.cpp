#include "request/request_parser.h"

namespace kelm {

std::optional<Json> parseRequest(std::string_view line) {
    const PreparedText prepared = prepareJsonText(line);
    if (prepared.tooDeep) {
        return std::nullopt;
    }
    const std::string_view text = prepared.repaired ? *prepared.repaired : line;
    Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!value.is_object()) {
        return std::nullopt;  // also the discarded value a parse error leaves
    }
    return value;
}

}  // namespace kelm
