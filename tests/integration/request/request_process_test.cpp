#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "child_process.h"

namespace kelm {
namespace {

using test::ChildProcess;
using Json = nlohmann::json;

TEST(RequestProcess, AnswersEveryPipelinedRequestWithOneWholeLine) {
    constexpr int kRequests = 100'000;
    ChildProcess helper(KELM_VIEWER_GRAB);
    // A second thread writes while this one reads. With a single thread, the output pipe could
    // fill with unread replies and the input pipe with unread requests, and both sides would wait
    // for each other.
    std::thread writer([&] {
        std::string batch;
        for (int i = 0; i < kRequests; ++i) {
            batch += R"({"id":)" + std::to_string(i) + R"(,"op":"nothing"})" + "\n";
            // The shift binds tighter than the comparison, so a batch goes out once it passes
            // 65,536 bytes; the remainder follows after the loop.
            if (batch.size() > 1 << 16) {
                helper.write(batch);
                batch.clear();
            }
        }
        helper.write(batch);
    });
    std::vector<bool> seen(kRequests, false);
    int replies = 0;
    while (replies < kRequests) {
        const auto line = helper.readLine(std::chrono::seconds(60));
        ASSERT_TRUE(line) << "after " << replies << " replies";
        const Json reply = Json::parse(*line);
        const int id = reply.at("id").get<int>();
        // Replies may come in any order, so they are ticked off by id. With no id twice, 100,000
        // replies mean one for each request.
        ASSERT_FALSE(seen[static_cast<std::size_t>(id)]) << "second reply for " << id;
        seen[static_cast<std::size_t>(id)] = true;
        EXPECT_EQ(reply.at("detail"), "Unknown op nothing.");
        ++replies;
    }
    writer.join();
    helper.closeInput();
    EXPECT_EQ(helper.readRest(), "");
    EXPECT_EQ(helper.wait(), 0);
}

TEST(RequestProcess, HelpAndVersionAnswerOnStandardOutputAnyOtherArgumentIsIgnored) {
    struct Case {
        std::vector<std::string> arguments;
        std::string startOfOutput;
    };
    const Case cases[] = {
        {{"--help"}, "usage: kelm-viewer-grab\n\n"},
        {{"--version"}, "kelm-viewer-grab " KELM_VERSION "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        ChildProcess helper(KELM_VIEWER_GRAB, c.arguments);
        // The input stays open here: the helper has to print and exit without waiting for its end.
        const std::string output = helper.readRest();
        EXPECT_EQ(output.substr(0, c.startOfOutput.size()), c.startOfOutput);
        EXPECT_EQ(helper.readError(), "");
        EXPECT_EQ(helper.wait(), 0);
    }

    // Not the only argument, or not a flag: the protocol is served as without arguments.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--help", "x"}, {"--verbose"}, {"-h"}}) {
        SCOPED_TRACE(arguments[0]);
        ChildProcess helper(KELM_VIEWER_GRAB, arguments);
        helper.write(R"({"id":1,"op":"none"})"
                     "\n");
        const auto line = helper.readLine(std::chrono::seconds(30));
        ASSERT_TRUE(line);
        EXPECT_EQ(Json::parse(*line), Json::parse(R"({"id":1,"ok":false,"reason":"error",)"
                                                  R"("detail":"Unknown op none."})"));
        helper.closeInput();
        EXPECT_EQ(helper.readRest(), "");
        EXPECT_EQ(helper.wait(), 0);
    }
}

TEST(RequestProcess, EndOfInputWithNothingSentExitsQuietly) {
    ChildProcess helper(KELM_VIEWER_GRAB);
    helper.closeInput();
    EXPECT_EQ(helper.readRest(), "");
    EXPECT_EQ(helper.readError(), "");
    EXPECT_EQ(helper.wait(), 0);
}

TEST(RequestProcess, EndOfInputUnderLoadWritesWholeLinesAndExits) {
    ChildProcess helper(KELM_VIEWER_GRAB);
    std::string batch;
    for (int i = 0; i < 20'000; ++i) {
        batch += R"({"id":)" + std::to_string(i) + R"(,"op":"grab"})" + "\n";
    }
    // Written while the replies are read, as a parent must: a helper whose replies are not
    // read stops reading requests, and a test that only wrote would wait on it for ever.
    std::thread writer([&] {
        helper.write(batch);
        helper.closeInput();
    });
    const std::string output = helper.readRest();
    writer.join();
    EXPECT_EQ(helper.wait(), 0);
    EXPECT_TRUE(output.empty() || output.back() == '\n');
    std::size_t start = 0;
    for (std::size_t feed; (feed = output.find('\n', start)) != std::string::npos;
         start = feed + 1) {
        EXPECT_NO_THROW(Json::parse(output.substr(start, feed - start)));
    }
}

// Input that ends without a line feed still ends a line: it is read as a request. Input has
// ended with it, so it is one of the requests running at the end, and only what is answered
// before the drain (an unknown op, answered as it is read) reaches the output.
TEST(RequestProcess, ALastLineWithoutALineFeedIsReadAsARequest) {
    {
        ChildProcess helper(KELM_VIEWER_GRAB);
        ASSERT_TRUE(helper.write(R"({"id":"last","op":"none"})"));
        helper.closeInput();
        const std::string rest = helper.readRest();
        EXPECT_EQ(helper.wait(), 0);
        ASSERT_FALSE(rest.empty());
        EXPECT_EQ(rest.back(), '\n');
        EXPECT_EQ(Json::parse(rest), Json::parse(R"({"id":"last","ok":false,"reason":"error",)"
                                                 R"("detail":"Unknown op none."})"));
    }
    // A status may finish before the drain, or be abandoned: never a part of its line.
    ChildProcess helper(KELM_VIEWER_GRAB, {}, {"DISPLAY=:32767"});
    ASSERT_TRUE(helper.write(R"({"id":"last","op":"status"})"));
    helper.closeInput();
    const std::string rest = helper.readRest();
    EXPECT_EQ(helper.wait(), 0);
    if (!rest.empty()) {
        EXPECT_EQ(Json::parse(rest), Json::parse(R"({"id":"last","ok":true,"permission":false,)"
                                                 R"("streaming":false})"));
        EXPECT_EQ(rest.back(), '\n');
    }
}

// Integers are taken and written exactly, also beyond the 53 bits a double holds; only a
// parent that reads them as doubles (JavaScript) loses digits, which is why string ids are the
// safe choice.
TEST(RequestProcess, IntegerIdsComeBackDigitForDigit) {
    ChildProcess helper(KELM_VIEWER_GRAB);
    for (const std::string id : {"9007199254740993", "18446744073709551615", "-9223372036854775808",
                                 "\"9007199254740993\""}) {
        ASSERT_TRUE(helper.write(R"({"op":"none","id":)" + id + "}\n"));
        const auto line = helper.readLine(std::chrono::seconds(30));
        ASSERT_TRUE(line);
        EXPECT_EQ(Json::parse(*line).at("id").dump(), id) << *line;
    }
    helper.closeInput();
    EXPECT_EQ(helper.wait(), 0);
}

TEST(RequestProcess, HostileLinesDoNotStopTheService) {
    ChildProcess helper(KELM_VIEWER_GRAB);
    const std::string deepId = std::string(100'000, '[') + std::string(100'000, ']');
    // None of these six lines gets a reply, not even the second, a well-formed object whose id is
    // nested 100,000 deep. The count of two replies below rests on that.
    const std::string lines[] = {
        std::string(1'000'000, '['),
        R"({"id":)" + deepId + R"(,"op":"status"})",
        "[1,2,3]",
        "17",
        "",
        "{\"id\":\"one\",",
    };
    for (const auto& line : lines) {
        ASSERT_TRUE(helper.write(line + "\n"));
    }
    // A 50 MB request is read and answered like any other.
    std::string big = R"({"id":"big","op":"none","pad":")" + std::string(50 << 20, 'p') + "\"}\n";
    ASSERT_TRUE(helper.write(big));
    big.clear();
    ASSERT_TRUE(helper.write(R"({"id":"after","op":"none"})"
                             "\n"));

    std::set<std::string> ids;
    // The two replies may arrive in either order, hence the set. A reply to one of the lines above
    // would take one of the two places or turn up in the rest of the output.
    for (int i = 0; i < 2; ++i) {
        const auto line = helper.readLine(std::chrono::seconds(60));
        ASSERT_TRUE(line);
        ids.insert(Json::parse(*line).at("id").get<std::string>());
    }
    EXPECT_EQ(ids, (std::set<std::string>{"big", "after"}));
    helper.closeInput();
    EXPECT_EQ(helper.readRest(), "");
    EXPECT_EQ(helper.wait(), 0);
}

// Lines that other JSON readers take for objects are answered like any other request: bytes
// that are not UTF-8 inside strings read as U+FFFD, numbers beyond a double saturate.
TEST(RequestProcess, ObjectsWithBytesOrNumbersOtherReadersAcceptAreAnswered) {
    ChildProcess helper(KELM_VIEWER_GRAB);
    const std::string fffd = "\xEF\xBF\xBD";
    const std::string manyDigits(5000, '9');
    struct Case {
        std::string line;
        Json id;
        std::string op;
    };
    // The second line is split after \xff because a following b would be read as part of the hex
    // escape. Its \xc3 opens a two-byte sequence that the quote does not continue, so it reads as
    // one U+FFFD and the quote still ends the string. 1e309 and 1e400 lie above the largest
    // double, about 1.8e308, and an id of 1e400 comes back as that largest value.
    const Case cases[] = {
        {"{\"id\":2,\"op\":\"stop\",\"x\":\"\xff\"}", 2, "stop"},
        {"{\"id\":\"a\xff"
         "b\xc3\",\"op\":\"nothing\"}",
         "a" + fffd + "b" + fffd, "nothing"},
        {"{\"id\":\"\\ud800\",\"op\":\"nothing\"}", fffd, "nothing"},
        {R"({"id":1,"op":"status","x":1e400})", 1, "status"},
        {R"({"id":3,"op":"nothing","pid":1e309})", 3, "nothing"},
        {R"({"id":4,"op":"grab","sizes":[[1e400,1]],"pid":-1e400})", 4, "grab"},
        {R"({"id":5,"op":"nothing","n":)" + manyDigits + "}", 5, "nothing"},
        {R"({"id":1e400,"op":"nothing"})", std::numeric_limits<double>::max(), "nothing"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(helper.write(c.line + "\n"));
        const auto line = helper.readLine(std::chrono::seconds(60));
        ASSERT_TRUE(line) << "no reply to " << c.line.substr(0, 60);
        const Json reply = Json::parse(*line);
        EXPECT_EQ(reply.at("id"), c.id) << *line;
        // For status and grab it is enough that ok is present, whether true or false; stop has to
        // succeed.
        if (c.op == "nothing") {
            EXPECT_EQ(reply.at("detail"), "Unknown op nothing.");
        } else if (c.op == "stop") {
            EXPECT_EQ(reply.at("ok"), true) << *line;
        } else {
            EXPECT_TRUE(reply.contains("ok")) << *line;
        }
    }
    // What is no JSON object stays unanswered.
    ASSERT_TRUE(helper.write("{\"id\":9}\xff\n{\"id\":9,\"x\":1e400.5}\n"));
    // The first line has a stray byte after its closing brace, and 1e400.5 in the second is not a
    // JSON number, so no output may follow.
    helper.closeInput();
    EXPECT_EQ(helper.readRest(), "");
    EXPECT_EQ(helper.wait(), 0);
}

}  // namespace
}  // namespace kelm
