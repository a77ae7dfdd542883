// Base64 with AVX2 after Muła and Lemire, "Faster Base64 Encoding and Decoding using AVX2
// Instructions" (2018): 24 input bytes become 32 characters with two shuffles, two multiplies
// and a small table in a register.
#include "grab/encode/base64_avx2.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

namespace kelm {

namespace {

// Input: the 24 bytes at lane positions 4..15 (low lane) and 0..11 (high lane). Output: one
// 6-bit value per byte, in text order.
__attribute__((target("avx2"))) inline __m256i splitIntoSixBits(__m256i in) {
    in = _mm256_shuffle_epi8(
        in, _mm256_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1, 14, 15, 13, 14, 11,
                            12, 10, 11, 8, 9, 7, 8, 5, 6, 4, 5));
    const __m256i high = _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)),
                                            _mm256_set1_epi32(0x04000040));
    const __m256i low = _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)),
                                           _mm256_set1_epi32(0x01000010));
    return _mm256_or_si256(high, low);
}

// 0..25 -> 'A'.., 26..51 -> 'a'.., 52..61 -> '0'.., 62 -> '+', 63 -> '/': an offset per range,
// picked by a table index computed from the value.
__attribute__((target("avx2"))) inline __m256i toAlphabet(__m256i values) {
    const __m256i offsets =
        _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                         -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    __m256i index = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
    index = _mm256_sub_epi8(index, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
    return _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, index));
}

__attribute__((target("avx2"))) std::size_t encode(const std::uint8_t* in, std::size_t groups,
                                                   char* out) {
    const std::size_t bytes = groups * 3;
    // Every load takes 32 bytes starting 4 before its 24, so the last one needs 4 to spare.
    if (bytes < 32) {
        return 0;
    }
    const std::size_t rounds = (bytes - 4) / 24;
    // The first load cannot start before the buffer: load at 0 and move up by one word.
    __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    block = _mm256_permutevar8x32_epi32(block, _mm256_setr_epi32(0, 0, 1, 2, 3, 4, 5, 6));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), toAlphabet(splitIntoSixBits(block)));
    for (std::size_t r = 1; r < rounds; ++r) {
        block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + r * 24 - 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + r * 32),
                            toAlphabet(splitIntoSixBits(block)));
    }
    return rounds * 8;
}

}  // namespace

std::size_t base64Avx2(const std::uint8_t* in, std::size_t groups, char* out) {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported ? encode(in, groups, out) : 0;
}

}  // namespace kelm

#else

namespace kelm {

std::size_t base64Avx2(const std::uint8_t*, std::size_t, char*) {
    return 0;
}

}  // namespace kelm

#endif
