#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelm::test {

// One request sent to kelm-viewer-grab and the reply it got. A request sent ill-formed on
// purpose, to see it refused, is not checked itself; its reply still is.
struct Exchange {
    nlohmann::json request;
    nlohmann::json reply;
    bool requestWellFormed = true;
};

// Checks exchanges against the protocol's published JSON Schemas with a maintained validator
// (Debian's python3-jsonschema). One answer per exchange, in order: empty when it conforms,
// else every violation. A validator that cannot run answers with its own output for each.
std::vector<std::string> schemaViolations(const std::vector<Exchange>& exchanges);

}  // namespace kelm::test
