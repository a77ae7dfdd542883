/*
 * Encodes bytes as padded Base64 in three stages that share one pair of advancing pointers: the
 * vector code takes as many whole three-byte groups as it can, a table loop takes the other whole
 * groups, and a switch writes the last one or two bytes with their padding.
 */
#include "grab/encode/base64.h"

#include <array>
#include <cstring>

#include "grab/encode/base64_avx2.h"

namespace kelm {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value: one lookup and one store per half of a group
// of three bytes.
constexpr std::array<std::array<char, 2>, 4096> kPairs = [] {
    std::array<std::array<char, 2>, 4096> pairs{};
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        pairs[i] = {kAlphabet[i >> 6], kAlphabet[i & 63]};
    }
    return pairs;
}();

}  // namespace

std::string base64(std::span<const std::uint8_t> bytes) {
    std::string text(base64Length(bytes.size()), '=');
    base64Into(bytes, text.data());
    return text;
}

void base64Into(std::span<const std::uint8_t> bytes, char* out) {
    const std::size_t groups = bytes.size() / 3;
    const std::uint8_t* in = bytes.data();

    // The count may be anything from 0 to `groups`; the loop below carries on from there.
    const std::size_t vectored = base64Avx2(in, groups, out);
    in += vectored * 3;
    out += vectored * 4;
    for (std::size_t g = vectored; g < groups; ++g, in += 3, out += 4) {
        // "Man" gives 0x4D616E: the upper half 0x4D6 looks up "TW" and the lower half 0x16E looks
        // up "Fu".
        const std::uint32_t bits = std::uint32_t{in[0]} << 16 | std::uint32_t{in[1]} << 8 | in[2];
        std::memcpy(out, kPairs[bits >> 12].data(), 2);
        std::memcpy(out + 2, kPairs[bits & 0xFFF].data(), 2);
    }
    // Missing low bits are filled with zeros: "M" becomes "TQ==" and "Ma" becomes "TWE=". Empty
    // input writes nothing.
    switch (bytes.size() % 3) {
        case 1:
            out[0] = kAlphabet[in[0] >> 2];
            out[1] = kAlphabet[(in[0] & 3) << 4];
            out[2] = '=';
            out[3] = '=';
            break;
        case 2:
            out[0] = kAlphabet[in[0] >> 2];
            out[1] = kAlphabet[(in[0] & 3) << 4 | in[1] >> 4];
            out[2] = kAlphabet[(in[1] & 15) << 2];
            out[3] = '=';
            break;
        default:
            break;
    }
}

}  // namespace kelm
