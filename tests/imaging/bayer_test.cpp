// Bayer kernels: the worked cases of each method, the first-column rules, the
// reduction of deep samples, and every kernel against a plain per-pixel
// reading of the rules at odd and even sizes (exact-size buffers, so the
// address sanitizer sees any read outside the mosaic).
#include "test_buffers.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace {

enum Colour { R, G, B };

// Looks up a site's colour in its pattern's 2x2 tile. The entry is (y & 1) * 2 + (x & 1), giving
// top-left, top-right, bottom-left and bottom-right in that order. The row is (pattern >> 8) - 1,
// which holds only for pattern values that shift down to 1 through 4. For example, x = 3, y = 2
// reads entry 1, the tile's top-right.
Colour colourAt(u32 pattern, u32 x, u32 y)
{
    static const Colour kPatterns[4][4] = {{R, G, G, B}, {G, R, B, G}, {G, B, R, G}, {B, G, G, R}};
    return kPatterns[(pattern >> 8) - 1][(y & 1) * 2 + (x & 1)];
}

// Gives the bytes per destination pixel: 3 for RGB24, 2 for either 16-bit format, and 4 for
// anything else, which here means BGRX32 and RGBX32.
u32 bytesOf(u32 dst)
{
    return dst == QVL_DST_FORMAT_RGB24 ? 3 : (dst == QVL_DST_FORMAT_RGB16 || dst == QVL_DST_FORMAT_BGR16) ? 2 : 4;
}

// A mosaic in an exact-size buffer.
struct Mosaic {
    // Sample depth in bits. Depth 8 stores one byte per sample in the source buffer; any other
    // depth stores two.
    u32 w, h, depth;
    std::vector<u32> s; // samples, row-major
    u32 at(u32 x, u32 y) const { return s[y * w + x]; }
};

// A mosaic in a buffer of exact size whose lines end with `pad` bytes of 0xA5.
std::unique_ptr<TestBuffer> mosaicBuffer(const Mosaic& m, u32 method, u32 pattern, u32 pad = 0)
{
    // Deep samples take two bytes, low byte first. The format steps up one from BAYER10 for each
    // two bits past 10, so depth 12 gives BAYER10 + 1 and depth 16 gives BAYER10 + 3.
    const u32 bytes = m.depth == 8 ? 1 : 2, stride = m.w * bytes + pad;
    const u32 format = m.depth == 8 ? QVL_DST_FORMAT_BAYER8 : QVL_DST_FORMAT_BAYER10 + (m.depth - 10) / 2;
    auto buf = std::make_unique<TestBuffer>(format, m.w, m.h, stride, 0xA5);
    // Each sample goes to its own line and column. The pad bytes after a line's last sample keep
    // their 0xA5. A 16-bit sample keeps any bits above its depth in the high byte.
    for (u32 i = 0; i < m.s.size(); ++i) {
        uint8_t* at = buf->line(i / m.w) + (i % m.w) * bytes;
        if (bytes == 1)
            at[0] = static_cast<uint8_t>(m.s[i]);
        else
            at[0] = m.s[i] & 0xFF, at[1] = static_cast<uint8_t>(m.s[i] >> 8);
    }
    buf->bayer(method, pattern);
    return buf;
}

// Converts and returns the destination's bytes (stride = W pixels + 4 bytes
// of padding, all starting as 0xEE).
std::vector<uint8_t> demosaic(const Mosaic& m, u32 dst, u32 method, u32 pattern, eStat* status = nullptr,
                              u32 sourcePad = 0)
{
    auto src = mosaicBuffer(m, method, pattern, sourcePad);
    // The four bytes after each destination line, and the fourth byte of each 32-bit pixel, start
    // as 0xEE. The reference image leaves them that way too, so comparing whole buffers also
    // proves the kernel never writes there.
    TestBuffer out(dst, m.w, m.h, m.w * bytesOf(dst) + 4, 0xEE);
    eStat st = QVI_Convert(src->handle(), out.handle());
    // With a status pointer, the caller judges the result. Without one, any status other than
    // QVL_OK fails the test. The bytes are returned either way.
    if (status)
        *status = st;
    else
        EXPECT_EQ(st, QVL_OK);
    return out.bytes();
}

