// Integer 8x8 DCT (see jpeg_dct.h).
//
// Each 1-D pass runs over eight lanes at once: the eight values of a lane
// are the 8 elements of one row (or column) and lie 8 entries apart, so the
// loops over lanes are plain element-wise arithmetic the compiler can turn
// into vector code.  Blocks are transposed between passes to keep that
// layout; the arithmetic is the same as one row or column at a time.
#include "jpeg_dct.h"

#include <algorithm>

#include "convert/strip_kernels.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
// Built for the baseline and for AVX2 (eight lanes of 32 bits at once); the
// loader picks the one the processor runs.
#define IMK_DCT_CLONES __attribute__((target_clones("avx2", "default")))
#define IMK_DCT_INLINE __attribute__((always_inline)) inline
#else
#define IMK_DCT_CLONES
#define IMK_DCT_INLINE inline
#endif

namespace imk::jpeg {
namespace {

constexpr int32_t kFix0_298 = 2446, kFix0_390 = 3196, kFix0_541 = 4433, kFix0_765 = 6270, kFix0_899 = 7373,
                  kFix1_175 = 9633, kFix1_501 = 12299, kFix1_847 = 15137, kFix1_961 = 16069, kFix2_053 = 16819,
                  kFix2_562 = 20995, kFix3_072 = 25172;

IMK_DCT_INLINE void transpose(const int32_t* in, int32_t* out)
{
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[8 * c + r] = in[8 * r + c];
}

// Forward pass over eight lanes: v[8 i + lane] is element i of a lane.
// `shift` descales the odd part and outputs 2 and 6; `evenUp` and
// `evenDown` scale outputs 0 and 4 (a multiply and a shift); `levelShift`
// is subtracted from t10 and t11.
IMK_DCT_INLINE void forwardPass(const int32_t* __restrict v, int32_t* __restrict out, int shift, int evenUp,
                                int evenDown, int32_t levelShift)
{
    for (int l = 0; l < 8; ++l) {
        const int32_t t0 = v[l] + v[56 + l], t7 = v[l] - v[56 + l];
        const int32_t t1 = v[8 + l] + v[48 + l], t6 = v[8 + l] - v[48 + l];
        const int32_t t2 = v[16 + l] + v[40 + l], t5 = v[16 + l] - v[40 + l];
        const int32_t t3 = v[24 + l] + v[32 + l], t4 = v[24 + l] - v[32 + l];
        const int32_t t10 = t0 + t3 - levelShift, t13 = t0 - t3;
        const int32_t t11 = t1 + t2 - levelShift, t12 = t1 - t2;
        out[l] = ((t10 + t11) * evenUp) >> evenDown;
        out[32 + l] = ((t10 - t11) * evenUp) >> evenDown;
        const int32_t z1 = (t12 + t13) * kFix0_541;
        out[16 + l] = (z1 + t13 * kFix0_765) >> shift;
        out[48 + l] = (z1 - t12 * kFix1_847) >> shift;
        const int32_t z5 = (t4 + t6 + t5 + t7) * kFix1_175;
        const int32_t a = (t4 + t7) * -kFix0_899;
        const int32_t b = (t5 + t6) * -kFix2_562;
        const int32_t c = (t4 + t6) * -kFix1_961 + z5;
        const int32_t d = (t5 + t7) * -kFix0_390 + z5;
        out[56 + l] = (t4 * kFix0_298 + a + c) >> shift;
        out[40 + l] = (t5 * kFix2_053 + b + d) >> shift;
        out[24 + l] = (t6 * kFix3_072 + b + c) >> shift;
        out[8 + l] = (t7 * kFix1_501 + a + d) >> shift;
    }
}

// Inverse pass over eight lanes in T arithmetic: in[8 i + lane] -> out[8 i + lane].
template <typename T> IMK_DCT_INLINE void inversePass(const int32_t* __restrict in, T* __restrict out, int shift)
{
    for (int l = 0; l < 8; ++l) {
        const T d0 = in[l], d1 = in[8 + l], d2 = in[16 + l], d3 = in[24 + l];
        const T d4 = in[32 + l], d5 = in[40 + l], d6 = in[48 + l], d7 = in[56 + l];
        const T z1 = (d2 + d6) * kFix0_541;
        const T e2 = z1 - d6 * kFix1_847, e3 = z1 + d2 * kFix0_765;
        const T e0 = (d0 + d4) * 8192, e1 = (d0 - d4) * 8192;
        const T t10 = e0 + e3, t13 = e0 - e3, t11 = e1 + e2, t12 = e1 - e2;
        const T z5 = (d7 + d3 + d5 + d1) * kFix1_175;
        const T a = (d7 + d1) * -kFix0_899, b = (d5 + d3) * -kFix2_562;
        const T c = (d7 + d3) * -kFix1_961 + z5, e = (d5 + d1) * -kFix0_390 + z5;
        const T o0 = d7 * kFix0_298 + a + c, o1 = d5 * kFix2_053 + b + e;
        const T o2 = d3 * kFix3_072 + b + c, o3 = d1 * kFix1_501 + a + e;
        out[l] = (t10 + o3) >> shift;
        out[8 + l] = (t11 + o2) >> shift;
        out[16 + l] = (t12 + o1) >> shift;
        out[24 + l] = (t13 + o0) >> shift;
        out[32 + l] = (t13 - o0) >> shift;
        out[40 + l] = (t12 - o1) >> shift;
        out[48 + l] = (t11 - o2) >> shift;
        out[56 + l] = (t10 - o3) >> shift;
    }
}

template <typename T> IMK_DCT_INLINE void toSamples(const T* rowsAsLanes, uint8_t* samples)
{
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const T v = std::clamp<T>(rowsAsLanes[8 * c + r], -128, 127);
            samples[8 * r + c] = static_cast<uint8_t>(v + 128);
        }
}

// Largest value of the first pass for which the second pass stays in 32 bits.
constexpr int32_t kNarrowLimit = 8191;

#if defined(__GNUC__) && defined(__x86_64__)
#define IMK_DCT_AVX2 1
#define IMK_AVX2 __attribute__((target("avx2"), always_inline)) inline
using V = __m256i;

// Rows of an 8x8 block of 32-bit values become its columns.
IMK_AVX2 void transpose8(V* r)
{
    V t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(r[i], r[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(r[i], r[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x20);
        r[i + 4] = _mm256_permute2x128_si256(u[i], u[i + 4], 0x31);
    }
}

IMK_AVX2 V add(V a, V b) { return _mm256_add_epi32(a, b); }
IMK_AVX2 V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
IMK_AVX2 V mul(V a, int32_t k) { return _mm256_mullo_epi32(a, _mm256_set1_epi32(k)); }
IMK_AVX2 V shr(V a, int n) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128(n)); }

// forwardPass on eight vectors: v[i] is element i of the eight lanes.
IMK_AVX2 void forwardPassWide(const V* v, V* out, int shift, int evenUp, int evenDown, int32_t levelShift)
{
    const V level = _mm256_set1_epi32(levelShift);
    const V t0 = add(v[0], v[7]), t7 = sub(v[0], v[7]);
    const V t1 = add(v[1], v[6]), t6 = sub(v[1], v[6]);
    const V t2 = add(v[2], v[5]), t5 = sub(v[2], v[5]);
    const V t3 = add(v[3], v[4]), t4 = sub(v[3], v[4]);
    const V t10 = sub(add(t0, t3), level), t13 = sub(t0, t3);
    const V t11 = sub(add(t1, t2), level), t12 = sub(t1, t2);
    out[0] = shr(mul(add(t10, t11), evenUp), evenDown);
    out[4] = shr(mul(sub(t10, t11), evenUp), evenDown);
    const V z1 = mul(add(t12, t13), kFix0_541);
    out[2] = shr(add(z1, mul(t13, kFix0_765)), shift);
    out[6] = shr(sub(z1, mul(t12, kFix1_847)), shift);
    const V z5 = mul(add(add(t4, t6), add(t5, t7)), kFix1_175);
    const V a = mul(add(t4, t7), -kFix0_899);
    const V b = mul(add(t5, t6), -kFix2_562);
    const V c = add(mul(add(t4, t6), -kFix1_961), z5);
    const V d = add(mul(add(t5, t7), -kFix0_390), z5);
    out[7] = shr(add(add(mul(t4, kFix0_298), a), c), shift);
    out[5] = shr(add(add(mul(t5, kFix2_053), b), d), shift);
    out[3] = shr(add(add(mul(t6, kFix3_072), b), c), shift);
    out[1] = shr(add(add(mul(t7, kFix1_501), a), d), shift);
}

// forwardDct in AVX2 registers: the same passes, the transposes by shuffles.
__attribute__((target("avx2"))) void forwardDctWide(const uint8_t samples[64], int32_t coefficients[64])
{
    V lanes[8], pass[8];
    for (int r = 0; r < 8; ++r)
        lanes[r] = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples + 8 * r)));
    transpose8(lanes); // lanes[c]: column c of every row
    forwardPassWide(lanes, pass, 11, 4, 0, 512);
    transpose8(pass);
    forwardPassWide(pass, lanes, 18, 1, 5, 0);
    for (int u = 0; u < 8; ++u) _mm256_storeu_si256(reinterpret_cast<V*>(coefficients + 8 * u), lanes[u]);
}
// inversePass<int32_t> on eight vectors.
IMK_AVX2 void inversePassWide(const V* d, V* out, int shift)
{
    const V z1 = mul(add(d[2], d[6]), kFix0_541);
    const V e2 = sub(z1, mul(d[6], kFix1_847)), e3 = add(z1, mul(d[2], kFix0_765));
    const V e0 = mul(add(d[0], d[4]), 8192), e1 = mul(sub(d[0], d[4]), 8192);
    const V t10 = add(e0, e3), t13 = sub(e0, e3), t11 = add(e1, e2), t12 = sub(e1, e2);
    const V z5 = mul(add(add(d[7], d[3]), add(d[5], d[1])), kFix1_175);
    const V a = mul(add(d[7], d[1]), -kFix0_899), b = mul(add(d[5], d[3]), -kFix2_562);
    const V c = add(mul(add(d[7], d[3]), -kFix1_961), z5), e = add(mul(add(d[5], d[1]), -kFix0_390), z5);
    const V o0 = add(add(mul(d[7], kFix0_298), a), c), o1 = add(add(mul(d[5], kFix2_053), b), e);
    const V o2 = add(add(mul(d[3], kFix3_072), b), c), o3 = add(add(mul(d[1], kFix1_501), a), e);
    out[0] = shr(add(t10, o3), shift);
    out[1] = shr(add(t11, o2), shift);
    out[2] = shr(add(t12, o1), shift);
    out[3] = shr(add(t13, o0), shift);
    out[4] = shr(sub(t13, o0), shift);
    out[5] = shr(sub(t12, o1), shift);
    out[6] = shr(sub(t11, o2), shift);
    out[7] = shr(sub(t10, o3), shift);
}

