// Integer 8x8 DCT (see jpeg_dct.h).
#include "jpeg_dct.h"

namespace imk::jpeg {
namespace {

constexpr int32_t kFix0_298 = 2446, kFix0_390 = 3196, kFix0_541 = 4433, kFix0_765 = 6270,
                  kFix0_899 = 7373, kFix1_175 = 9633, kFix1_501 = 12299, kFix1_847 = 15137,
                  kFix1_961 = 16069, kFix2_053 = 16819, kFix2_562 = 20995, kFix3_072 = 25172;

// One 1-D forward pass over eight values v[0], v[step], ...; `shift` is the
// descale of the odd part and of outputs 2 and 6, `even` maps the sums of
// outputs 0 and 4 (level shift and scaling differ between the passes).
template <typename Even>
inline void forwardPass(int32_t* v, int step, int shift, int32_t levelShift, Even even) {
    const int32_t t0 = v[0] + v[7 * step], t7 = v[0] - v[7 * step];
    const int32_t t1 = v[step] + v[6 * step], t6 = v[step] - v[6 * step];
    const int32_t t2 = v[2 * step] + v[5 * step], t5 = v[2 * step] - v[5 * step];
    const int32_t t3 = v[3 * step] + v[4 * step], t4 = v[3 * step] - v[4 * step];
    const int32_t t10 = t0 + t3 - levelShift, t13 = t0 - t3;
    const int32_t t11 = t1 + t2 - levelShift, t12 = t1 - t2;
    v[0] = even(t10 + t11);
    v[4 * step] = even(t10 - t11);
    const int32_t z1 = (t12 + t13) * kFix0_541;
    v[2 * step] = (z1 + t13 * kFix0_765) >> shift;
    v[6 * step] = (z1 - t12 * kFix1_847) >> shift;
    const int32_t z5 = (t4 + t6 + t5 + t7) * kFix1_175;
    const int32_t a = (t4 + t7) * -kFix0_899;
    const int32_t b = (t5 + t6) * -kFix2_562;
    const int32_t c = (t4 + t6) * -kFix1_961 + z5;
    const int32_t d = (t5 + t7) * -kFix0_390 + z5;
    v[7 * step] = (t4 * kFix0_298 + a + c) >> shift;
    v[5 * step] = (t5 * kFix2_053 + b + d) >> shift;
    v[3 * step] = (t6 * kFix3_072 + b + c) >> shift;
    v[1 * step] = (t7 * kFix1_501 + a + d) >> shift;
}

// One 1-D inverse pass: inputs in[0], in[step], ... -> out[0], out[ostep], ...
// each descaled by `shift`.  T is the width of the arithmetic.
template <typename T, typename In, typename Out>
inline void inversePass(const In* in, int step, Out* out, int ostep, int shift) {
    const T d0 = in[0], d1 = in[step], d2 = in[2 * step], d3 = in[3 * step];
    const T d4 = in[4 * step], d5 = in[5 * step], d6 = in[6 * step], d7 = in[7 * step];
    const T z1 = (d2 + d6) * kFix0_541;
    const T e2 = z1 - d6 * kFix1_847, e3 = z1 + d2 * kFix0_765;
    const T e0 = (d0 + d4) * 8192, e1 = (d0 - d4) * 8192;
    const T t10 = e0 + e3, t13 = e0 - e3, t11 = e1 + e2, t12 = e1 - e2;
    const T z5 = (d7 + d3 + d5 + d1) * kFix1_175;
    const T a = (d7 + d1) * -kFix0_899, b = (d5 + d3) * -kFix2_562;
    const T c = (d7 + d3) * -kFix1_961 + z5, e = (d5 + d1) * -kFix0_390 + z5;
    const T o0 = d7 * kFix0_298 + a + c, o1 = d5 * kFix2_053 + b + e;
    const T o2 = d3 * kFix3_072 + b + c, o3 = d1 * kFix1_501 + a + e;
    out[0] = static_cast<Out>((t10 + o3) >> shift);
    out[ostep] = static_cast<Out>((t11 + o2) >> shift);
    out[2 * ostep] = static_cast<Out>((t12 + o1) >> shift);
    out[3 * ostep] = static_cast<Out>((t13 + o0) >> shift);
    out[4 * ostep] = static_cast<Out>((t13 - o0) >> shift);
    out[5 * ostep] = static_cast<Out>((t12 - o1) >> shift);
    out[6 * ostep] = static_cast<Out>((t11 - o2) >> shift);
    out[7 * ostep] = static_cast<Out>((t10 - o3) >> shift);
}

inline uint8_t toSample(int64_t v) {
    if (v < -128) v = -128;
    if (v > 127) v = 127;
    return static_cast<uint8_t>(v + 128);
}

}  // namespace

void forwardDct(const uint8_t samples[64], int32_t coefficients[64]) {
    int32_t* v = coefficients;
    for (int i = 0; i < 64; ++i) v[i] = samples[i];
    for (int row = 0; row < 8; ++row)
        forwardPass(v + 8 * row, 1, 11, 512, [](int32_t s) { return s * 4; });
    for (int col = 0; col < 8; ++col)
        forwardPass(v + col, 8, 18, 0, [](int32_t s) { return s >> 5; });
}

void inverseDct(const int32_t coefficients[64], uint8_t samples[64]) {
    int32_t work[64];
    for (int col = 0; col < 8; ++col) {
        const int32_t* c = coefficients + col;
        if ((c[8] | c[16] | c[24] | c[32] | c[40] | c[48] | c[56]) == 0) {
            const int32_t dc = c[0] * 4;
            for (int row = 0; row < 8; ++row) work[8 * row + col] = dc;
            continue;
        }
        inversePass<int32_t>(c, 8, work + col, 8, 11);
    }
    // The second pass runs in 64 bits: its inputs are only bounded by the
    // first pass, and corrupt data must not overflow.
    for (int row = 0; row < 8; ++row) {
        int64_t out[8];
        inversePass<int64_t>(work + 8 * row, 1, out, 1, 18);
        for (int i = 0; i < 8; ++i) samples[8 * row + i] = toSample(out[i]);
    }
}

}  // namespace imk::jpeg
