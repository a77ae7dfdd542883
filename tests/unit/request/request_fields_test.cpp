/*
 * Pins down how loosely typed request fields are read. A field that is missing or of the wrong
 * type gives no value instead of an error, booleans count as 0 and 1, and integers out of range
 * stop at the nearest limit.
 */
#include "request/request_fields.h"

#include <gtest/gtest.h>

#include <limits>

namespace kelm {
namespace {

constexpr auto kMax64 = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin64 = std::numeric_limits<std::int64_t>::min();

// Fractions are cut towards zero, so -1234.9 gives -1234. Whole numbers must not pass through a
// double, which would turn 9007199254740993 into 9007199254740992.
TEST(RequestFields, IntegersDropTheFractionAndSaturate) {
    struct Case {
        const char* json;
        std::optional<std::int64_t> expected;
    };
    const Case cases[] = {
        {R"({"n": 1234.9})", 1234},
        {R"({"n": -1234.9})", -1234},
        {R"({"n": true})", 1},
        {R"({"n": false})", 0},
        {R"({"n": 1e300})", kMax64},
        {R"({"n": -1e300})", kMin64},
        {R"({"n": 9223372036854775807})", kMax64},
        {R"({"n": 18446744073709551615})", kMax64},
        {R"({"n": 9007199254740993})", 9007199254740993},  // not representable as a double
        {R"({"n": "12"})", std::nullopt},
        {R"({"n": null})", std::nullopt},
        {R"({"n": [1]})", std::nullopt},
        {R"({"m": 1})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(integerField(Json::parse(c.json), "n"), c.expected) << c.json;
    }
}

// Plain truncation to 32 bits would turn the largest 64-bit value into -1 and the smallest into 0.
TEST(RequestFields, PidSaturatesToThirtyTwoBits) {
    EXPECT_EQ(saturatingInt32(kMax64), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(saturatingInt32(kMin64), std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(saturatingInt32(4321), 4321);
}

// Text is not converted: "0.5" is a string field and no number, and 0.25 is no string field.
TEST(RequestFields, NumbersAcceptBooleansAndNothingElse) {
    const Json request = Json::parse(R"({"a": 0.25, "b": true, "c": "0.5", "d": {}})");
    EXPECT_EQ(numberField(request, "a"), 0.25);
    EXPECT_EQ(numberField(request, "b"), 1.0);
    EXPECT_EQ(numberField(request, "c"), std::nullopt);
    EXPECT_EQ(numberField(request, "d"), std::nullopt);
    EXPECT_EQ(stringField(request, "c"), "0.5");
    EXPECT_EQ(stringField(request, "a"), std::nullopt);
}

}  // namespace
}  // namespace kelm
