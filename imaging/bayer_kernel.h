// The one generic Bayer demosaicing kernel. Every exported kernel is an
// instance of `demosaic`, chosen by sample type (8-bit or 10..16-bit words),
// colour pattern, method, destination writer and the first-column rule.
//
// Pixel duplication takes each pixel's colours from the 2 x 2 block of its
// line and the line above (line 1 for line 0) and its column and the column
// to the left (column 1 for column 0). Averaging and the median read the 3 x 3
// neighbourhood, using only neighbours inside the image. The image's border
// pixels go through one bounds-checked routine; the interior runs a loop
// without branches that the compiler turns into vector code.
#pragma once

#include "buffer_desc.h"
#include "formats.h"
#include "geometry.h"
#include "pixel_writers.h"
#include "yuv422_rows.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace qvi::bayer {

enum Colour : uint8_t { kR, kG, kB };

// True when the interior loops run their AVX2 build: the processor has it
// and QVI_FORCE_SCALAR is not set (decided once per process).
bool wideLoops();
#if defined(__GNUC__) && defined(__x86_64__)
#define QVI_AVX2_BUILD __attribute__((target("avx2")))
#else
#define QVI_AVX2_BUILD
#endif
enum class Method { Dup, Avg, Median };

// Colour of sample (x, y) of a pattern by the parities of y and x.
constexpr Colour colourOf(uint32_t pattern, uint32_t yPar, uint32_t xPar)
{
    constexpr Colour kTable[4][2][2] = {
        {{kR, kG}, {kG, kB}}, // RGGB
        {{kG, kR}, {kB, kG}}, // GRBG
        {{kG, kB}, {kR, kG}}, // GBRG
        {{kB, kG}, {kG, kR}}, // BGGR
    };
    return kTable[(pattern >> 8) - 1][yPar & 1][xPar & 1];
}

// Reduction of raw samples (and of raw sums) to 8 bits; the result keeps its
// low 8 bits. 8-bit mosaics are not reduced (the shift is 0 at compile time).
template <class T> struct Reduce {
    // Sums of up to four samples: 16 bits hold those of 8-bit samples, which
    // lets the loops run on twice as many lanes.
    using Sum = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;
    uint32_t depthShift; // depth - 8
    uint32_t shift() const
    {
        if constexpr (sizeof(T) == 1)
            return 0;
        else
            return depthShift;
    }
    uint8_t one(Sum v) const { return static_cast<uint8_t>(v >> shift()); }
    uint8_t two(Sum sum) const { return static_cast<uint8_t>(sum >> (shift() + 1)); }
    uint8_t four(Sum sum) const { return static_cast<uint8_t>(sum >> (shift() + 2)); }
    uint8_t mean(Sum sum, uint32_t n) const { return n == 4 ? four(sum) : n == 2 ? two(sum) : one(sum); }

    // Means of two and four samples, and the mean of the two middle values of
    // four. 8-bit samples are averaged without widening (floor means built
    // from bit operations give the same results as the sums), so the loops
    // run on bytes.
    // The rounded-up mean less the odd bit: one vector instruction (an
    // average of bytes) and three more.
    static uint8_t floorMean(uint8_t a, uint8_t b)
    {
        const uint8_t up = static_cast<uint8_t>((uint32_t(a) + b + 1) >> 1);
        return static_cast<uint8_t>(up - ((a ^ b) & 1));
    }
    uint8_t mean2(uint32_t a, uint32_t b) const
    {
        if constexpr (sizeof(T) == 1)
            return floorMean(uint8_t(a), uint8_t(b));
        else
            return two(a + b);
    }
    uint8_t mean4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const
    {
        if constexpr (sizeof(T) == 1) {
            // (a + b + c + d) >> 2 = (h1 + h2 + (both pair sums odd)) >> 1.
            const uint8_t h1 = floorMean(uint8_t(a), uint8_t(b)), h2 = floorMean(uint8_t(c), uint8_t(d));
            const uint8_t bothOdd = (a ^ b) & (c ^ d) & 1;
            return static_cast<uint8_t>(floorMean(h1, h2) + ((h1 ^ h2) & bothOdd));
        } else {
            return four(a + b + c + d);
        }
    }
    uint8_t middle(uint32_t a, uint32_t b, uint32_t c, uint32_t d) const
    {
        if constexpr (sizeof(T) == 1)
            return middleOf<uint8_t>(a, b, c, d);
        else
            return middleOf<uint32_t>(a, b, c, d);
    }
    // Without the smallest and the largest of four: the larger of the pair
    // minima and the smaller of the pair maxima.
    template <class V> uint8_t middleOf(V a, V b, V c, V d) const
    {
        return mean2(std::max(std::min(a, b), std::min(c, d)), std::min(std::max(a, b), std::max(c, d)));
    }
};

