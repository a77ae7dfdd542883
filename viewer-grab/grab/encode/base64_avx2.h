#pragma once

#include <cstddef>
#include <cstdint>

namespace kelm {

// Encodes as many of the first `groups` three-byte groups at `in` as the vector code can (32
// characters per step) to `out`, and returns how many it encoded; 0 without AVX2. It reads
// no byte past in + 3 * groups.
std::size_t base64Avx2(const std::uint8_t* in, std::size_t groups, char* out);

}  // namespace kelm
