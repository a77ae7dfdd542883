#pragma once

#include <charconv>
#include <string>
#include <system_error>

namespace kelm {

// A number as the shortest decimal that reads back as the same value, never in exponent form
// and always with a fractional part: 2 gives "2.0", 1.5 gives "1.5", 12.25 gives "12.25".
inline std::string decimalText(double value) {
    // Fixed notation never needs more than 309 digits before the point plus sign and fraction.
    char text[400];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    std::string result(text, error == std::errc{} ? end : text);
    if (result.find_first_not_of("-0123456789") == std::string::npos) {
        result += ".0";
    }
    return result;
}

}  // namespace kelm
