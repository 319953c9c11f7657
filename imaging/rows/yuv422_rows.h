// YUV 4:2:2 lines (Y0 U Y1 V pairs) to bytes B, G, R of 3- or 4-byte pixels,
// sixteen pixels a step with SSSE3, thirty-two with AVX2, giving exactly the
// results of the integer arithmetic:
//   B = Y + ((1815 U') >> 10)    R = Y + ((1436 V') >> 10)    (U' = U - 128 ...)
//   G = Y - ((731 V' + 352 U') >> 10)          (Green::SubtractFloor), or
//   G = Y + ((-731 V' - 352 U') >> 10)         (Green::AddFloorOfNegated),
// each limited to 0..255, shifts rounding towards minus infinity.
// B and R come from the high half of (U' << 6) * 1815 (exact: the product
// over 2^16 is the product over 2^10), G from a 32-bit multiply-add.
// The fourth byte of a 4-byte pixel is left as it was.
// Header only, in the small internal library qvlrows that the conversion
// library and the toolkit both link; each has its own dispatch
// (convertLeading below). x86-64 only; elsewhere nothing is
// vectorised and the callers' scalar loops do all the work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define QVL_YUV422_VECTORS 1
#endif

namespace yuv422 {

enum class Green { SubtractFloor, AddFloorOfNegated };

// A destination pixel: its size and the offsets of B, G and R in it.
template <int Bytes, int PosB, int PosG, int PosR> struct Layout {
    static constexpr int kBytes = Bytes, kB = PosB, kG = PosG, kR = PosR;
};

// Which vector code the processor runs (chosen by the caller).
enum class Level { Scalar, Ssse3, Avx2 };

#if QVL_YUV422_VECTORS

// Byte shuffles placing 16 pixels' B, G and R planes into the Bytes
// 16-byte vectors of their interleaved pixels; keep[o] marks the bytes
// of vector o no plane writes.
template <class L> struct Shuffles {
    using Vec = std::array<int8_t, 16>;
    std::array<std::array<Vec, 3>, L::kBytes> plane{};
    std::array<Vec, L::kBytes> keep{};
    constexpr Shuffles()
    {
        const int pos[3] = {L::kB, L::kG, L::kR};
        for (int o = 0; o < L::kBytes; ++o)
            for (int k = 0; k < 16; ++k) {
                const int at = 16 * o + k, pixel = at / L::kBytes, offset = at % L::kBytes;
                bool written = false;
                for (int p = 0; p < 3; ++p) {
                    plane[o][p][k] = offset == pos[p] ? int8_t(pixel) : int8_t(-128);
                    written = written || offset == pos[p];
                }
                keep[o][k] = written ? 0 : -1;
            }
    }
};
template <class L> inline constexpr Shuffles<L> kShuffles{};

// A 32-bit lane holding two 16-bit lanes, low first.
constexpr int32_t lanes16(int low, int high) { return int32_t(uint32_t(uint16_t(high)) << 16 | uint16_t(low)); }
constexpr int greenSign(Green g) { return g == Green::SubtractFloor ? 1 : -1; }

#define QVL_YUV_SSSE3 __attribute__((target("ssse3"), always_inline)) inline
#define QVL_YUV_AVX2 __attribute__((target("avx2"), always_inline)) inline

// ---- 128-bit ----------------------------------------------------------------

// B, G, R as 16-bit lanes of the 8 pixels of 16 source bytes.
template <Green Gr> QVL_YUV_SSSE3 void colours8(__m128i s, __m128i& b, __m128i& g, __m128i& r)
{
    const __m128i y = _mm_and_si128(s, _mm_set1_epi16(0xFF));
    const __m128i uv = _mm_sub_epi16(_mm_srli_epi16(s, 8), _mm_set1_epi16(128)); // U', V' of each pair
    const __m128i br = _mm_mulhi_epi16(_mm_slli_epi16(uv, 6), _mm_set1_epi32(lanes16(1815, 1436)));
    constexpr int sign = greenSign(Gr);
    const __m128i gg = _mm_srai_epi32(_mm_madd_epi16(uv, _mm_set1_epi32(lanes16(sign * 352, sign * 731))), 10);
    const __m128i db = _mm_shufflehi_epi16(_mm_shufflelo_epi16(br, 0xA0), 0xA0); // lanes 0,0,2,2
    const __m128i dr = _mm_shufflehi_epi16(_mm_shufflelo_epi16(br, 0xF5), 0xF5); // lanes 1,1,3,3
    const __m128i dg = _mm_shufflehi_epi16(_mm_shufflelo_epi16(gg, 0xA0), 0xA0);
    b = _mm_add_epi16(y, db);
    r = _mm_add_epi16(y, dr);
    g = Gr == Green::SubtractFloor ? _mm_sub_epi16(y, dg) : _mm_add_epi16(y, dg);
}

QVL_YUV_SSSE3 __m128i load128(const int8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Stores v as vector o of 16 pixels at d, keeping the bytes no plane writes.
template <class L> QVL_YUV_SSSE3 void put16(uint8_t* d, int o, __m128i v)
{
    auto* at = reinterpret_cast<__m128i*>(d + 16 * o);
    if constexpr (L::kBytes == 4)
        v = _mm_or_si128(v, _mm_and_si128(_mm_loadu_si128(at), load128(kShuffles<L>.keep[o].data())));
    _mm_storeu_si128(at, v);
}

// Interleaves the planes of 16 pixels into their vector o and stores it.
template <class L> QVL_YUV_SSSE3 void store128(uint8_t* d, int o, __m128i b, __m128i g, __m128i r)
{
    const auto& m = kShuffles<L>.plane[o];
    put16<L>(
        d, o,
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, load128(m[0].data())), _mm_shuffle_epi8(g, load128(m[1].data()))),
                     _mm_shuffle_epi8(r, load128(m[2].data()))));
}