// Four rows of samples (lanes 0..7 of each) limited to -128..127, level
// shifted and packed into 32 bytes.
IMK_AVX2 V rowBytes(const V* r)
{
    const V low = _mm256_set1_epi32(-128), high = _mm256_set1_epi32(127), level = _mm256_set1_epi32(128);
    V c[4];
    for (int i = 0; i < 4; ++i) c[i] = add(_mm256_min_epi32(_mm256_max_epi32(r[i], low), high), level);
    const V bytes = _mm256_packus_epi16(_mm256_packs_epi32(c[0], c[1]), _mm256_packs_epi32(c[2], c[3]));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// inverseDct's 32-bit path in AVX2 registers; false (nothing written) when
// the first pass exceeds the narrow limit.
__attribute__((target("avx2"))) bool inverseDctWide(const int32_t coefficients[64], uint8_t samples[64],
                                                    int32_t narrowLimit)
{
    V in[8], rows[8];
    for (int i = 0; i < 8; ++i) in[i] = _mm256_loadu_si256(reinterpret_cast<const V*>(coefficients + 8 * i));
    inversePassWide(in, rows, 11);
    transpose8(rows);
    V peak = _mm256_abs_epi32(rows[0]);
    for (int i = 1; i < 8; ++i) peak = _mm256_max_epu32(peak, _mm256_abs_epi32(rows[i]));
    const V limit = _mm256_set1_epi32(narrowLimit); // compared unsigned, as magnitudes
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(peak, limit), limit)) != -1) return false;
    inversePassWide(rows, in, 18);
    transpose8(in);
    _mm256_storeu_si256(reinterpret_cast<V*>(samples), rowBytes(in));
    _mm256_storeu_si256(reinterpret_cast<V*>(samples + 32), rowBytes(in + 4));
    return true;
}
#undef IMK_AVX2
#endif

} // namespace

