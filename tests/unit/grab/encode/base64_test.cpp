/*
 * Checks the base64 encoder against fixed pairs of text and code, and against a slow encoder
 * written out here. The slow one works one bit at a time, so it shares no shortcut with the fast
 * one and can judge inputs that have no published answer.
 */
#include "grab/encode/base64.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelm {
namespace {

std::vector<std::uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(Base64, MatchesTheTestVectorsOfRfc4648) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64(bytesOf(plain)), encoded) << "of \"" << plain << "\"";
    }
}

// Bit by bit, the way RFC 4648 section 4 describes it.
std::string referenceBase64(const std::vector<std::uint8_t>& bytes) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::size_t bits = bytes.size() * 8;
    for (std::size_t start = 0; start < bits; start += 6) {
        int value = 0;
        for (std::size_t bit = start; bit < start + 6; ++bit) {
            // Bits are taken from the high end of each byte, and bits past the end count as zero.
            // For "f" (01100110) the groups are 011001 = 25, "Z", and 100000 = 32, "g".
            const int set = bit < bits ? (bytes[bit / 8] >> (7 - bit % 8)) & 1 : 0;
            value = value << 1 | set;
        }
        text += alphabet[static_cast<std::size_t>(value)];
    }
    while (text.size() % 4 != 0) {
        text += '=';
    }
    return text;
}

TEST(Base64, EncodesEveryByteValueAtEveryPositionOfAGroup) {
    std::vector<std::uint8_t> bytes;
    for (int round = 0; round < 3; ++round) {
        for (int value = 0; value < 256; ++value) {
            // 7 shares no factor with 256, so each round holds each byte value once, in a shuffled
            // order.
            bytes.push_back(static_cast<std::uint8_t>(value * 7 + round));
        }
    }
    // Every length up to a few vector blocks, so that each way the vector part and the byte
    // tail can split is met, then the long ones.
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 100; ++length) {
        lengths.push_back(length);
    }
    // 768 is a multiple of 3, so these three lengths end with no, one and two padding characters.
    lengths.insert(lengths.end(), {bytes.size(), bytes.size() - 1, bytes.size() - 2});
    for (std::size_t length : lengths) {
        const std::vector<std::uint8_t> part(bytes.begin(),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_EQ(base64(part), referenceBase64(part)) << "length " << length;
    }
}

}  // namespace
}  // namespace kelm