// r, g, b of pixel (x, y) read back from a destination.
std::array<u32, 3> rgbAt(const std::vector<uint8_t>& d, const Mosaic& m, u32 dst, u32 x, u32 y)
{
    // Uses the same stride as demosaic's destination. RGB24 and BGRX32 pixels hold blue, green and
    // red in that order; RGBX32 holds red first.
    const uint8_t* p = d.data() + y * (m.w * bytesOf(dst) + 4) + x * bytesOf(dst);
    switch (dst) {
    case QVL_DST_FORMAT_RGB24:
    case QVL_DST_FORMAT_BGRX32:
        return {p[2], p[1], p[0]};
    case QVL_DST_FORMAT_RGBX32:
        return {p[0], p[1], p[2]};
    default: {
        // A 16-bit pixel is little-endian 5:6:5, with each field shifted back up to 8 bits, so the
        // low bits are lost: 0xFFFF reads as 248, 252, 248. RGB16 puts red in the top field; BGR16
        // puts blue there.
        u32 v = p[0] | p[1] << 8;
        u32 hi = (v >> 11) << 3, g = ((v >> 5) & 0x3F) << 2, lo = (v & 0x1F) << 3;
        return dst == QVL_DST_FORMAT_RGB16 ? std::array<u32, 3>{hi, g, lo} : std::array<u32, 3>{lo, g, hi};
    }
    }
}

// ---- the rules, read plainly ---------------------------------------------------

struct Reference {
    const Mosaic& m;
    u32 method, pattern, dst;

    // The number of bits dropped to bring a sample down to 8 bits: 2 at depth 10, 8 at depth 16.
    u32 shift() const { return m.depth - 8; }
    // Divides by the count with a shift on top of the depth shift, then keeps only the low 8 bits,
    // so bits above the depth are lost. At depth 12, a sample of 0x1ABC becomes 0x1AB and then
    // 0xAB. The neighbour sets passed here hold 1, 2 or 4 samples.
    u32 mean(u32 sum, u32 n) const { return (sum >> (shift() + (n == 4 ? 2 : n == 2 ? 1 : 0))) & 0xFF; }

    std::array<u32, 3> duplicate(u32 x, u32 y) const
    {
        const u32 lines[2] = {y, y == 0 ? 1u : y - 1}, cols[2] = {x == 0 ? 0u : x - 1, x == 0 ? 1u : x};
        std::array<u32, 3> c{};
        for (u32 ly : lines)
            for (u32 cx : cols) {
                Colour k = colourAt(pattern, cx, ly);
                if (k != G)
                    c[k] = m.at(cx, ly);
                else if (ly == y)
                    c[G] = m.at(cx, ly);
            }
        // Applies the first-column rule. A line below the first that starts with red takes green
        // from the line above. A line that starts with blue in BGGR does the same, except when the
        // destination is a 16-bit format.
        const Colour first = colourAt(pattern, 0, y);
        const bool blueFromAbove =
            pattern == QVB_BAYER_BGGR && dst != QVL_DST_FORMAT_RGB16 && dst != QVL_DST_FORMAT_BGR16;
        if (x == 0 && y >= 1 && (first == R || (first == B && blueFromAbove))) c[G] = m.at(0, y - 1);
        return {mean(c[R], 1), mean(c[G], 1), mean(c[B], 1)};
    }

