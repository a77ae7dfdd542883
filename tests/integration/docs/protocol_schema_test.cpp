// The schemas published beside the protocol reference accept the replies the helper gives and
// catch a reply whose fields are renamed, retyped or missing, so the end-to-end runs that check
// every real reply against them would notice such a change.
#include <gtest/gtest.h>

#include <span>

#include "protocol_schemas.h"

namespace kelm::test {
namespace {

using Json = nlohmann::json;

// Shared by most grab cases, so that what varies between them is the reply.
const Json kGrabRequest = Json::parse(
    R"({"id":"g","op":"grab","pid":812,"sizes":[[1920,1080]],"maxEdge":1600,"quality":0.9})");

// Built anew on each call, so a case can change its reply without touching another's. The three
// rejected lines have three different wordings, and the accepting test expects all of them to
// pass.
Json grabReply() {
    return Json::parse(R"json({"id":"g","ok":true,"mimeType":"image/jpeg","data":"/9j/4AA=",
        "rect":[240,130,1920,1080],"scale":1.0,"source":"windows",
        "ms":{"capture":3.5,"find":0.8,"encode":7.9,"total":12.2},
        "rejected":["grey 35 636x360: no placement (best 0.0%)",
                    "grey 35 640x360: edges gave 652x360 at 94,80",
                    "grey 35 640x360: at 100,80 surround 83.0% pasteboard, own edge 61.2%"]})json");
}

// The id is 7 although the grab request it is paired with has "g". The accepting test expects that
// pair to pass, so the schemas are not expected to tie a reply's id to its request's.
Json failure(const std::string& reason, const std::string& detail) {
    return {{"id", 7}, {"ok", false}, {"reason", reason}, {"detail", detail}};
}

struct Case {
    const char* name;
    Exchange exchange;
};

// The validator's answer for each case, in order.
std::vector<std::string> violationsOf(std::span<const Case> cases) {
    std::vector<Exchange> exchanges;
    for (const Case& c : cases) {
        exchanges.push_back(c.exchange);
    }
    // All exchanges go to the validator in one call, and its answers are matched to the cases by
    // position alone.
    auto violations = schemaViolations(exchanges);
    // A wrong count is reported here and the run goes on, because a gtest ASSERT cannot be used in
    // a function that returns a value.
    EXPECT_EQ(violations.size(), cases.size());
    // Lets the callers index cases with the same i. Padding with empty strings would read as
    // acceptance, but the count check above has already failed the test by then.
    violations.resize(cases.size());
    return violations;
}

// An empty answer means that no violation was found. The ids are numbers, a string, an object and
// null, so a schema that narrowed the id to one type would fail here.
TEST(ProtocolSchemas, AcceptEveryKindOfReply) {
    // nlohmann::json reads a braced list of pairs that start with strings as an object, so the
    // warm id is the object {"any":"value"}. The stop request has no id, and its reply carries
    // null.
    const Case cases[] = {
        {"status",
         {{{"id", 1}, {"op", "status"}},
          {{"id", 1}, {"ok", true}, {"permission", true}, {"streaming", false}}}},
        {"request",
         {{{"id", 2}, {"op", "request"}}, {{"id", 2}, {"ok", true}, {"permission", false}}}},
        {"warm",
         {{{"id", {{"any", "value"}}}, {"op", "warm"}, {"pid", 812}, {"seconds", 30}},
          {{"id", {{"any", "value"}}}, {"ok", true}, {"streaming", true}}}},
        {"stop", {{{"op", "stop"}}, {{"id", nullptr}, {"ok", true}, {"streaming", false}}}},
        {"grab", {kGrabRequest, grabReply()}},
        {"not-found",
         {kGrabRequest,
          failure("not-found",
                  "The composition is not fully visible in the viewer (windows frame 1280x800 at "
                  "1.0x, looked for 636x360; grey 35 636x360: no placement (best 0.0%)).")}},
        {"timeout",
         {kGrabRequest, failure("timeout", "The screen capture did not answer in time.")}},
        {"not-running",
         {kGrabRequest, failure("not-running", "After Effects has no window on screen.")}},
        {"permission", {kGrabRequest, failure("permission", "any sentence of the platform")}},
        {"error", {kGrabRequest, failure("error", "grab needs sizes.")}},
    };
    const auto violations = violationsOf(cases);
    for (std::size_t i = 0; i < violations.size(); ++i) {
        EXPECT_EQ(violations[i], "") << cases[i].name;
    }
}

TEST(ProtocolSchemas, CatchRenamedRetypedMissingAndForeignFields) {
    // Starts from the reply that the accepting test passes and makes one change, so a violation
    // can come from that change alone.
    auto changedGrab = [](auto change) {
        Json reply = grabReply();
        change(reply);
        return Exchange{kGrabRequest, reply};
    };
    // Some changes are narrow: dropping the padding leaves the data 7 characters long, no multiple
    // of 4, and 1.5 is still a number but not a whole one. The last two cases pair a good reply
    // with a bad request, so they pass only if requests are checked too.
    const Case cases[] = {
        {"mimeType renamed", changedGrab([](Json& r) {
             r["mime"] = r["mimeType"];
             // With the value copied first, the reply now lacks a required field and also has a
             // foreign one.
             r.erase("mimeType");
         })},
        {"scale as a string", changedGrab([](Json& r) { r["scale"] = "1.0"; })},
        {"rect of three", changedGrab([](Json& r) {
             r["rect"] = {1, 2, 3};
         })},
        {"rect of fractions", changedGrab([](Json& r) { r["rect"][0] = 1.5; })},
        {"data not Base64", changedGrab([](Json& r) { r["data"] = "/9j/4AA"; })},
        {"a timing missing", changedGrab([](Json& r) { r["ms"].erase("total"); })},
        {"an unknown source", changedGrab([](Json& r) { r["source"] = "camera"; })},
        {"a rejection of unknown form", changedGrab([](Json& r) { r["rejected"][0] = "no"; })},
        {"id missing", changedGrab([](Json& r) { r.erase("id"); })},
        {"status streaming as a number",
         {{{"op", "status"}}, {{"id", 1}, {"ok", true}, {"permission", true}, {"streaming", 0}}}},
        {"stop still streaming",
         {{{"op", "stop"}}, {{"id", 1}, {"ok", true}, {"streaming", true}}}},
        {"a reason outside the vocabulary", {kGrabRequest, failure("fatal", "Broken.")}},
        {"a timeout sentence changed",
         {kGrabRequest, failure("timeout", "The screen capture timed out.")}},
        {"a fixed sentence changed",
         {kGrabRequest, failure("not-running", "After Effects is not running.")}},
        {"a request field misspelt",
         {Json::parse(R"({"op":"grab","pid":1,"sizes":[[640,360]],"maxedge":800})"), grabReply()}},
        {"a grab request without sizes", {{{"op", "grab"}, {"pid", 1}}, grabReply()}},
    };
    const auto violations = violationsOf(cases);
    for (std::size_t i = 0; i < violations.size(); ++i) {
        EXPECT_NE(violations[i], "") << cases[i].name;
        // A validator that broke down would give a text that is not empty either, and would pass
        // for a caught violation without this check.
        EXPECT_EQ(violations[i].find("validator ended"), std::string::npos) << violations[i];
    }
}

}  // namespace
}  // namespace kelm::test