template <class T> struct Mosaic {
    const uint8_t* base;
    uint64_t pitch;
    uint32_t width, height;
    const uint8_t* line(uint32_t y) const { return base + y * pitch; }
    static uint32_t sample(const uint8_t* line, size_t x)
    {
        if constexpr (sizeof(T) == 1)
            return line[x];
        else
            return load16(line + 2 * x);
    }
    uint32_t at(uint32_t x, uint32_t y) const { return sample(line(y), x); }
};

struct Rgb8 {
    uint8_t c[3]; // indexed by Colour
};

template <class T, uint32_t Pattern, Method M, bool BlueFirstFromAbove> struct Kernel {
    using Image = Mosaic<T>;
    using Rd = Reduce<T>;

    // ---- any pixel, neighbours checked against the image -------------------

    static Rgb8 duplicate(const Image& m, const Rd& rd, uint32_t x, uint32_t y)
    {
        const uint32_t px = x == 0 ? 1 : x - 1, py = y == 0 ? 1 : y - 1;
        const Colour own = colourOf(Pattern, y, x);
        Rgb8 out;
        out.c[own] = rd.one(m.at(x, y));
        if (own == kG) {
            out.c[colourOf(Pattern, y, px)] = rd.one(m.at(px, y));
            out.c[colourOf(Pattern, py, x)] = rd.one(m.at(x, py));
            return out;
        }
        out.c[own == kR ? kB : kR] = rd.one(m.at(px, py));
        // First column of the lines below the first: a red-first line, and a
        // blue-first line for the kernels that say so, take green from above.
        bool fromAbove = x == 0 && y >= 1 && (own == kR || BlueFirstFromAbove);
        out.c[kG] = rd.one(fromAbove ? m.at(0, y - 1) : m.at(px, y));
        return out;
    }

    // Mean (or median of four) of the given neighbours that lie inside.
    struct Neighbours {
        uint32_t v[4];
        uint32_t n = 0;
        void add(const Image& m, int64_t x, int64_t y)
        {
            if (x >= 0 && y >= 0 && x < m.width && y < m.height)
                v[n++] = m.at(static_cast<uint32_t>(x), static_cast<uint32_t>(y));
        }
        uint8_t estimate(const Rd& rd) const
        {
            if (M == Method::Median && n == 4) return rd.middle(v[0], v[1], v[2], v[3]);
            uint32_t sum = 0;
            for (uint32_t i = 0; i < n; ++i) sum += v[i];
            return rd.mean(sum, n);
        }
    };

    static Rgb8 average(const Image& m, const Rd& rd, uint32_t x, uint32_t y)
    {
        const int64_t ix = x, iy = y;
        const Colour own = colourOf(Pattern, y, x);
        Rgb8 out;
        out.c[own] = rd.one(m.at(x, y));
        Neighbours h, v;
        h.add(m, ix - 1, iy), h.add(m, ix + 1, iy);
        v.add(m, ix, iy - 1), v.add(m, ix, iy + 1);
        if (own == kG) {
            const Colour lineColour = colourOf(Pattern, y, x + 1);
            out.c[lineColour] = h.estimate(rd);
            out.c[lineColour == kR ? kB : kR] = v.estimate(rd);
            return out;
        }
        Neighbours diagonal;
        diagonal.add(m, ix - 1, iy - 1), diagonal.add(m, ix + 1, iy - 1);
        diagonal.add(m, ix - 1, iy + 1), diagonal.add(m, ix + 1, iy + 1);
        out.c[own == kR ? kB : kR] = diagonal.estimate(rd);
        // Green: all four inside; on a border the pair along it; at a corner
        // the two that exist.
        const bool edgeX = x == 0 || x + 1 == m.width, edgeY = y == 0 || y + 1 == m.height;
        Neighbours g;
        if (!edgeX || edgeY) g.add(m, ix - 1, iy), g.add(m, ix + 1, iy);
        if (!edgeY || edgeX) g.add(m, ix, iy - 1), g.add(m, ix, iy + 1);
        out.c[kG] = g.estimate(rd);
        return out;
    }

    static Rgb8 anyPixel(const Image& m, const Rd& rd, uint32_t x, uint32_t y)
    {
        return M == Method::Dup ? duplicate(m, rd, x, y) : average(m, rd, x, y);
    }

    // ---- inner pixels: every neighbour used exists -------------------------

    // Edge: the first or last line, whose one neighbouring line comes as both
    // `up` and `down`; only the neighbours along the line and that line count.
    template <uint32_t YP, uint32_t XP, bool Edge>
    static Rgb8 inner(const uint8_t* up, const uint8_t* cur, const uint8_t* down, const Rd& rd, size_t x)
    {
        constexpr Colour own = colourOf(Pattern, YP, XP);
        constexpr Colour lineColour = colourOf(Pattern, YP, XP + 1);
        constexpr Colour opposite = own == kR ? kB : kR;
        auto s = [](const uint8_t* l, size_t i) { return Image::sample(l, i); };
        Rgb8 out;
        out.c[own] = rd.one(s(cur, x));
        if constexpr (M == Method::Dup) { // `up` is the partner line
            if constexpr (own == kG) {
                out.c[lineColour] = rd.one(s(cur, x - 1));
                out.c[lineColour == kR ? kB : kR] = rd.one(s(up, x));
            } else {
                out.c[kG] = rd.one(s(cur, x - 1));
                out.c[opposite] = rd.one(s(up, x - 1));
            }
        } else if constexpr (own == kG) { // on an edge line the mean of a line with itself
            out.c[lineColour] = rd.mean2(s(cur, x - 1), s(cur, x + 1));
            out.c[lineColour == kR ? kB : kR] = rd.mean2(s(up, x), s(down, x));
        } else if constexpr (Edge) {
            out.c[kG] = rd.mean2(s(cur, x - 1), s(cur, x + 1));
            out.c[opposite] = rd.mean2(s(up, x - 1), s(up, x + 1));
        } else if constexpr (M == Method::Avg) {
            out.c[kG] = rd.mean4(s(cur, x - 1), s(cur, x + 1), s(up, x), s(down, x));
            out.c[opposite] = rd.mean4(s(up, x - 1), s(up, x + 1), s(down, x - 1), s(down, x + 1));
        } else {
            out.c[kG] = rd.middle(s(cur, x - 1), s(cur, x + 1), s(up, x), s(down, x));
            out.c[opposite] = rd.middle(s(up, x - 1), s(up, x + 1), s(down, x - 1), s(down, x + 1));
        }
        return out;
    }

    static constexpr size_t kChunk = 256;
    // 1, 0, 1, 0, ...: the parity of column x0 + i for an odd x0.
    static constexpr auto kOddColumn = [] {
        std::array<uint8_t, kChunk> a{};
        for (size_t i = 0; i < kChunk; i += 2) a[i] = 1;
        return a;
    }();

    // Columns first..last (inclusive; first odd) of line y. The colours are
    // computed into planes a chunk at a time: for each column both parities'
    // formulas, keeping the column's, so that the loop has no branch and runs
    // on vectors; the planes are then packed into the destination, also on
    // vectors.
    template <uint32_t YP, class W, bool Edge, bool Wide>
    [[gnu::always_inline]] static void innerRunOf(const uint8_t* up, const uint8_t* cur, const uint8_t* down,
                                                  const Rd& rd, uint8_t* dst, size_t first, size_t last)
    {
        uint8_t planes[3][kChunk];
        for (size_t x0 = first; x0 <= last; x0 += kChunk) {
            const size_t n = std::min(kChunk, last + 1 - x0);
            for (size_t i = 0; i < n; ++i) { // x0 is odd: even i are odd columns
                const Rgb8 odd = inner<YP, 1, Edge>(up, cur, down, rd, x0 + i);
                const Rgb8 even = inner<YP, 0, Edge>(up, cur, down, rd, x0 + i);
                const bool isOdd = kOddColumn[i];
                for (int c = 0; c < 3; ++c) planes[c][i] = isOdd ? odd.c[c] : even.c[c];
            }
            uint8_t* out = dst + x0 * W::kBytes;
            size_t i = 0;
            if constexpr (requires { W::kPosB; }) { // byte formats: by byte shuffles
                using L = yuv422::Layout<int(W::kBytes), W::kPosB, W::kPosG, W::kPosR>;
                if constexpr (Wide) i = yuv422::interleavePlanesAvx2<L>(planes[kB], planes[kG], planes[kR], out, n);
                i += yuv422::interleavePlanes<L>(planes[kB] + i, planes[kG] + i, planes[kR] + i, out + i * W::kBytes,
                                                 n - i);
            }
            for (; i < n; ++i) put<W>(out, i, Rgb8{{planes[0][i], planes[1][i], planes[2][i]}});
        }
    }

    // The same loops built for AVX2, chosen per line where the processor
    // has it (wideLoops()).
    template <uint32_t YP, class W, bool Edge>
    QVI_AVX2_BUILD static void innerRunWide(const uint8_t* up, const uint8_t* cur, const uint8_t* down, const Rd& rd,
                                            uint8_t* dst, size_t first, size_t last)
    {
        innerRunOf<YP, W, Edge, true>(up, cur, down, rd, dst, first, last);
    }
    template <uint32_t YP, class W, bool Edge = false>
    static void innerRun(const uint8_t* up, const uint8_t* cur, const uint8_t* down, const Rd& rd, uint8_t* dst,
                         size_t first, size_t last)
    {
        if (wideLoops())
            innerRunWide<YP, W, Edge>(up, cur, down, rd, dst, first, last);
        else
            innerRunOf<YP, W, Edge, false>(up, cur, down, rd, dst, first, last);
    }

    template <class W> static void put(uint8_t* dst, size_t x, const Rgb8& p)
    {
        W::template put<SourceTraits<8, false>>(dst, x, Pixel{p.c[kB], p.c[kG], p.c[kR], 0});
    }

    template <class W> static void line(const Image& m, const Rd& rd, uint8_t* dst, uint32_t y)
    {
        const uint32_t w = m.width;
        const uint8_t* cur = m.line(y);
        put<W>(dst, 0, anyPixel(m, rd, 0, y));
        if constexpr (M == Method::Dup) {
            const uint8_t* partner = m.line(y == 0 ? 1 : y - 1);
            if (y & 1)
                innerRun<1, W>(partner, cur, nullptr, rd, dst, 1, w - 1);
            else
                innerRun<0, W>(partner, cur, nullptr, rd, dst, 1, w - 1);
            return;
        }
        if (y == 0 || y + 1 == m.height) {
            const uint8_t* other = m.line(y == 0 ? 1 : y - 1);
            if (y & 1)
                innerRun<1, W, true>(other, cur, other, rd, dst, 1, w - 2);
            else
                innerRun<0, W, true>(other, cur, other, rd, dst, 1, w - 2);
        } else {
            const uint8_t* up = m.line(y - 1);
            const uint8_t* down = m.line(y + 1);
            if (y & 1)
                innerRun<1, W>(up, cur, down, rd, dst, 1, w - 2);
            else
                innerRun<0, W>(up, cur, down, rd, dst, 1, w - 2);
        }
        put<W>(dst, w - 1, anyPixel(m, rd, w - 1, y));
    }
};

