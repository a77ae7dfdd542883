/*
 * Converts rows of BGRA pixels to sRGB for profiles described by colorants and tone curves. The
 * factory at the end reads the profile once, folds its colorants and the inverse of sRGB's into
 * one matrix, and samples the curves into tables. Each row is then a lookup to linear light, a
 * matrix product and a lookup back to bytes. With AVX2 a vector loop takes whole groups of eight
 * pixels and the scalar loop finishes the row, so their arithmetic must change together.
 */
#include "grab/encode/matrix_shaper_conversion.h"

#include <algorithm>
#include <array>
#include <cmath>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KELM_X86_64 1
#include <immintrin.h>
#else
#define KELM_X86_64 0
#endif

#include "platform/colour/srgb_transform.h"

namespace kelm {

namespace {

using Matrix = std::array<std::array<double, 3>, 3>;

// Columns: the XYZ of the red, green and blue colorants, adapted to the D50 of the PCS.
bool colorants(cmsHPROFILE profile, Matrix& m) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                     cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
        // A missing tag leaves m partly filled, so it is usable only on true. The values stay
        // owned by the profile and are not freed here.
        if (xyz == nullptr) {
            return false;
        }
        m[0][c] = xyz->X;
        m[1][c] = xyz->Y;
        m[2][c] = xyz->Z;
    }
    return true;
}

// Divides the adjugate by the determinant. The cyclic indices supply the alternating signs:
// inverse[0][1] is (m[2][1] * m[0][2] - m[2][2] * m[0][1]) / det, already negated. On false,
// inverse is untouched.
bool invert(const Matrix& m, Matrix& inverse) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::fabs(det) < 1e-9) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            const int a = (j + 1) % 3, b = (j + 2) % 3, c = (i + 1) % 3, d = (i + 2) % 3;
            inverse[i][j] = (m[a][c] * m[b][d] - m[a][d] * m[b][c]) / det;
        }
    }
    return true;
}

// Output values are looked up at this many steps of linear light, fine enough that even next
// to black (where sRGB is steepest) one step is a fifth of an 8-bit level.
constexpr int kSteps = 16384;

struct Tables {
    float linear[3][256];  // red, green, blue
    float matrix[3][3];
    // Three spare bytes: the vector form reads four bytes at a time for each value.
    std::uint8_t encode[kSteps + 3] = {};
};

// Clamping bounds the index: 1.2 becomes 1, then 16383.5, cut to 16383, the last step. The added
// half turns the cut into rounding, so 0.5 reads step 8192.
inline std::uint8_t encode(const Tables& t, float linear) {
    // min and max rather than branches: colours outside sRGB are common in wide spaces.
    const float clamped = std::min(std::max(linear, 0.0f), 1.0f);
    return t.encode[static_cast<int>(clamped * (kSteps - 1) + 0.5f)];
}

void convertPortable(const Tables& t, const std::uint8_t* from, std::uint8_t* to,
                     std::int64_t width) {
    for (std::int64_t x = 0; x < width; ++x, from += 4, to += 4) {
        // Pixels are blue, green, red; the tables and the matrix are red, green, blue.
        const float r = t.linear[0][from[2]];
        const float g = t.linear[1][from[1]];
        const float b = t.linear[2][from[0]];
        const auto& m = t.matrix;
        const std::uint8_t outR = encode(t, m[0][0] * r + m[0][1] * g + m[0][2] * b);
        const std::uint8_t outG = encode(t, m[1][0] * r + m[1][1] * g + m[1][2] * b);
        const std::uint8_t outB = encode(t, m[2][0] * r + m[2][1] * g + m[2][2] * b);
        to[0] = outB;
        to[1] = outG;
        to[2] = outR;
    }
}

#if KELM_X86_64
// The portable arithmetic in the same order (so the same results), eight pixels at a time,
// the table lookups done by gathers.
__attribute__((target("avx2"))) inline __m256i encode8(const Tables& t, __m256 linear) {
    const __m256 clamped =
        _mm256_min_ps(_mm256_max_ps(linear, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
    const __m256i step = _mm256_cvttps_epi32(
        _mm256_add_ps(_mm256_mul_ps(clamped, _mm256_set1_ps(kSteps - 1)), _mm256_set1_ps(0.5f)));
    // Scale 1 makes the step a byte offset, so each lane loads its entry and the three bytes after
    // it; the mask keeps the entry, the lowest byte. Step 16383 reads up to byte 16386, the last
    // spare one.
    const __m256i looked = _mm256_i32gather_epi32(reinterpret_cast<const int*>(t.encode), step, 1);
    return _mm256_and_si256(looked, _mm256_set1_epi32(0xFF));
}

__attribute__((target("avx2"))) inline __m256 row8(const Tables& t, int c, __m256 r, __m256 g,
                                                   __m256 b) {
    // Summed left to right with separate multiplies and adds, as convertPortable does. Regrouping
    // or a fused multiply-add would round differently and could change a colour where the two
    // loops meet.
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(t.matrix[c][0]), r),
                                       _mm256_mul_ps(_mm256_set1_ps(t.matrix[c][1]), g)),
                         _mm256_mul_ps(_mm256_set1_ps(t.matrix[c][2]), b));
}

