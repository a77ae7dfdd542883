#include "request/request_parser.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kelm {
namespace {

TEST(RequestParser, OnlyObjectsAreRequests) {
    EXPECT_TRUE(parseRequest("{}"));
    EXPECT_TRUE(parseRequest(R"( {"op":"status","id":[1,{"a":null}]} )"));
    const char* ignored[] = {"",  "   ", "[1,2,3]",    "42",   "\"text\"", "null",
                             "{", "{}}", "{\"a\":1,}", "true", "{} {}",    "{'a':1}"};
    for (const char* line : ignored) {
        EXPECT_FALSE(parseRequest(line)) << line;
    }
}

// What other JSON readers accept is a request here too: a string's bytes that are not UTF-8
// and its unpaired surrogate escapes read as U+FFFD, each ill-formed start once.
TEST(RequestParser, StringsReadWhatIsNotUtf8AsReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string inString;  // the bytes between the quotes
        std::string read;
    };
    const Case cases[] = {
        {"\xff", fffd},
        {"a\xff\xfe"
         "b",
         "a" + fffd + fffd + "b"},
        {"\xc3", fffd},      // cut short at the end of the string
        {"\xe2\x82", fffd},  // one start, cut short: one U+FFFD
        {"\xe2\x82"
         "A",
         fffd + "A"},
        {"\xc0\xaf", fffd + fffd},                        // overlong
        {"\xed\xa0\x80", fffd + fffd + fffd},             // an encoded surrogate
        {"\xf4\x90\x80\x80", fffd + fffd + fffd + fffd},  // beyond U+10FFFF
        {"\x80", fffd},                                   // a lone continuation byte
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"\\ud800", fffd},
        {"\\udc00x", fffd + "x"},
        {"\\ud800\\u0041", fffd + "A"},
        {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"},
        {"\\\\ud800", "\\ud800"},  // an escaped backslash, then plain text
        {"\\u00e9", "\xc3\xa9"},
    };
    for (const Case& c : cases) {
        const auto request = parseRequest("{\"id\":\"" + c.inString + "\",\"op\":\"stop\"}");
        ASSERT_TRUE(request) << c.inString;
        EXPECT_EQ((*request)["id"], c.read) << c.inString;
        EXPECT_EQ((*request)["op"], "stop");
    }
    // In a key and deep inside a value alike.
    const auto nested = parseRequest("{\"k\xff\":[{\"v\":\"\xfe\"}],\"id\":2}");
    ASSERT_TRUE(nested);
    EXPECT_EQ((*nested)["k" + fffd][0]["v"], fffd);
    // Outside a string such bytes are no JSON, and the line is still no request.
    for (const char* line : {"{\"a\":1}\xff", "{\xff:1}", "{\"a\":\"x\"\xff}"}) {
        EXPECT_FALSE(parseRequest(line)) << line;
    }
}

// Numbers beyond the range of a double read as the largest double of their sign.
TEST(RequestParser, NumbersBeyondADoubleSaturate) {
    constexpr double kMost = std::numeric_limits<double>::max();
    const std::string manyDigits(5000, '7');
    struct Case {
        std::string number;
        double read;
    };
    const Case cases[] = {
        {"1e400", kMost},
        {"1e309", kMost},
        {"-1E+400", -kMost},
        {"0.5e99999999999999999999", kMost},
        {manyDigits, kMost},
        {"-" + manyDigits, -kMost},
        {manyDigits + ".25e-6000", 0.0},  // small enough after all: read as the reader reads it
        {"1e308", 1e308},
        {"1e-400", 0.0},
    };
    for (const Case& c : cases) {
        const auto request = parseRequest("{\"op\":\"status\",\"x\":" + c.number + "}");
        ASSERT_TRUE(request) << c.number.substr(0, 40);
        EXPECT_EQ((*request)["x"].get<double>(), c.read) << c.number.substr(0, 40);
    }
    const auto sizes = parseRequest(R"({"sizes":[[1e400,1],[-1e400,"1e400"]]})");
    ASSERT_TRUE(sizes);
    EXPECT_EQ((*sizes)["sizes"][0][0].get<double>(), kMost);
    EXPECT_EQ((*sizes)["sizes"][1][0].get<double>(), -kMost);
    EXPECT_EQ((*sizes)["sizes"][1][1], "1e400");  // text stays text
    // What is no JSON number stays no JSON.
    for (const char* line : {R"({"x":1e400.5})", R"({"x":01e400})", R"({"x":1e400e})",
                             R"({"x":+1e400})", R"({"x":1e})", R"({"x":-})"}) {
        EXPECT_FALSE(parseRequest(line)) << line;
    }
}

TEST(RequestParser, NestingIsBounded) {
    const auto nested = [](int depth) {
        return "{\"id\":" + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    EXPECT_TRUE(parseRequest(nested(kDeepestNesting - 1)));
    EXPECT_FALSE(parseRequest(nested(kDeepestNesting)));
    EXPECT_FALSE(parseRequest(nested(100'000)));
    EXPECT_FALSE(parseRequest(std::string(1'000'000, '[')));
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(parseRequest("{\"id\":\"" + std::string(100'000, '[') + "\"}"));
}

}  // namespace
}  // namespace kelm
