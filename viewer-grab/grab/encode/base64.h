#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace kelm {

// Standard Base64 (RFC 4648 alphabet, '=' padding, no line breaks).
std::string base64(std::span<const std::uint8_t> bytes);

// The length of the Base64 text of `size` bytes.
constexpr std::size_t base64Length(std::size_t size) {
    return (size + 2) / 3 * 4;
}

// Writes the Base64 text of `bytes`, base64Length(bytes.size()) characters, at `out`.
void base64Into(std::span<const std::uint8_t> bytes, char* out);

}  // namespace kelm
