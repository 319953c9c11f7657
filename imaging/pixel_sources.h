// Readers of the non-Bayer source formats. Each gives, for pixel x of a line,
// its raw components (B, G, R; a mono source gives its sample in all three)
// and the depth D of those components; the writers derive every destination
// field from them by the shifts of one rule:
//   5-bit field  c >> (D - 5)      6-bit field  c >> (D - 6)
//   8-bit byte   c >> (D - 8)      10-bit field c >> (D - 10), not scaled up
//   16-bit word  c << kUp16        mono word    the sample as stored
// Values are not masked before shifting: bits above the nominal depth reach
// the destination as the expressions give them, cut to the destination word.
#pragma once

#include "formats.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qvi {

struct Pixel {
    uint32_t b, g, r;
    uint32_t raw; // the source word itself (30-bit packed colour only)
};

template <int Depth, bool Mono, int Up16 = 0> struct SourceTraits {
    static constexpr int kDepth = Depth;
    static constexpr bool kMono = Mono;
    static constexpr bool kRaw30 = false;
    static constexpr bool kPairs = false; // read in pixel pairs (readPair)
    static uint32_t to5(uint32_t c) { return c >> (Depth - 5); }
    static uint32_t to6(uint32_t c) { return c >> (Depth - 6); }
    static uint32_t to8(uint32_t c) { return c >> (Depth - 8); }
    static uint32_t to10(uint32_t c) { return Depth > 10 ? c >> (Depth > 10 ? Depth - 10 : 0) : c; }
    static uint32_t to16(uint32_t c) { return c << Up16; }
};

inline Pixel grey(uint32_t v) { return {v, v, v, v}; }

// ---- mono sources ----------------------------------------------------------

struct Mono8Source : SourceTraits<8, true> {
    static Pixel read(const uint8_t* line, size_t x) { return grey(line[x]); }
};

// 16-bit words holding a sample of Depth bits (MONO16, MONO10/12/14).
template <int Depth> struct MonoWordSource : SourceTraits<Depth, true> {
    static Pixel read(const uint8_t* line, size_t x) { return grey(load16(line + 2 * x)); }
};

// Two samples in three bytes. MONO12X2 is read as 8-bit greys (the top 8 bits
// of each sample); MONO12B as the full 12-bit samples, most significant first.
// A line of odd width ends in a lone first sample (two bytes).
template <int Depth> struct Packed12Source : SourceTraits<Depth, true> {
    static constexpr bool kPairs = true;
    static uint32_t first(const uint8_t* g) { return Depth == 8 ? g[0] : (uint32_t(g[0]) << 4) | (g[1] >> 4); }
    static uint32_t second(const uint8_t* g)
    {
        return Depth == 8 ? ((g[1] & 0x0Fu) << 4) | (g[2] >> 4) : ((g[1] & 0x0Fu) << 8) | g[2];
    }
    static void readPair(const uint8_t* line, size_t pair, Pixel& a, Pixel& b)
    {
        const uint8_t* g = line + 3 * pair;
        a = grey(first(g)), b = grey(second(g));
    }
    static Pixel read(const uint8_t* line, size_t x) { return grey(first(line + 3 * (x / 2))); }
};
using Mono12x2Source = Packed12Source<8>;
using Mono12bSource = Packed12Source<12>;

// ---- colour sources ----------------------------------------------------------

// Three 16-bit words B, G, R: RGB48 (16-bit components), RGB36 (12-bit).
template <int Depth, int Up16> struct Words48Source : SourceTraits<Depth, false, Up16> {
    static Pixel read(const uint8_t* line, size_t x)
    {
        const uint8_t* p = line + 6 * x;
        return {load16(p), load16(p + 2), load16(p + 4), 0};
    }
};
using Rgb48Source = Words48Source<16, 0>;
using Rgb36Source = Words48Source<12, 4>;

// One 32-bit word: R bits 31..22, G bits 21..12, B bits 9..0.
struct Rgb32Source : SourceTraits<10, false> {
    static constexpr bool kRaw30 = true;
    static Pixel read(const uint8_t* line, size_t x)
    {
        uint32_t v = load32(line + 4 * x);
        return {v & 0x3FFu, (v >> 12) & 0x3FFu, v >> 22, v};
    }
};

// Bytes B, G, R in a pixel of Size bytes (RGB24; BGRX32 read for its B, G, R).
template <int Size> struct BgrBytesSource : SourceTraits<8, false> {
    static Pixel read(const uint8_t* line, size_t x)
    {
        const uint8_t* p = line + Size * x;
        return {p[0], p[1], p[2], 0};
    }
};
using Rgb24Source = BgrBytesSource<3>;
using Bgrx32Source = BgrBytesSource<4>;

// Pairs Y0 U Y1 V; both pixels share U and V.
struct Yuv422Source : SourceTraits<8, false> {
    static constexpr bool kPairs = true;
    static uint32_t clamp(int32_t v) { return static_cast<uint32_t>(std::min(std::max(v, 0), 255)); }
    static void readPair(const uint8_t* line, size_t pair, Pixel& a, Pixel& b)
    {
        const uint8_t* q = line + 4 * pair;
        const int32_t y0 = q[0], u = int32_t(q[1]) - 128, y1 = q[2], v = int32_t(q[3]) - 128;
        // Arithmetic shifts of the signed products (rounding towards minus infinity).
        const int32_t db = (u * 1815) >> 10, dg = (v * 731 + u * 352) >> 10, dr = (v * 1436) >> 10;
        a = {clamp(y0 + db), clamp(y0 - dg), clamp(y0 + dr), 0};
        b = {clamp(y1 + db), clamp(y1 - dg), clamp(y1 + dr), 0};
    }
    static Pixel read(const uint8_t*, size_t) { return {}; } // odd widths are refused
};

} // namespace qvi
