// Feeds arbitrary bytes through the line handling: parse, envelope, dispatch, reply.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/failure.h"
#include "request/handle.h"
#include "request/request_fields.h"
#include "request/request_parser.h"

namespace {

// Built on the first call and shared by all later runs, with the output sent to /dev/null. The
// queue is declared before the channel that refers to it, so it is also destroyed after it.
kelm::ReplyChannel& channel() {
    static kelm::OutputQueue output(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    static kelm::ReplyChannel replies(output);
    return replies;
}

const kelm::OperationTable& operations() {
    static const kelm::OperationTable table = {
        {"status",
         [](const kelm::Json& request, std::int32_t pid) {
             // Read every field an operation reads, with the same rules.
             kelm::Json reply = {{"ok", true}, {"pid", pid}};
             // The value_or defaults keep the reply complete when a field yields no value.
             reply["seconds"] = kelm::numberField(request, "seconds").value_or(20);
             reply["maxEdge"] = kelm::integerField(request, "maxEdge").value_or(1600);
             reply["dumpPath"] = kelm::stringField(request, "dumpPath").value_or("");
             return reply;
         }},
        {"grab",
         [](const kelm::Json&, std::int32_t) -> kelm::Json {
             // Throws for every request, so that the path of a failed operation is run as well as
             // that of a normal reply.
             throw kelm::GrabFailure::other("grab needs sizes.");
         }},
    };
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    // Input that yields no request ends here, without reaching the operations.
    if (auto request = kelm::parseRequest(line)) {
        kelm::handle(*request, operations(), channel());
    }
    return 0;
}