IMK_DCT_CLONES void forwardDct(const uint8_t samples[64], int32_t coefficients[64])
{
#if IMK_DCT_AVX2
    if (useWideLoops()) return forwardDctWide(samples, coefficients);
#endif
    // Rows first: lanes are rows, so the samples are transposed.
    int32_t lanes[64], pass[64];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) lanes[8 * c + r] = samples[8 * r + c];
    forwardPass(lanes, pass, 11, 4, 0, 512); // pass[8 u + r]: row r, frequency u
    transpose(pass, lanes);                  // lanes[8 r + u]: columns as lanes
    forwardPass(lanes, coefficients, 18, 1, 5, 0);
}

IMK_DCT_CLONES void inverseDct(const int32_t coefficients[64], uint8_t samples[64])
{
#if IMK_DCT_AVX2
    if (useWideLoops() && inverseDctWide(coefficients, samples, kNarrowLimit)) return;
#endif
    // Columns first: lanes are columns, as the coefficients lie.
    int32_t work[64];
    inversePass<int32_t>(coefficients, work, 11);
    // A column of AC zeros gives d0 x 4 in every row (the same value as the
    // full pass, which has no rounding term to spoil it).
    int32_t rows[64];
    transpose(work, rows); // rows[8 u + r]: row r as a lane
    int32_t peak = 0;
    for (int i = 0; i < 64; ++i) peak = std::max(peak, std::abs(rows[i]));
    if (peak <= kNarrowLimit) {
        int32_t out[64];
        inversePass<int32_t>(rows, out, 18);
        toSamples(out, samples);
    } else {
        // Only corrupt or extreme data gets here: the second pass in 64 bits.
        int64_t out[64];
        inversePass<int64_t>(rows, out, 18);
        toSamples(out, samples);
    }
}

} // namespace imk::jpeg
