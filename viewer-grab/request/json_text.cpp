#include "request/json_text.h"

#include <locale.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>

namespace kelm {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD in UTF-8
constexpr std::string_view kReplacementEscape = "\\uFFFD";
constexpr std::string_view kLargestDouble = "1.7976931348623157e308";
constexpr std::string_view kLowestDouble = "-1.7976931348623157e308";

// Builds the repaired text only once something has to change.
class Repair {
  public:
    explicit Repair(std::string_view text) : text_(text) {}

    void replace(std::size_t begin, std::size_t end, std::string_view with) {
        if (!out_) {
            out_.emplace();
            out_->reserve(text_.size() + 16);
        }
        out_->append(text_.substr(copied_, begin - copied_));
        out_->append(with);
        copied_ = end;
    }

    std::optional<std::string> finish() {
        if (out_) {
            out_->append(text_.substr(copied_));
        }
        return std::move(out_);
    }

  private:
    std::string_view text_;
    std::optional<std::string> out_;
    std::size_t copied_ = 0;
};

bool inRange(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

// The length of the well-formed UTF-8 sequence at `at` (which holds a byte >= 0x80), or, as a
// negative number, the length of its longest ill-formed start (at least 1). Each such start is
// one U+FFFD, as Unicode recommends.
int utf8Sequence(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    int length = 0;
    unsigned char secondLow = 0x80;
    unsigned char secondHigh = 0xBF;
    if (inRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        length = 3;
        secondLow = lead == 0xE0 ? 0xA0 : 0x80;
        secondHigh = lead == 0xED ? 0x9F : 0xBF;
    } else if (inRange(lead, 0xF0, 0xF4)) {
        length = 4;
        secondLow = lead == 0xF0 ? 0x90 : 0x80;
        secondHigh = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (at + i >= text.size()) {
            return -i;
        }
        const auto c = static_cast<unsigned char>(text[at + i]);
        const bool fits = i == 1 ? inRange(c, secondLow, secondHigh) : inRange(c, 0x80, 0xBF);
        if (!fits) {
            return -i;
        }
    }
    return length;
}

// The code unit of a \u escape whose four hex digits start at `at`, or -1.
int escapedUnit(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) {
        return -1;
    }
    int unit = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isNumberCharacter(char c) {
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether a token is a number as JSON writes it: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool isJsonNumber(std::string_view token) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && isDigit(token[i])) {
            ++i;
        }
        return i > start;
    };
    if (i < token.size() && token[i] == '-') {
        ++i;
    }
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (!digits()) {
        return false;
    }
    if (i < token.size() && token[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == token.size();
}

// Whether a number token reads as an infinity, as the JSON reader's own conversion does (it
// reads numbers as the C locale writes them, whatever the process's locale).
bool overflowsDouble(std::string_view token) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string terminated(token);
    return std::isinf(strtod_l(terminated.c_str(), nullptr, cLocale));
}

}  // namespace

PreparedText prepareJsonText(std::string_view line) {
    PreparedText prepared;
    Repair repair(line);
    int depth = 0;
    bool inString = false;
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (inString) {
            if (c == '"') {
                inString = false;
                ++i;
            } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == 'u') {
                const int unit = escapedUnit(line, i + 2);
                if (isHighSurrogate(unit) && i + 7 < line.size() && line[i + 6] == '\\' &&
                    line[i + 7] == 'u' && isLowSurrogate(escapedUnit(line, i + 8))) {
                    i += 12;  // a whole pair
                } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
                    repair.replace(i, i + 6, kReplacementEscape);
                    i += 6;
                } else {
                    i += 2;  // the digits are the reader's to judge
                }
            } else if (c == '\\') {
                i += 2;  // whatever is escaped, it does not end the string
            } else if (static_cast<unsigned char>(c) >= 0x80) {
                const int length = utf8Sequence(line, i);
                if (length < 0) {
                    repair.replace(i, i - length, kReplacementCharacter);
                    i -= length;
                } else {
                    i += length;
                }
            } else {
                ++i;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
            ++i;
        } else if (c == '[' || c == '{') {
            if (++depth > kDeepestNesting) {
                prepared.tooDeep = true;
                return prepared;
            }
            ++i;
        } else if (c == ']' || c == '}') {
            --depth;
            ++i;
        } else if (c == '-' || isDigit(c)) {
            std::size_t end = i + 1;
            bool exponent = false;
            while (end < line.size() && isNumberCharacter(line[end])) {
                exponent = exponent || line[end] == 'e' || line[end] == 'E';
                ++end;
            }
            const std::string_view token = line.substr(i, end - i);
            // Only an exponent or more than 308 digits reach beyond a double.
            if ((exponent || token.size() > 308) && isJsonNumber(token) && overflowsDouble(token)) {
                repair.replace(i, end, c == '-' ? kLowestDouble : kLargestDouble);
            }
            i = end;
        } else {
            ++i;
        }
    }
    prepared.repaired = repair.finish();
    return prepared;
}

}  // namespace kelm
