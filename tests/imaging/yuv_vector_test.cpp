// YUV 4:2:2 to byte colour: the vector lines against the per-pixel integer
// arithmetic, directly (every level the processor has, every Y, U and V) and
// through QVI_Convert over widths around the vector steps and padded strides.
// The suite runs once more with QVI_FORCE_SCALAR set (the per-pixel loop only).
#include "yuv422_rows.h"
#include "test_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

using yuv422::Green;
using yuv422::Layout;
using yuv422::Level;

uint8_t clamp(int v) { return uint8_t(std::clamp(v, 0, 255)); }

// The per-pixel rule, in each of its two roundings of green.
void referencePair(const uint8_t* q, Green green, int bytes, const int pos[3], uint8_t* d)
{
    const int u = q[1] - 128, v = q[3] - 128;
    const int db = (u * 1815) >> 10, dr = (v * 1436) >> 10;
    const int dg = green == Green::SubtractFloor ? -((v * 731 + u * 352) >> 10) : (-731 * v - 352 * u) >> 10;
    for (int k = 0; k < 2; ++k) {
        const int y = q[2 * k];
        uint8_t* p = d + k * bytes;
        p[pos[0]] = clamp(y + db), p[pos[1]] = clamp(y + dg), p[pos[2]] = clamp(y + dr);
    }
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& b : out) b = uint8_t(rng());
    return out;
}

std::vector<Level> levelsHere()
{
    std::vector<Level> levels;
#if QVL_YUV422_VECTORS
    if (__builtin_cpu_supports("ssse3")) levels.push_back(Level::Ssse3);
    if (__builtin_cpu_supports("avx2")) levels.push_back(Level::Avx2);
#endif
    return levels;
}

// Every (U, V) with Y running through 0..255 in turn, at each level, against
// the reference; the vector code must leave the 4th byte and the pairs it did
// not do untouched.
template <class L, Green G> void expectEveryValue()
{
    const int pos[3] = {L::kB, L::kG, L::kR};
    std::vector<uint8_t> src(4 * 65536);
    for (size_t i = 0; i < 65536; ++i) {
        src[4 * i] = uint8_t(i * 7), src[4 * i + 1] = uint8_t(i >> 8), src[4 * i + 2] = uint8_t(i * 13 + 5),
                src[4 * i + 3] = uint8_t(i);
    }
    std::vector<uint8_t> expected(2 * L::kBytes * 65536, 0xA5);
    for (size_t i = 0; i < 65536; ++i) referencePair(&src[4 * i], G, L::kBytes, pos, &expected[2 * L::kBytes * i]);
    for (Level level : levelsHere()) {
        const size_t pairs = 65536 - 3; // a tail the vector steps leave
        std::vector<uint8_t> out(expected.size(), 0xA5);
        const size_t done = yuv422::convertLeading<L, G>(src.data(), out.data(), pairs, level);
        EXPECT_EQ(done, pairs - pairs % 8);
        for (size_t i = done; i < 65536; ++i) referencePair(&src[4 * i], G, L::kBytes, pos, &out[2 * L::kBytes * i]);
        EXPECT_EQ(out, expected) << "level " << int(level);
    }
}

TEST(YuvVectorLines, EveryValueInEachLayoutAndRounding)
{
    if (levelsHere().empty()) GTEST_SKIP() << "no vector code on this processor";
    expectEveryValue<Layout<3, 0, 1, 2>, Green::SubtractFloor>();
    expectEveryValue<Layout<3, 2, 1, 0>, Green::SubtractFloor>();
    expectEveryValue<Layout<4, 1, 2, 3>, Green::SubtractFloor>();
    expectEveryValue<Layout<4, 2, 1, 0>, Green::AddFloorOfNegated>();
    expectEveryValue<Layout<3, 0, 1, 2>, Green::AddFloorOfNegated>();
}

struct ByteDestination {
    u32 format, bytes;
    int pos[3]; // B, G, R
};
const ByteDestination kDestinations[] = {
    {QVL_DST_FORMAT_RGB24, 3, {0, 1, 2}},  {QVL_DST_FORMAT_BGR24, 3, {2, 1, 0}},  {QVL_DST_FORMAT_BGRX32, 4, {0, 1, 2}},
    {QVL_DST_FORMAT_RGBX32, 4, {2, 1, 0}}, {QVL_DST_FORMAT_XBGR32, 4, {1, 2, 3}}, {QVL_DST_FORMAT_XRGB32, 4, {3, 2, 1}},
};

// Widths below one step, at and around 8 and 16 pairs, and odd pair counts;
// strides exact and padded. Padding and untouched bytes keep their fill.
TEST(YuvVectorLines, ConvertMatchesThePerPixelRuleForEveryWidthAndStride)
{
    const u32 widths[] = {2, 6, 14, 16, 18, 30, 32, 34, 62, 64, 66, 98, 2 * 61, 1920};
    const u32 height = 3;
    for (const ByteDestination& dst : kDestinations)
        for (u32 w : widths)
            for (u32 pad : {0u, 5u, 64u}) {
                SCOPED_TRACE("format " + std::to_string(dst.format) + " width " + std::to_string(w) + " pad " +
                             std::to_string(pad));
                TestBuffer src(QVL_DST_FORMAT_YUV422, w, height, 2 * w + pad);
                const std::vector<uint8_t> pixels = randomBytes(src.bytes().size(), w + pad);
                std::copy(pixels.begin(), pixels.end(), src.bytes().begin()); // the buffer keeps its memory
                const u32 stride = dst.bytes * w + pad;
                TestBuffer out(dst.format, w, height, stride, 0x5C);
                ASSERT_EQ(QVI_Convert(src.handle(), out.handle()), QVL_OK);
                std::vector<uint8_t> expected(size_t(stride) * height, 0x5C);
                for (u32 y = 0; y < height; ++y)
                    for (u32 pair = 0; pair < w / 2; ++pair)
                        referencePair(src.line(y) + 4 * pair, Green::SubtractFloor, int(dst.bytes), dst.pos,
                                      &expected[size_t(y) * stride + 2 * dst.bytes * pair]);
                EXPECT_EQ(out.bytes(), expected);
            }
}

} // namespace
