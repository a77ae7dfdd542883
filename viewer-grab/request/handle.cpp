#include "request/handle.h"

#include "base/failure.h"
#include "request/failure_report.h"
#include "request/request_fields.h"

namespace kelm {
namespace {

Json failureReply(const Json& id, const FailureReport& failure) {
    Json reply = Json::object();
    reply["id"] = id;
    reply["ok"] = false;
    reply["reason"] = failure.reason;
    reply["detail"] = failure.detail;
    return reply;
}

}  // namespace

const Operation* chosenOperation(const Json& request, const OperationTable& operations) {
    const auto op = request.find("op");
    if (op == request.end() || !op->is_string()) {
        return nullptr;
    }
    for (const Operation& operation : operations) {
        if (operation.name == op->get_ref<const std::string&>()) {
            return operation.run ? &operation : nullptr;
        }
    }
    return nullptr;
}

void handle(const Json& request, const OperationTable& operations, ReplyChannel& replies,
            ReplyChannel::Written written) {
    const auto idMember = request.find("id");
    const Json id = idMember == request.end() ? Json(nullptr) : *idMember;
    const std::string op = stringField(request, "op").value_or("");
    const std::int32_t pid = saturatingInt32(integerField(request, "pid").value_or(0));

    const Operation* chosen = chosenOperation(request, operations);
    if (chosen == nullptr) {
        replies.send(failureReply(id, {"error", "Unknown op " + op + "."}), std::move(written));
        return;
    }

    Json reply;
    try {
        reply = chosen->run(request, pid);
        reply["id"] = id;
    } catch (...) {
        reply = failureReply(id, report(std::current_exception()));
    }
    replies.send(reply, std::move(written));
}

}  // namespace kelm