// Interleaves whole groups of 16 pixels of separate B, G and R planes into
// L's pixels; returns the pixels done (Bayer lines use it too).
template <class L>
__attribute__((target("ssse3"))) inline size_t interleavePlanes(const uint8_t* b, const uint8_t* g, const uint8_t* r,
                                                                uint8_t* d, size_t pixels)
{
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16, d += 16 * L::kBytes) {
        const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i vg = _mm_loadu_si128(reinterpret_cast<const __m128i*>(g + i));
        const __m128i vr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
        for (int o = 0; o < L::kBytes; ++o) store128<L>(d, o, vb, vg, vr);
    }
    return i;
}

// Converts whole steps of 8 pairs; returns the pairs done.
template <class L, Green Gr>
__attribute__((target("ssse3"))) inline size_t rowSsse3(const uint8_t* s, uint8_t* d, size_t pairs)
{
    size_t i = 0;
    for (; i + 8 <= pairs; i += 8, s += 32, d += 16 * L::kBytes) {
        __m128i b0, g0, r0, b1, g1, r1;
        colours8<Gr>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), b0, g0, r0);
        colours8<Gr>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), b1, g1, r1);
        const __m128i b = _mm_packus_epi16(b0, b1), g = _mm_packus_epi16(g0, g1), r = _mm_packus_epi16(r0, r1);
        for (int o = 0; o < L::kBytes; ++o) store128<L>(d, o, b, g, r);
    }
    return i;
}

// ---- 256-bit ----------------------------------------------------------------

template <Green Gr> QVL_YUV_AVX2 void colours16(__m256i s, __m256i& b, __m256i& g, __m256i& r)
{
    const __m256i y = _mm256_and_si256(s, _mm256_set1_epi16(0xFF));
    const __m256i uv = _mm256_sub_epi16(_mm256_srli_epi16(s, 8), _mm256_set1_epi16(128));
    const __m256i br = _mm256_mulhi_epi16(_mm256_slli_epi16(uv, 6), _mm256_set1_epi32(lanes16(1815, 1436)));
    constexpr int sign = greenSign(Gr);
    const __m256i gg = _mm256_srai_epi32(_mm256_madd_epi16(uv, _mm256_set1_epi32(lanes16(sign * 352, sign * 731))), 10);
    const __m256i db = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(br, 0xA0), 0xA0);
    const __m256i dr = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(br, 0xF5), 0xF5);
    const __m256i dg = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(gg, 0xA0), 0xA0);
    b = _mm256_add_epi16(y, db);
    r = _mm256_add_epi16(y, dr);
    g = Gr == Green::SubtractFloor ? _mm256_sub_epi16(y, dg) : _mm256_add_epi16(y, dg);
}