// Checks both buffers, then demosaics the source into the destination with
// writer W. Depth: 8 for 8-bit mosaics; 10, 12, 14 or 16 for word mosaics.
template <class T, uint32_t Pattern, Method M, class W, bool BlueFirstFromAbove>
eStat demosaic(hQvbBuf source, hQvbBuf destination, uint32_t depth)
{
    if (!isReady(source) || !isReady(destination)) return QVL_ERR_INTERNAL;
    const bool depthOk = sizeof(T) == 1 ? depth == 8 : (depth >= 10 && depth <= 16 && depth % 2 == 0);
    if (!depthOk) return QVL_ERR_INTERNAL;
    BufferDesc s, d;
    if (!readDesc(source, kGeometry, &s) || !readDesc(destination, kAddress | kStride | kHeight, &d))
        return QVL_ERR_INTERNAL;
    const uint32_t w = s.width, h = s.height;
    if (s.address == nullptr || d.address == nullptr || w < 2 || h < 2) return QVL_ERR_INTERNAL;
    if (!sourceFits(s, sizeof(T), uint64_t(w) * sizeof(T)) ||
        !destinationFits(d, W::kWordSize, uint64_t(w) * W::kBytes, h))
        return QVL_ERR_INTERNAL;

    using K = Kernel<T, Pattern, M, BlueFirstFromAbove>;
    const Mosaic<T> m{s.address, s.stride / sizeof(T) * sizeof(T), w, h};
    const Reduce<T> rd{depth - 8};
    for (uint32_t y = 0; y < h; ++y) K::template line<W>(m, rd, d.line(y, W::kWordSize), y);
    return QVL_OK;
}

} // namespace qvi::bayer