    u32 estimate(std::vector<u32> v, bool mayMedian) const
    {
        // Takes the median only when it is allowed and four samples are present: the samples are
        // sorted and the middle two averaged. For greens 10, 20, 200, 30 that gives (20 + 30) / 2
        // = 25, whereas the mean is 260 / 4 = 65.
        if (method == QVB_BAYER_MEDIAN && mayMedian && v.size() == 4) {
            std::sort(v.begin(), v.end());
            return mean(v[1] + v[2], 2);
        }
        u32 sum = 0;
        for (u32 s : v) sum += s;
        return mean(sum, static_cast<u32>(v.size()));
    }
    // Returns the samples at the given sites that fall inside the mosaic, so a pixel on an edge
    // averages fewer neighbours.
    std::vector<u32> inside(std::initializer_list<std::pair<int, int>> at) const
    {
        std::vector<u32> v;
        for (auto [x, y] : at)
            if (x >= 0 && y >= 0 && x < int(m.w) && y < int(m.h)) v.push_back(m.at(x, y));
        return v;
    }

    std::array<u32, 3> average(u32 ux, u32 uy) const
    {
        const int x = ux, y = uy;
        std::array<u32, 3> c{};
        const Colour own = colourAt(pattern, ux, uy);
        c[own] = mean(m.at(ux, uy), 1);
        if (own == G) {
            // A green site takes the colour that shares its line from its left and right
            // neighbours, and the other colour from above and below. colourAt goes by parity, so
            // ux + 1 past the last column still names the line's other colour.
            Colour lineColour = colourAt(pattern, ux + 1, uy);
            c[lineColour] = estimate(inside({{x - 1, y}, {x + 1, y}}), false);
            c[lineColour == R ? B : R] = estimate(inside({{x, y - 1}, {x, y + 1}}), false);
        } else {
            // Red or blue takes the opposite colour from its diagonals, with the median allowed.
            // Green depends on position: a corner averages its two in-bounds neighbours, a first
            // or last line its left and right, and a first or last column its upper and lower.
            // Only an interior site may take the median of four.
            c[own == R ? B : R] =
                estimate(inside({{x - 1, y - 1}, {x + 1, y - 1}, {x - 1, y + 1}, {x + 1, y + 1}}), true);
            const bool edgeX = ux == 0 || ux + 1 == m.w, edgeY = uy == 0 || uy + 1 == m.h;
            if (edgeX && edgeY)
                c[G] = estimate(inside({{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}), false);
            else if (edgeY)
                c[G] = estimate(inside({{x - 1, y}, {x + 1, y}}), false);
            else if (edgeX)
                c[G] = estimate(inside({{x, y - 1}, {x, y + 1}}), false);
            else
                c[G] = estimate(inside({{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}), true);
        }
        return {c[R], c[G], c[B]};
    }

    std::vector<uint8_t> image() const
    {
        // Builds the expected destination with the same layout as demosaic's, starting as 0xEE.
        // The 32-bit formats write only their first three bytes.
        const u32 bpp = bytesOf(dst), stride = m.w * bpp + 4;
        std::vector<uint8_t> out(size_t(stride) * m.h, 0xEE);
        for (u32 y = 0; y < m.h; ++y)
            for (u32 x = 0; x < m.w; ++x) {
                auto [r, g, b] = method == QVB_BAYER_DUPLICATE ? duplicate(x, y) : average(x, y);
                uint8_t* p = out.data() + y * stride + x * bpp;
                if (dst == QVL_DST_FORMAT_RGB24 || dst == QVL_DST_FORMAT_BGRX32)
                    p[0] = b, p[1] = g, p[2] = r;
                else if (dst == QVL_DST_FORMAT_RGBX32)
                    p[0] = r, p[1] = g, p[2] = b;
                else {
                    // Packs 5:6:5 from the top bits of each 8-bit value, with red in the high
                    // field for RGB16 and blue for BGR16. Read back through rgbAt, green appears
                    // as g & 0xFC.
                    u32 hi = dst == QVL_DST_FORMAT_RGB16 ? r : b, lo = dst == QVL_DST_FORMAT_RGB16 ? b : r;
                    u32 v = ((hi & 0xF8) << 8) | ((g & 0xFC) << 3) | (lo >> 3);
                    p[0] = v & 0xFF, p[1] = static_cast<uint8_t>(v >> 8);
                }
            }
        return out;
    }
};

struct KernelCase {
    bool deep;
    u32 dst, method, pattern;
};

// Every exported kernel, as the conversion entry reaches it.
std::vector<KernelCase> allKernels()
{
    std::vector<KernelCase> all;
    const u32 methods[] = {QVB_BAYER_DUPLICATE, QVB_BAYER_AVERAGE, QVB_BAYER_MEDIAN};
    const u32 patterns[] = {QVB_BAYER_RGGB, QVB_BAYER_GRBG, QVB_BAYER_GBRG, QVB_BAYER_BGGR};
    // RGBX32 is paired only with duplication. Per depth that gives 3 formats × 3 methods × 4
    // patterns, plus 4 RGBX32 cases, for 40. Both depths make 80, and the one BGR16 case added
    // below makes the 81 that the first test asserts.
    for (bool deep : {false, true})
        for (u32 dst : {QVL_DST_FORMAT_RGB16, QVL_DST_FORMAT_RGB24, QVL_DST_FORMAT_BGRX32, QVL_DST_FORMAT_RGBX32})
            for (u32 method : methods)
                for (u32 pattern : patterns)
                    if (dst != QVL_DST_FORMAT_RGBX32 || method == QVB_BAYER_DUPLICATE)
                        all.push_back({deep, dst, method, pattern});
    all.push_back({false, QVL_DST_FORMAT_BGR16, QVB_BAYER_DUPLICATE, QVB_BAYER_RGGB});
    return all;
}

Mosaic randomMosaic(u32 w, u32 h, u32 depth, std::mt19937& rng)
{
    Mosaic m{w, h, depth, std::vector<u32>(size_t(w) * h)};
    // Deep samples may carry bits above their depth: the reduction keeps the low 8 bits.
    std::uniform_int_distribution<u32> dist(0, depth == 8 ? 0xFF : 0xFFFF);
    for (u32& s : m.s) s = dist(rng);
    return m;
}

TEST(BayerKernels, EveryKernelFollowsTheRulesAtOddAndEvenSizes)
{
    const auto kernels = allKernels();
    ASSERT_EQ(kernels.size(), 81u);
    // Uses a fixed seed, so a failing size and depth get the same samples on each run of the same
    // build.
    std::mt19937 rng(1234);
    for (const KernelCase& k : kernels) {
        // Then widths around the vector loops' steps (16 and 32 bytes) and
        // their 256-column chunks.
        for (auto [w, h] : {std::pair<u32, u32>{2, 2},
                            {3, 2},
                            {2, 3},
                            {5, 4},
                            {4, 5},
                            {7, 7},
                            {8, 6},
                            {33, 3},
                            {34, 4},
                            {67, 3},
                            {130, 4},
                            {259, 3},
                            {300, 3}}) {
            // Checks deep kernels at each even depth from 10 to 16, and plain kernels at 8.
            for (u32 depth : k.deep ? std::vector<u32>{10, 12, 14, 16} : std::vector<u32>{8}) {
                Mosaic m = randomMosaic(w, h, depth, rng);
                Reference ref{m, k.method, k.pattern, k.dst};
                // Compares the whole destination buffer, padding included. The message names the
                // kernel, size and depth of the first mismatch.
                ASSERT_EQ(demosaic(m, k.dst, k.method, k.pattern), ref.image())
                    << "dst " << std::hex << k.dst << " method " << k.method << " pattern " << k.pattern << std::dec
                    << " " << w << "x" << h << " depth " << depth;
            }
        }
    }
}

// Source lines longer than the mosaic's: the bytes past a line's last
// sample are no samples, at widths below one vector and around it.
TEST(BayerKernels, PaddedSourceLinesGiveTheResultsOfExactOnes)
{
    std::mt19937 rng(99);
    for (const KernelCase& k : allKernels()) {
        for (auto [w, h] : {std::pair<u32, u32>{2, 3}, {9, 4}, {31, 3}, {32, 4}, {47, 5}, {65, 3}}) {
            const u32 depth = k.deep ? 12 : 8;
            const Mosaic m = randomMosaic(w, h, depth, rng);
            const Reference ref{m, k.method, k.pattern, k.dst};
            // Source lines padded by 2, 6 or 64 bytes of 0xA5 must give exactly the image of
            // unpadded lines. Deep cases use depth 12.
            for (u32 pad : {2u, 6u, 64u}) {
                eStat status = QVL_OK;
                ASSERT_EQ(demosaic(m, k.dst, k.method, k.pattern, &status, pad), ref.image())
                    << "dst " << std::hex << k.dst << " method " << k.method << " pattern " << k.pattern << std::dec
                    << " " << w << "x" << h << " pad " << pad;
                ASSERT_EQ(status, QVL_OK);
            }
        }
    }
}

TEST(BayerKernels, TwoByTwoRggbByEachMethod)
{
    // In a 2x2 mosaic no site has four neighbours, so average and median agree. The red at (0,0)
    // takes green as (100 + 50) / 2 = 75 and blue 30 from its one diagonal. Duplication at (0,1)
    // takes green 50 from its own line.
    const Mosaic m{2, 2, 8, {200, 100, 50, 30}}; // R G1 / G2 B
    auto dup = demosaic(m, QVL_DST_FORMAT_RGB24, QVB_BAYER_DUPLICATE, QVB_BAYER_RGGB);
    EXPECT_EQ(rgbAt(dup, m, QVL_DST_FORMAT_RGB24, 0, 0), (std::array<u32, 3>{200, 100, 30}));
    EXPECT_EQ(rgbAt(dup, m, QVL_DST_FORMAT_RGB24, 1, 0), (std::array<u32, 3>{200, 100, 30}));
    EXPECT_EQ(rgbAt(dup, m, QVL_DST_FORMAT_RGB24, 0, 1), (std::array<u32, 3>{200, 50, 30}));
    EXPECT_EQ(rgbAt(dup, m, QVL_DST_FORMAT_RGB24, 1, 1), (std::array<u32, 3>{200, 50, 30}));
    for (u32 method : {QVB_BAYER_AVERAGE, QVB_BAYER_MEDIAN}) {
        auto avg = demosaic(m, QVL_DST_FORMAT_RGB24, method, QVB_BAYER_RGGB);
        EXPECT_EQ(rgbAt(avg, m, QVL_DST_FORMAT_RGB24, 0, 0), (std::array<u32, 3>{200, 75, 30}));
        EXPECT_EQ(rgbAt(avg, m, QVL_DST_FORMAT_RGB24, 1, 0), (std::array<u32, 3>{200, 100, 30}));
        EXPECT_EQ(rgbAt(avg, m, QVL_DST_FORMAT_RGB24, 0, 1), (std::array<u32, 3>{200, 50, 30}));
        EXPECT_EQ(rgbAt(avg, m, QVL_DST_FORMAT_RGB24, 1, 1), (std::array<u32, 3>{200, 75, 30}));
    }
}

// Green of the first pixel of a line below the first, by duplication.
TEST(BayerKernels, FirstColumnGreenByPatternAndDestination)
{
    Mosaic m{4, 4, 8, {}};
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x) m.s.push_back((y * 4 + x) * 16);
    struct Case {
        u32 pattern, dst, line, fromX, fromY;
    };
    // Each case gives the line whose first pixel is checked and the site whose sample its green
    // must equal.
    const Case cases[] = {
        {QVB_BAYER_RGGB, QVL_DST_FORMAT_RGB24, 2, 0, 1}, // red-first: the line above
        {QVB_BAYER_RGGB, QVL_DST_FORMAT_RGB16, 2, 0, 1},
        {QVB_BAYER_GBRG, QVL_DST_FORMAT_RGB24, 1, 0, 0},
        {QVB_BAYER_BGGR, QVL_DST_FORMAT_RGB24, 2, 0, 1}, // blue-first into 24 and 32 bits: above
        {QVB_BAYER_BGGR, QVL_DST_FORMAT_BGRX32, 2, 0, 1},
        {QVB_BAYER_BGGR, QVL_DST_FORMAT_RGBX32, 2, 0, 1},
        {QVB_BAYER_BGGR, QVL_DST_FORMAT_RGB16, 2, 1, 2}, // into RGB16: the same line
        {QVB_BAYER_GRBG, QVL_DST_FORMAT_RGB24, 1, 1, 1}, // GRBG: always the same line
        {QVB_BAYER_GRBG, QVL_DST_FORMAT_BGRX32, 3, 1, 3},
        {QVB_BAYER_BGGR, QVL_DST_FORMAT_RGB24, 0, 1, 0}, // first line: no line above
    };
    for (const Case& c : cases) {
        auto out = demosaic(m, c.dst, QVB_BAYER_DUPLICATE, c.pattern);
        u32 expected = m.at(c.fromX, c.fromY);
        // RGB16 keeps only the top six bits of green.
        if (c.dst == QVL_DST_FORMAT_RGB16) expected &= 0xFC;
        EXPECT_EQ(rgbAt(out, m, c.dst, 0, c.line)[1], expected)
            << std::hex << c.pattern << " " << c.dst << std::dec << " line " << c.line;
    }
}

TEST(BayerKernels, MedianTakesTheMiddleTwoOfFour)
{
    // Interior blue of RGGB with green neighbours 10, 20, 200, 30.
    const Mosaic m{3, 3, 8, {0, 200, 0, 10, 0, 20, 0, 30, 0}};
    // The centre (1,1) of a 3x3 mosaic is interior, so both methods use all four green neighbours.
    auto avg = demosaic(m, QVL_DST_FORMAT_RGB24, QVB_BAYER_AVERAGE, QVB_BAYER_RGGB);
    auto med = demosaic(m, QVL_DST_FORMAT_RGB24, QVB_BAYER_MEDIAN, QVB_BAYER_RGGB);
    EXPECT_EQ(rgbAt(avg, m, QVL_DST_FORMAT_RGB24, 1, 1)[1], 65u);
    EXPECT_EQ(rgbAt(med, m, QVL_DST_FORMAT_RGB24, 1, 1)[1], 25u);
}

TEST(BayerKernels, DiagonalMeansAndMediansOfDeepSamples)
{
    struct Case {
        std::array<u32, 4> diagonals;
        u32 average, median;
    };
    // Depth 10 drops 2 bits. For diagonals 0x100, 0x200, 0x300, 0x400: the mean is 0xA00 >> 4 =
    // 0xA0 and the median is (0x200 + 0x300) >> 3 = 0xA0. For 0x100, 0x100, 0x100, 0x500: the mean
    // is 0x800 >> 4 = 0x80 and the median 0x200 >> 3 = 0x40.
    for (const Case& c :
         {Case{{0x100, 0x200, 0x300, 0x400}, 0xA0, 0xA0}, Case{{0x100, 0x100, 0x100, 0x500}, 0x80, 0x40}}) {
        // Interior red of BGGR; its diagonals are blue.
        Mosaic m{3, 3, 10, {c.diagonals[0], 0, c.diagonals[1], 0, 0x3FF, 0, c.diagonals[2], 0, c.diagonals[3]}};
        auto avg = demosaic(m, QVL_DST_FORMAT_BGRX32, QVB_BAYER_AVERAGE, QVB_BAYER_BGGR);
        auto med = demosaic(m, QVL_DST_FORMAT_BGRX32, QVB_BAYER_MEDIAN, QVB_BAYER_BGGR);
        // Index 2 of rgbAt's result is blue.
        EXPECT_EQ(rgbAt(avg, m, QVL_DST_FORMAT_BGRX32, 1, 1)[2], c.average);
        EXPECT_EQ(rgbAt(med, m, QVL_DST_FORMAT_BGRX32, 1, 1)[2], c.median);
    }
}

TEST(BayerKernels, DeepSamplesReduceToTheirTop8BitsAndKeepTheFourthByte)
{
    // Both greens are 0x200, so every method gives each pixel blue 0x100 >> 2 = 0x40, green 0x80
    // and red 0x3FF >> 2 = 0xFF, in BGRX order. The fourth byte keeps its 0xEE, and the stride is
    // 2 * 4 + 4 = 12.
    const Mosaic m{2, 2, 10, {0x3FF, 0x200, 0x200, 0x100}};
    for (u32 method : {QVB_BAYER_DUPLICATE, QVB_BAYER_AVERAGE, QVB_BAYER_MEDIAN}) {
        auto out = demosaic(m, QVL_DST_FORMAT_BGRX32, method, QVB_BAYER_RGGB);
        for (u32 y = 0; y < 2; ++y)
            for (u32 x = 0; x < 2; ++x) {
                const uint8_t* p = out.data() + y * 12 + x * 4;
                EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0x40, 0x80, 0xFF, 0xEE}));
            }
    }
    struct Case {
        u32 depth, sample, reduced;
    };
    // Uses flat mosaics. 0xFFFF at depth 16 drops 8 bits to give 255. 0x1ABC at depth 12 has a bit
    // above its depth, yet gives 0xAB just as 0x0ABC does.
    for (const Case& c : {Case{10, 1023, 255}, Case{16, 0xFFFF, 255}, Case{16, 0x1234, 0x12}, Case{12, 0x0ABC, 0xAB},
                          Case{12, 0x1ABC, 0xAB}}) {
        const Mosaic flat{2, 2, c.depth, std::vector<u32>(4, c.sample)};
        for (u32 method : {QVB_BAYER_DUPLICATE, QVB_BAYER_AVERAGE, QVB_BAYER_MEDIAN}) {
            auto out = demosaic(flat, QVL_DST_FORMAT_RGB24, method, QVB_BAYER_GBRG);
            EXPECT_EQ(rgbAt(out, flat, QVL_DST_FORMAT_RGB24, 1, 1),
                      (std::array<u32, 3>{c.reduced, c.reduced, c.reduced}))
                << std::hex << c.sample;
        }
    }
}