QVL_YUV_AVX2 __m256i twoLanes(const uint8_t* low, const uint8_t* high)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
}

QVL_YUV_AVX2 __m256i broadcast(const int8_t* p)
{
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Interleaves the planes (each lane 16 pixels) and stores the low lanes'
// pixels, then the high lanes'.
template <class L> QVL_YUV_AVX2 void store256(uint8_t* d, __m256i b, __m256i g, __m256i r)
{
    for (int o = 0; o < L::kBytes; ++o) {
        const auto& m = kShuffles<L>.plane[o];
        __m256i v = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, broadcast(m[0].data())),
                                                    _mm256_shuffle_epi8(g, broadcast(m[1].data()))),
                                    _mm256_shuffle_epi8(r, broadcast(m[2].data())));
        put16<L>(d, o, _mm256_castsi256_si128(v));
        put16<L>(d + 16 * L::kBytes, o, _mm256_extracti128_si256(v, 1));
    }
}

// interleavePlanes 32 pixels a step (a plane's 32 bytes are two lanes of 16).
template <class L>
__attribute__((target("avx2"))) inline size_t interleavePlanesAvx2(const uint8_t* b, const uint8_t* g, const uint8_t* r,
                                                                   uint8_t* d, size_t pixels)
{
    size_t i = 0;
    for (; i + 32 <= pixels; i += 32, d += 32 * L::kBytes)
        store256<L>(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(g + i)),
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i)));
    return i;
}

// Converts whole steps of 16 pairs; returns the pairs done.
template <class L, Green Gr>
__attribute__((target("avx2"))) inline size_t rowAvx2(const uint8_t* s, uint8_t* d, size_t pairs)
{
    size_t i = 0;
    for (; i + 16 <= pairs; i += 16, s += 64, d += 32 * L::kBytes) {
        // Lane 0 gets pairs 0-3 and 4-7, lane 1 pairs 8-11 and 12-15, so that
        // packing keeps each lane's 16 pixels in order.
        __m256i b0, g0, r0, b1, g1, r1;
        colours16<Gr>(twoLanes(s, s + 32), b0, g0, r0);
        colours16<Gr>(twoLanes(s + 16, s + 48), b1, g1, r1);
        store256<L>(d, _mm256_packus_epi16(b0, b1), _mm256_packus_epi16(g0, g1), _mm256_packus_epi16(r0, r1));
    }
    return i;
}

#undef QVL_YUV_SSSE3
#undef QVL_YUV_AVX2

// The processor's best level, or Scalar when `forceScalar`.
inline Level levelOf(bool forceScalar)
{
    if (forceScalar) return Level::Scalar;
    if (__builtin_cpu_supports("avx2")) return Level::Avx2;
    if (__builtin_cpu_supports("ssse3")) return Level::Ssse3;
    return Level::Scalar;
}

// Converts the leading pairs of a line at `level`; returns how many it did
// (the caller converts the rest).
template <class L, Green Gr> inline size_t convertLeading(const uint8_t* s, uint8_t* d, size_t pairs, Level level)
{
    size_t done = 0;
    if (level == Level::Avx2) done = rowAvx2<L, Gr>(s, d, pairs);
    if (level != Level::Scalar) done += rowSsse3<L, Gr>(s + 4 * done, d + 2 * L::kBytes * done, pairs - done);
    return done;
}

#else

inline Level levelOf(bool) { return Level::Scalar; }

template <class L> inline size_t interleavePlanes(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, size_t)
{
    return 0;
}
template <class L> inline size_t interleavePlanesAvx2(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, size_t)
{
    return 0;
}

template <class L, Green Gr> inline size_t convertLeading(const uint8_t*, uint8_t*, size_t, Level) { return 0; }

#endif

} // namespace yuv422
