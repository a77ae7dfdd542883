/*
 * Reads typed values out of a request's JSON. member() finds the field or yields null, and the
 * readers turn both a missing field and one of the wrong type into nullopt, so callers can add
 * defaults with value_or.
 */
#include "request/request_fields.h"

#include <algorithm>
#include <limits>

#include "base/bounded.h"

namespace kelm {
namespace {

// The pointer leads into `request` itself, so it is good only while that object lives unchanged.
const Json* member(const Json& request, std::string_view key) {
    if (!request.is_object()) {
        return nullptr;
    }
    const auto found = request.find(key);
    return found == request.end() ? nullptr : &*found;
}

}  // namespace

std::optional<double> asNumber(const Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>() ? 1.0 : 0.0;
    }
    if (value.is_number()) {
        return value.get<double>();
    }
    return std::nullopt;
}

std::optional<double> numberField(const Json& request, std::string_view key) {
    const Json* value = member(request, key);
    return value ? asNumber(*value) : std::nullopt;
}

std::optional<std::int64_t> integerField(const Json& request, std::string_view key) {
    const Json* value = member(request, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // Whole numbers are taken exactly; only fractional ones go through a double.
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<std::int64_t>();
    }
    // Non-negative whole numbers are parsed as unsigned and may exceed the signed range. Without
    // the cap, 9223372036854775808 would turn negative in the cast; with it, the result is
    // 9223372036854775807.
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(std::min(u, most));
    }
    const auto number = asNumber(*value);
    return number ? std::optional(truncatedInteger(*number)) : std::nullopt;
}

std::optional<std::string> stringField(const Json& request, std::string_view key) {
    const Json* value = member(request, key);
    return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

// Clamped while still 64 bits wide, so the narrowing cast cannot wrap: 3000000000 becomes
// 2147483647.
std::int32_t saturatingInt32(std::int64_t value) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace kelm
