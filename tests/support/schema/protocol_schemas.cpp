/*
 * Runs the schema checker as a child process, sends it one JSON line per exchange and takes one
 * answer line for each.
 */
#include "protocol_schemas.h"

#include "child_process.h"

namespace kelm::test {

std::vector<std::string> schemaViolations(const std::vector<Exchange>& exchanges) {
    ChildProcess validator(KELM_SCHEMA_PYTHON, {KELM_SCHEMA_CHECKER, KELM_SCHEMA_FOLDER});
    std::string input;
    for (const Exchange& exchange : exchanges) {
        const nlohmann::json line = {{"request", exchange.request},
                                     {"reply", exchange.reply},
                                     {"checkRequest", exchange.requestWellFormed}};
        input += line.dump() + "\n";
    }
    validator.write(input);
    // Gives the validator its end of file, so it can tell that no more exchanges follow.
    validator.closeInput();

    std::vector<std::string> answers;
    while (const auto line = validator.readLine(std::chrono::seconds(60))) {
        answers.push_back(*line == "ok" ? "" : *line);
    }
    const std::string errors = validator.readError();
    const int status = validator.wait();
    // Answers belong to exchanges by position alone, so one missing line spoils them all, and each
    // exchange gets the failure text instead.
    if (status != 0 || answers.size() != exchanges.size()) {
        const std::string broken =
            "the validator ended with status " + std::to_string(status) + ": " + errors;
        return std::vector<std::string>(exchanges.size(), broken);
    }
    return answers;
}

}  // namespace kelm::test