TEST(BayerKernels, CalledDirectlyTheyCheckTheirBuffers)
{
    const Mosaic m{4, 4, 12, std::vector<u32>(16, 0x800)};
    auto src = mosaicBuffer(m, QVB_BAYER_DUPLICATE, QVB_BAYER_RGGB);
    TestBuffer dst(QVL_DST_FORMAT_BGRX32, 4, 4, 16, 0xEE);
    EXPECT_EQ(QVI_BayerNToBGRX32_DupRGGB(src->handle(), dst.handle(), 12), QVL_OK);
    // The same kernel refuses depths 8, 11, 18 and 0 with QVL_ERR_INTERNAL.
    for (u32 depth : {8u, 11u, 18u, 0u})
        EXPECT_EQ(QVI_BayerNToBGRX32_DupRGGB(src->handle(), dst.handle(), depth), QVL_ERR_INTERNAL) << depth;
    // A null destination is refused as well.
    EXPECT_EQ(QVI_BayerNToRGB24_AvgGRBG(src->handle(), nullptr, 12), QVL_ERR_INTERNAL);

    // A three-line destination for a four-line mosaic is refused. Its 36 bytes stay 0xEE, showing
    // nothing was written before the refusal.
    TestBuffer shortDst(QVL_DST_FORMAT_RGB24, 4, 3, 12, 0xEE);
    EXPECT_EQ(QVI_BayerNToRGB24_MedianBGGR(src->handle(), shortDst.handle(), 12), QVL_ERR_INTERNAL);
    EXPECT_EQ(shortDst.bytes(), std::vector<uint8_t>(36, 0xEE));

    // The 8-bit kernel also refuses a one-line mosaic with a four-line destination.
    TestBuffer line(QVL_DST_FORMAT_BAYER8, 4, 1, 4);
    TestBuffer rgb(QVL_DST_FORMAT_RGB24, 4, 4, 12);
    EXPECT_EQ(QVI_Bayer8ToRGB24_DupRGGB(line.handle(), rgb.handle()), QVL_ERR_INTERNAL);
}

} // namespace
