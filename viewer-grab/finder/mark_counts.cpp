/*
 * Supplies the coarse scan's counts from mark bytes in which each bit belongs to one colour. One
 * function updates column totals as a band of rows moves down by one, the other writes running
 * sums along a row, so that a stretch [a, b) costs one subtraction. With SSE2 both take 16 cells
 * at a time, and the plain loops finish the rest or, without it, do all the work with the same
 * results.
 */
#include "finder/mark_counts.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kelm {

namespace {

std::int32_t marked(std::uint8_t mark, std::uint8_t bit) {
    return (mark >> bit) & 1;
}

}  // namespace

// Updates `counts` in place, so they must already hold the totals of the band before the move. An
// all-zero `leaving` row only adds, which is how the scan builds its first band.
void slideMarkedRows(std::int32_t* counts, const std::uint8_t* entering,
                     const std::uint8_t* leaving, std::size_t n, std::uint8_t bit) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi8(static_cast<char>(1u << bit));
    const __m128i zero = _mm_setzero_si128();
    // Per byte: -1 where marked, 0 elsewhere.
    const auto marks = [&](const std::uint8_t* p) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return _mm_cmpeq_epi8(_mm_and_si128(v, mask), mask);
    };
    const auto add = [](std::int32_t* out, __m128i delta) {
        auto* o = reinterpret_cast<__m128i*>(out);
        _mm_storeu_si128(o, _mm_add_epi32(_mm_loadu_si128(o), delta));
    };
    for (; i + 16 <= n; i += 16) {
        // Marks are -1, so the subtraction is turned round: a cell marked only in the entering row
        // gives 0 - (-1) = 1, one marked only in the leaving row gives -1, and one marked in both
        // gives 0.
        const __m128i delta = _mm_sub_epi8(marks(leaving + i), marks(entering + i));  // -1..1
        // SSE2 has no sign-extending unpack, so the sign bytes become the upper halves: 0xFF
        // paired with 0xFF widens to 0xFFFF, still -1.
        const __m128i sign = _mm_cmpgt_epi8(zero, delta);
        const __m128i low = _mm_unpacklo_epi8(delta, sign);
        const __m128i high = _mm_unpackhi_epi8(delta, sign);
        const __m128i lowSign = _mm_cmpgt_epi16(zero, low);
        const __m128i highSign = _mm_cmpgt_epi16(zero, high);
        add(counts + i, _mm_unpacklo_epi16(low, lowSign));
        add(counts + i + 4, _mm_unpackhi_epi16(low, lowSign));
        add(counts + i + 8, _mm_unpacklo_epi16(high, highSign));
        add(counts + i + 12, _mm_unpackhi_epi16(high, highSign));
    }
#endif
    for (; i < n; ++i) {
        counts[i] += marked(entering[i], bit) - marked(leaving[i], bit);
    }
}

// `prefix` needs room for n + 1 entries. Marks 1, 0, 1, 1 give 0, 1, 1, 2, 3.
void countMarksAlong(const std::uint8_t* marks, std::size_t n, std::uint8_t bit,
                     std::int32_t* prefix) {
    std::int32_t sum = 0;
    prefix[0] = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i mask = _mm_set1_epi8(static_cast<char>(1u << bit));
    const __m128i one = _mm_set1_epi8(1);
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(marks + i));
        __m128i sums = _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(v, mask), mask), one);
        // Running sums within the 16 bytes (at most 16, so bytes hold them).
        sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 1));
        // Each doubling of the shift doubles the cells a byte covers: 2 after the first step, then
        // 4, 8 and 16.
        sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 2));
        sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 4));
        sums = _mm_add_epi8(sums, _mm_slli_si128(sums, 8));
        const __m128i base = _mm_set1_epi32(sum);
        const __m128i low = _mm_unpacklo_epi8(sums, zero);
        const __m128i high = _mm_unpackhi_epi8(sums, zero);
        auto* out = reinterpret_cast<__m128i*>(prefix + i + 1);
        _mm_storeu_si128(out, _mm_add_epi32(_mm_unpacklo_epi16(low, zero), base));
        _mm_storeu_si128(out + 1, _mm_add_epi32(_mm_unpackhi_epi16(low, zero), base));
        _mm_storeu_si128(out + 2, _mm_add_epi32(_mm_unpacklo_epi16(high, zero), base));
        _mm_storeu_si128(out + 3, _mm_add_epi32(_mm_unpackhi_epi16(high, zero), base));
        // Word 7 holds bytes 14 and 15; the shift keeps byte 15, the total of this block, which
        // the next block starts from.
        sum += _mm_extract_epi16(sums, 7) >> 8;
    }
#endif
    for (; i < n; ++i) {
        sum += marked(marks[i], bit);
        prefix[i + 1] = sum;
    }
}

}  // namespace kelm
