#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelm {

// Values nested deeper than this are refused before parsing: every later step (copying the
// "id" into the reply, writing it out) walks them recursively.
inline constexpr int kDeepestNesting = 512;

// A line of JSON text made ready for the JSON reader, which refuses some texts that hold a JSON
// object all the same. Inside strings, bytes that are not UTF-8 and \u escapes of unpaired
// surrogates become U+FFFD; numbers beyond the range of a double become the largest double of
// their sign. Everything else is left as it is, so text that is no JSON stays no JSON.
struct PreparedText {
    bool tooDeep = false;  // brackets nest deeper than kDeepestNesting: not read at all
    // The text to read instead of the line; nothing when the line can be read as it is.
    std::optional<std::string> repaired;
};

PreparedText prepareJsonText(std::string_view line);

}  // namespace kelm