// Returns how many pixels it converted: all whole groups of eight.
__attribute__((target("avx2"))) std::int64_t convertAVX2(const Tables& t, const std::uint8_t* from,
                                                         std::uint8_t* to, std::int64_t width) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    std::int64_t x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + x * 4));
        const __m256 b = _mm256_i32gather_ps(t.linear[2], _mm256_and_si256(pixels, byte), 4);
        const __m256 g = _mm256_i32gather_ps(
            t.linear[1], _mm256_and_si256(_mm256_srli_epi32(pixels, 8), byte), 4);
        const __m256 r = _mm256_i32gather_ps(
            t.linear[0], _mm256_and_si256(_mm256_srli_epi32(pixels, 16), byte), 4);
        const __m256i out =
            _mm256_or_si256(_mm256_or_si256(encode8(t, row8(t, 2, r, g, b)),
                                            _mm256_slli_epi32(encode8(t, row8(t, 1, r, g, b)), 8)),
                            _mm256_slli_epi32(encode8(t, row8(t, 0, r, g, b)), 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + x * 4), out);
    }
    return x;
}

// Must be true before the AVX2 form of convertAVX2 is called: its target attribute compiles in
// instructions that the build's baseline, and the processor, may lack.
bool hasAVX2() {
    return __builtin_cpu_supports("avx2");
}
#else
std::int64_t convertAVX2(const Tables&, const std::uint8_t*, std::uint8_t*, std::int64_t) {
    return 0;
}
bool hasAVX2() {
    return false;
}
#endif

class MatrixShaperConversion final : public CropToSrgb {
  public:
    // Samples the curves here and keeps no pointer to them, so they need to live only until this
    // returns.
    MatrixShaperConversion(const std::array<const cmsToneCurve*, 3>& in, const Matrix& matrix,
                           const cmsToneCurve* out) {
        for (int c = 0; c < 3; ++c) {
            for (int v = 0; v < 256; ++v) {
                tables_.linear[c][v] = cmsEvalToneCurveFloat(in[c], static_cast<float>(v) / 255.0f);
            }
            for (int k = 0; k < 3; ++k) {
                tables_.matrix[c][k] = static_cast<float>(matrix[c][k]);
            }
        }
        // Entry i stands for i / 16383, the same spacing encode() indexes by, so the two must
        // change together. Clamping before rounding keeps the byte from wrapping if the curve
        // strays outside 0 to 1.
        for (int i = 0; i < kSteps; ++i) {
            const float encoded =
                cmsEvalToneCurveFloat(out, static_cast<float>(i) / static_cast<float>(kSteps - 1));
            tables_.encode[i] =
                static_cast<std::uint8_t>(std::lround(std::clamp(encoded, 0.0f, 1.0f) * 255.0f));
        }
    }

  private:
    void convertRow(const std::uint8_t* from, std::uint8_t* to, std::int64_t width) const override {
        static const bool vector = hasAVX2();
        // For 21 pixels the vector loop reports 16, and the portable one does the other 5 from
        // byte 64.
        const std::int64_t done = vector ? convertAVX2(tables_, from, to, width) : 0;
        convertPortable(tables_, from + done * 4, to + done * 4, width - done);
    }

    Tables tables_;
};

struct CurveFree {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};

}  // namespace

std::shared_ptr<const CropToSrgb> makeMatrixShaperConversion(const platform::IccProfile& source) {
    // A profile can carry both colorants and a lookup table. Where Little CMS would use the table
    // for this intent, the matrix could give different colours.
    if (!cmsIsMatrixShaper(source.get()) ||
        cmsIsCLUT(source.get(), platform::renderingIntent(platform::SrgbSource::screen),
                  LCMS_USED_AS_INPUT)) {
        return nullptr;
    }
    const platform::IccProfile sRGB = platform::IccProfile::sRGB();
    Matrix toXYZ{}, sRGBToXYZ{}, fromXYZ{};
    if (!sRGB || !colorants(source.get(), toXYZ) || !colorants(sRGB.get(), sRGBToXYZ) ||
        !invert(sRGBToXYZ, fromXYZ)) {
        return nullptr;
    }
    std::array<const cmsToneCurve*, 3> in{};
    const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        in[c] = static_cast<const cmsToneCurve*>(cmsReadTag(source.get(), trcs[c]));
        if (in[c] == nullptr) {
            return nullptr;
        }
    }
    // The three sRGB channels share one curve, so red's serves for all and one encode table is
    // enough.
    const auto* sRGBCurve =
        static_cast<const cmsToneCurve*>(cmsReadTag(sRGB.get(), cmsSigRedTRCTag));
    if (sRGBCurve == nullptr) {
        return nullptr;
    }
    // Unlike the curves read from tags, the reversed one is a new allocation that must be freed.
    const std::unique_ptr<cmsToneCurve, CurveFree> out(cmsReverseToneCurve(sRGBCurve));
    if (!out) {
        return nullptr;
    }

    // Source light goes to XYZ first and then to linear sRGB, so fromXYZ stands on the left. Both
    // colorant sets are relative to D50, so no white point step comes between them.
    Matrix combined{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                combined[i][j] += fromXYZ[i][k] * toXYZ[k][j];
            }
        }
    }
    return std::make_shared<const MatrixShaperConversion>(in, combined, out.get());
}

}  // namespace kelm
