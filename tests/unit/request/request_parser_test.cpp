#include "request/request_parser.h"

#include <gtest/gtest.h>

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

TEST(RequestParser, InvalidUtf8InsideAStringIsNotARequest) {
    EXPECT_FALSE(parseRequest("{\"id\":\"\xff\xfe\",\"op\":\"status\"}"));
    EXPECT_FALSE(parseRequest("{\"id\":\"\xc3\",\"op\":\"status\"}"));
    EXPECT_TRUE(parseRequest("{\"id\":\"\xc3\xa9\",\"op\":\"status\"}"));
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
