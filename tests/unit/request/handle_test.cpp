/*
 * Sends requests through handle() with a small operation table and reads back the JSON line it
 * writes. handle() finds the operation by name, passes it the request and the pid, and adds the
 * request's id to the result. Exceptions and unknown names become failure replies, while a result
 * that cannot be written as JSON gives no line.
 */
#include "request/handle.h"

#include <gtest/gtest.h>

#include "base/failure.h"
#include "platform/platform_error.h"
#include "reply_capture.h"

namespace kelm {
namespace {

Json answer(const Json& request, const OperationTable& operations) {
    ReplyCapture capture;
    handle(request, operations, capture.channel());
    const auto lines = capture.lines();
    EXPECT_EQ(lines.size(), 1u);
    // The count check above does not stop the test, so an empty capture must not reach front().
    return lines.empty() ? Json() : Json::parse(lines.front());
}

// One working operation and three that throw, each a different kind of exception, so that one
// table serves most tests here.
const OperationTable kOperations = {
    {"status",
     [](const Json&, std::int32_t pid) {
         // Hands the pid back so a test can see how handle() read it.
         return Json{{"ok", true}, {"pid", pid}};
     }},
    {"request", nullptr},  // not available: answered like an unknown name
    {"warm",
     [](const Json&, std::int32_t) -> Json { throw GrabFailure::timeout("The screen stream"); }},
    {"stop",
     [](const Json&, std::int32_t) -> Json {
         throw platform::PlatformError(platform::kStreamErrorDomain, platform::kUserDeclined,
                                       "The user declined.");
     }},
    {"grab", [](const Json&, std::int32_t) -> Json { throw std::runtime_error("broken"); }},
};

TEST(Handle, EchoesAnIdOfEveryJsonType) {
    const Json ids[] = {Json("seven"),
                        Json(7),
                        Json(-7.5),
                        Json(true),
                        Json(nullptr),
                        Json::parse(R"([1,"a",[null]])"),
                        Json::parse(R"({"k":{"n":[1,2]}})")};
    for (const Json& id : ids) {
        const Json reply = answer({{"id", id}, {"op", "status"}}, kOperations);
        // The operation never sets an id, so the one in the reply was added by handle().
        EXPECT_EQ(reply["id"], id);
        EXPECT_EQ(reply["ok"], true);
    }
    // Without an id in the request the reply still has the field, as null.
    EXPECT_EQ(answer({{"op", "status"}}, kOperations)["id"], nullptr);
}

TEST(Handle, UnknownOperationsAreAnsweredByName) {
    struct Case {
        Json request;
        const char* detail;
    };
    // Names match exactly, so a capital letter or a leading space makes them unknown. A missing op
    // and one that is not a string both count as an empty name, which leaves "Unknown op ." as the
    // sentence.
    const Case cases[] = {
        {Json::object(), "Unknown op ."},
        {{{"op", "Status"}}, "Unknown op Status."},
        {{{"op", " status"}}, "Unknown op  status."},
        {{{"op", 5}}, "Unknown op ."},
        {{{"op", "request"}}, "Unknown op request."},
        {{{"op", "a\nb"}}, "Unknown op a\nb."},
    };
    for (const auto& c : cases) {
        const Json reply = answer(c.request, kOperations);
        EXPECT_EQ(reply,
                  Json({{"id", nullptr}, {"ok", false}, {"reason", "error"}, {"detail", c.detail}}))
            << c.request;
    }
}

TEST(Handle, ReadsThePidByTheNumberRule) {
    struct Case {
        Json pid;
        std::int32_t expected;
    };
    // Fractions are cut off, booleans count as 1 and 0, and text is not parsed, so "1234" gives 0.
    // Numbers beyond 32 bits stop at the nearest limit. The lowest value is written as a
    // subtraction because 2147483648 does not fit an int.
    const Case cases[] = {{1234.9, 1234}, {true, 1},           {false, 0},
                          {"1234", 0},    {1e300, 2147483647}, {-1e300, -2147483647 - 1},
                          {nullptr, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(answer({{"op", "status"}, {"pid", c.pid}}, kOperations)["pid"], c.expected)
            << c.pid;
    }
}

TEST(Handle, FailuresBecomeFailureReplies) {
    EXPECT_EQ(answer({{"id", 1}, {"op", "warm"}}, kOperations),
              Json({{"id", 1},
                    {"ok", false},
                    {"reason", "timeout"},
                    {"detail", "The screen stream did not answer in time."}}));
    EXPECT_EQ(answer({{"id", 2}, {"op", "stop"}}, kOperations),
              Json({{"id", 2},
                    {"ok", false},
                    {"reason", "permission"},
                    {"detail", "The user declined."}}));
    EXPECT_EQ(answer({{"id", 3}, {"op", "grab"}}, kOperations),
              Json({{"id", 3}, {"ok", false}, {"reason", "error"}, {"detail", "broken"}}));
}

TEST(Handle, AReplyThatCannotBeWrittenIsDropped) {
    // The byte 0xff is not valid UTF-8, so the JSON library throws when it turns this reply into
    // text.
    const OperationTable operations = {{"status", [](const Json&, std::int32_t) {
                                            return Json{{"ok", true}, {"x", "\xff"}};
                                        }}};
    // answer() expects exactly one line, so this test captures the output itself.
    ReplyCapture capture;
    handle({{"op", "status"}}, operations, capture.channel());
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
}  // namespace kelm
