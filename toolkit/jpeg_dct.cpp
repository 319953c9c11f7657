// Integer 8x8 DCT (see jpeg_dct.h).
//
// Each 1-D pass runs over eight lanes at once: the eight values of a lane
// are the 8 elements of one row (or column) and lie 8 entries apart, so the
// loops over lanes are plain element-wise arithmetic the compiler can turn
// into vector code.  Blocks are transposed between passes to keep that
// layout; the arithmetic is the same as one row or column at a time.
#include "jpeg_dct.h"

#include <algorithm>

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

constexpr int32_t kFix0_298 = 2446, kFix0_390 = 3196, kFix0_541 = 4433, kFix0_765 = 6270,
                  kFix0_899 = 7373, kFix1_175 = 9633, kFix1_501 = 12299, kFix1_847 = 15137,
                  kFix1_961 = 16069, kFix2_053 = 16819, kFix2_562 = 20995, kFix3_072 = 25172;

IMK_DCT_INLINE void transpose(const int32_t* in, int32_t* out) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) out[8 * c + r] = in[8 * r + c];
}

// Forward pass over eight lanes: v[8 i + lane] is element i of a lane.
// `shift` descales the odd part and outputs 2 and 6; `evenUp` and
// `evenDown` scale outputs 0 and 4 (a multiply and a shift); `levelShift`
// is subtracted from t10 and t11.
IMK_DCT_INLINE void forwardPass(const int32_t* __restrict v, int32_t* __restrict out, int shift, int evenUp, int evenDown, int32_t levelShift) {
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
template <typename T>
IMK_DCT_INLINE void inversePass(const int32_t* __restrict in, T* __restrict out, int shift) {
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

template <typename T>
IMK_DCT_INLINE void toSamples(const T* rowsAsLanes, uint8_t* samples) {
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            const T v = std::clamp<T>(rowsAsLanes[8 * c + r], -128, 127);
            samples[8 * r + c] = static_cast<uint8_t>(v + 128);
        }
}

// Largest value of the first pass for which the second pass stays in 32 bits.
constexpr int32_t kNarrowLimit = 8191;

}  // namespace

IMK_DCT_CLONES void forwardDct(const uint8_t samples[64], int32_t coefficients[64]) {
    // Rows first: lanes are rows, so the samples are transposed.
    int32_t lanes[64], pass[64];
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) lanes[8 * c + r] = samples[8 * r + c];
    forwardPass(lanes, pass, 11, 4, 0, 512);  // pass[8 u + r]: row r, frequency u
    transpose(pass, lanes);                    // lanes[8 r + u]: columns as lanes
    forwardPass(lanes, coefficients, 18, 1, 5, 0);
}

IMK_DCT_CLONES void inverseDct(const int32_t coefficients[64], uint8_t samples[64]) {
    // Columns first: lanes are columns, as the coefficients lie.
    int32_t work[64];
    inversePass<int32_t>(coefficients, work, 11);
    // A column of AC zeros gives d0 x 4 in every row (the same value as the
    // full pass, which has no rounding term to spoil it).
    int32_t rows[64];
    transpose(work, rows);  // rows[8 u + r]: row r as a lane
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

}  // namespace imk::jpeg
