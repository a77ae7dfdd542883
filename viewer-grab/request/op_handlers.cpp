/*
 * Builds the table from operation names to handlers, which turn a request's JSON and a pid into a
 * reply object. The handlers hold shared pointers, so the capture object and the grab service live
 * at least as long as the table. A grab request is read field by field into a GrabRequest, run by
 * the service, and its result shaped by grabReply().
 */
#include "request/op_handlers.h"

#include "base/failure.h"
#include "request/request_fields.h"

namespace kelm {
namespace {

constexpr double kWarmSeconds = 20;

}  // namespace

std::vector<RequestedSize> requestedSizes(const Json& request) {
    const auto sizes = request.find("sizes");
    if (sizes == request.end() || !sizes->is_array()) {
        return {};
    }
    std::vector<RequestedSize> pairs;
    // A wrong type voids the whole list, a wrong count only its own element: [[100,50],[7]] gives
    // one pair, [[100,50],["7",1]] gives none.
    for (const Json& element : *sizes) {
        if (!element.is_array()) {
            return {};
        }
        std::vector<double> numbers;
        for (const Json& value : element) {
            const auto number = asNumber(value);
            if (!number) {
                return {};
            }
            numbers.push_back(*number);
        }
        if (numbers.size() == 2) {
            pairs.push_back({numbers[0], numbers[1]});
        }
    }
    return pairs;
}

Json grabReply(GrabResult result) {
    // The bare numbers of "rect" become a JSON array, while "ms", made of pairs that each start
    // with a string, becomes an object.
    Json reply = {
        {"ok", true},
        {"mimeType", "image/jpeg"},
        {"rect", {result.rect.x, result.rect.y, result.rect.width, result.rect.height}},
        {"scale", result.scale},
        {"source", result.source},
        {"ms",
         {{"capture", result.ms.capture},
          {"find", result.ms.find},
          {"encode", result.ms.encode},
          {"total", result.ms.total}}},
    };
    // The key is left out, not set to null, when there is nothing to report.
    if (result.rejected) {
        reply["rejected"] = *result.rejected;
    }
    // Bytes, written as Base64 by the reply channel straight into the line.
    reply["data"] = Json::binary(std::move(result.jpeg));
    return reply;
}

OperationTable makeOperations(std::shared_ptr<Capture> capture,
                              std::shared_ptr<GrabService> grabs) {
    auto statusOp = [capture](const Json&, std::int32_t) -> Json {
        return {{"ok", true},
                {"permission", capture->permissionGranted()},
                {"streaming", capture->streaming()}};
    };
    auto requestOp = [capture](const Json&, std::int32_t) -> Json {
        // Permission is requested only if it is not already granted.
        const bool permission = capture->permissionGranted() || capture->requestPermission();
        return {{"ok", true}, {"permission", permission}};
    };
    auto warmOp = [capture](const Json& request, std::int32_t pid) -> Json {
        // The default replaces only an absent or non-numeric field; an explicit 0 is passed on as
        // 0.
        capture->warm(pid, numberField(request, "seconds").value_or(kWarmSeconds));
        return {{"ok", true}, {"streaming", true}};
    };
    auto stopOp = [capture](const Json&, std::int32_t) -> Json {
        capture->stopStream();
        return {{"ok", true}, {"streaming", false}};
    };
    auto grabOp = [grabs](const Json& request, std::int32_t pid) -> Json {
        GrabRequest grab;
        grab.pid = pid;
        grab.sizes = requestedSizes(request);
        // A missing field, a malformed list and a list without one pair all arrive here as empty
        // and fail alike.
        if (grab.sizes.empty()) {
            throw GrabFailure::other("grab needs sizes.");
        }
        grab.maxEdge = integerField(request, "maxEdge").value_or(kDefaultMaxEdge);
        grab.quality = numberField(request, "quality").value_or(kDefaultQuality);
        grab.dumpPath = stringField(request, "dumpPath");
        return grabReply(grabs->grab(grab));
    };
    return {
        {"status", statusOp}, {"request", requestOp}, {"warm", warmOp},
        {"stop", stopOp},     {"grab", grabOp},
    };
}

}  // namespace kelm
