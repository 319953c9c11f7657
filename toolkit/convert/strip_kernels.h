// Pixel formats as small types and the one loop that runs a per-pixel rule
// over a strip. A converter's kernel is `runLines<Rule>`, chosen once per
// strip; the rules are inline so that the loops compile to plain code.
#pragma once

#include "convert_frame.h"
#include "pixel_math.h"

namespace imk {

#if defined(__GNUC__)
#define IMK_RESTRICT __restrict
#else
#define IMK_RESTRICT
#endif

// x86 builds also compile every strip loop for AVX2 and choose per strip;
// IMK_FORCE_SCALAR in the environment keeps the baseline loops (tests run
// both).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define IMK_WIDE_LOOPS 1
#endif

// True when the AVX2 loops are to be used (decided once per process).
bool useWideLoops();

// One line of `Rule`: width / Rule::kPixels steps of Rule::kSrcStep source
// bytes and Rule::kDstStep destination bytes. Source and destination never
// overlap, which lets the compiler vectorise the rules.
// A rule may instead bring its own `line` (the YUV 4:2:2 vector lines do).
template <class Rule>
[[gnu::always_inline]] inline void lineOf(const uint8_t* IMK_RESTRICT s, uint8_t* IMK_RESTRICT d, size_t steps,
                                          const StripJob& job)
{
    if constexpr (requires { Rule::line(s, d, steps, job); }) {
        Rule::line(s, d, steps, job);
    } else {
        for (size_t i = 0; i < steps; ++i) Rule::apply(s + i * Rule::kSrcStep, d + i * Rule::kDstStep, job);
    }
}

template <class Rule>
void runLine(const uint8_t* IMK_RESTRICT s, uint8_t* IMK_RESTRICT d, size_t steps, const StripJob& job)
{
    lineOf<Rule>(s, d, steps, job);
}

#if IMK_WIDE_LOOPS
template <class Rule>
__attribute__((target("avx2"))) void runLineWide(const uint8_t* IMK_RESTRICT s, uint8_t* IMK_RESTRICT d, size_t steps,
                                                 const StripJob& job)
{
    lineOf<Rule>(s, d, steps, job);
}
#endif

// Runs `Rule` over the strip's lines, each advancing by its own stride
// (padding never written). The loop variant is chosen once per strip.
template <class Rule> void runLines(const StripJob& job)
{
    auto line = &runLine<Rule>;
#if IMK_WIDE_LOOPS
    if (useWideLoops()) line = &runLineWide<Rule>;
#endif
    const size_t steps = job.width / Rule::kPixels;
    for (uint32_t n = 0; n < job.lines; ++n)
        line(job.src + size_t(n) * job.srcStride, job.dst + size_t(n) * job.dstStride, steps, job);
}

// --- Sources decoded to R, G, B ---------------------------------------------

template <int Bytes, int R, int G, int B> struct Packed { // 24- and 32-bit formats: byte positions of R, G, B
    static constexpr uint32_t kBytes = Bytes;
    static constexpr int kR = R, kG = G, kB = B;
    static Rgb get(const uint8_t* p, const StripJob&) { return {p[R], p[G], p[B]}; }
    static void put(uint8_t* p, Rgb c, const StripJob&)
    {
        p[R] = c.r;
        p[G] = c.g;
        p[B] = c.b;
    }
};
using Rgb24 = Packed<3, 0, 1, 2>;
using Bgr24 = Packed<3, 2, 1, 0>;
using Rgbx32 = Packed<4, 0, 1, 2>;
using Bgrx32 = Packed<4, 2, 1, 0>;
using Xbgr32 = Packed<4, 3, 2, 1>;
using Xrgb32 = Packed<4, 1, 2, 3>;

struct Grey8 {
    static constexpr uint32_t kBytes = 1;
    static Rgb get(const uint8_t* p, const StripJob&) { return {p[0], p[0], p[0]}; }
    static void put(uint8_t* p, Rgb c, const StripJob&) { p[0] = greyOf(c); }
};

struct Grey16 { // source only: the sample's top 8 significant bits
    static constexpr uint32_t kBytes = 2;
    static Rgb get(const uint8_t* p, const StripJob& j)
    {
        uint8_t g = uint8_t(le16(p) >> j.srcShift);
        return {g, g, g};
    }
};

struct Rgb16 {
    static constexpr uint32_t kBytes = 2;
    static Rgb get(const uint8_t* p, const StripJob&) { return unpackRgb16(le16(p)); }
    static void put(uint8_t* p, Rgb c, const StripJob&) { putLe16(p, packRgb16(c)); }
};

struct Rgb15 {
    static constexpr uint32_t kBytes = 2;
    static Rgb get(const uint8_t* p, const StripJob&) { return unpackRgb15(le16(p)); }
    static void put(uint8_t* p, Rgb c, const StripJob&) { putLe16(p, packRgb15(c)); }
};

// Decode with Src, encode with Dst.
template <class Src, class Dst> struct Via {
    static constexpr uint32_t kPixels = 1, kSrcStep = Src::kBytes, kDstStep = Dst::kBytes;
    static void apply(const uint8_t* s, uint8_t* d, const StripJob& j) { Dst::put(d, Src::get(s, j), j); }
};

// A rule on one source byte or word giving one destination byte or word.
template <uint32_t SrcBytes, uint32_t DstBytes, class F> struct Direct {
    static constexpr uint32_t kPixels = 1, kSrcStep = SrcBytes, kDstStep = DstBytes;
    static void apply(const uint8_t* s, uint8_t* d, const StripJob& j)
    {
        uint32_t in = SrcBytes == 2 ? le16(s) : s[0];
        uint32_t out = F::map(in, j);
        if constexpr (DstBytes == 2)
            putLe16(d, out);
        else
            d[0] = uint8_t(out);
    }
};

// Chooses the decoding loop for a source format into Dst; null when the
// source has no decoding.
template <class Dst> StripKernel decodeInto(uint16_t sourceFormat)
{
    switch (sourceFormat) {
    case IMK_Y8:
        return runLines<Via<Grey8, Dst>>;
    case IMK_Y16:
        return runLines<Via<Grey16, Dst>>;
    case IMK_RGB24:
        return runLines<Via<Rgb24, Dst>>;
    case IMK_BGR24:
        return runLines<Via<Bgr24, Dst>>;
    case IMK_RGBX32:
        return runLines<Via<Rgbx32, Dst>>;
    case IMK_BGRX32:
        return runLines<Via<Bgrx32, Dst>>;
    case IMK_XBGR32:
        return runLines<Via<Xbgr32, Dst>>;
    case IMK_RGB16:
        return runLines<Via<Rgb16, Dst>>;
    case IMK_RGB15:
        return runLines<Via<Rgb15, Dst>>;
    default:
        return nullptr;
    }
}

} // namespace imk
