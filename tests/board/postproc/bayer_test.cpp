// Bayer mosaics demosaiced into colour planes: the interpolation rules at
// the border and inside, the reduction of deep samples, the planes of the
// region, and refusals that leave the buffer as it was.
#include "buffers.h"

#include <string>

#include "base/value_words.h"

namespace {

constexpr u32 kRggb = QVD_COL_BAYER_RGGB;

// A mosaic of width x height samples stored from the buffer's first byte in
// a buffer of 24-bit lines (stride 3 x width), and its scratch image.
struct Mosaic {
    TestBuffer buffer;
    std::vector<uint8_t> scratch;
    u32 width, depth;

    Mosaic(u32 w, u32 h, u32 d) : buffer(3 * w, h, 24), scratch(buffer.bytes.size()), width(w), depth(d) { }
    void Set(u32 y, u32 x, u32 v)
    {
        if (depth == 8) {
            buffer.bytes[size_t(y) * width + x] = static_cast<uint8_t>(v);
        } else {
            const u16 w = static_cast<u16>(v);
            std::memcpy(&buffer.bytes[(size_t(y) * width + x) * 2], &w, 2);
        }
    }
    eStat Run(u32 pattern, u32 x0, u32 xl, u32 y0, u32 yl)
    {
        return QVK_Bay24_To_RRGGBB8_Buffer(&buffer.record, buffer.Data(), x0, xl, y0, yl, scratch.data(), pattern,
                                           depth, kNoInfo);
    }
    // Pixel (x, y) of the interpolated image, which the routine leaves in
    // the scratch image as red, green and blue planes, as (blue, green, red).
    std::vector<u32> Pixel(u32 y, u32 x) const
    {
        const size_t plane = size_t(width) * buffer.record.dwBufferYLength, at = size_t(y) * width + x;
        return {scratch[2 * plane + at], scratch[plane + at], scratch[at]};
    }
};

TEST(Bayer, ATwoByTwoMosaicTakesItsColoursFromTheCorners)
{
    Mosaic m(2, 2, 8);
    m.Set(0, 0, 10), m.Set(0, 1, 20), m.Set(1, 0, 30), m.Set(1, 1, 40);
    ASSERT_EQ(m.Run(kRggb, 0, 2, 0, 2), QVL_OK);
    EXPECT_TRUE(m.buffer.Marked(QVK_STEP_BAYER_PLANES));
    EXPECT_EQ(m.Pixel(0, 0), (std::vector<u32>{40, 25, 10}));
    EXPECT_EQ(m.Pixel(0, 1), (std::vector<u32>{40, 20, 10}));
    EXPECT_EQ(m.Pixel(1, 0), (std::vector<u32>{40, 30, 10}));
    EXPECT_EQ(m.Pixel(1, 1), (std::vector<u32>{40, 25, 10}));
    // The 2 x 2 region as planes: red, green, blue, wrapping into line 1.
    EXPECT_EQ(std::vector<uint8_t>(m.buffer.Line(0), m.buffer.Line(0) + 6),
              (std::vector<uint8_t>{10, 10, 10, 10, 25, 20}));
    EXPECT_EQ(std::vector<uint8_t>(m.buffer.Line(1), m.buffer.Line(1) + 6),
              (std::vector<uint8_t>{30, 25, 40, 40, 40, 40}));
}

// A red site inside a 3 x 3 mosaic of green neighbours and blue diagonals:
// the middle two of four decide, the extremes do not.
TEST(Bayer, InsideTheMiddleTwoOfFourNeighboursDecide)
{
    struct Case {
        u32 depth;
        u32 n, w, s, e; // green neighbours of the red centre
        u32 diagonal;   // every blue diagonal
        u32 green, blue;
    };
    const Case cases[] = {
        {8, 0, 255, 100, 110, 90, 105, 90},
        {12, 4000, 100, 2000, 3000, 4095, 156, 255},
        {10, 1023, 1023, 1023, 1023, 1023, 255, 255},
        {16, 0x8000, 0x8000, 0x8000, 0x8000, 0x8000, 128, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        // GBRG: line 1 is red, green: the centre (1, 1) of a 4 x 4 mosaic is
        // green... so use a BGGR mosaic, where (1, 1) is red.
        Mosaic m(4, 4, c.depth);
        for (u32 y = 0; y < 4; ++y)
            for (u32 x = 0; x < 4; ++x) m.Set(y, x, c.diagonal);
        m.Set(1, 1, c.depth == 8 ? 77 : 77u << (c.depth - 8));
        m.Set(0, 1, c.n), m.Set(1, 0, c.w), m.Set(2, 1, c.s), m.Set(1, 2, c.e);
        ASSERT_EQ(m.Run(QVD_COL_BAYER_BGGR, 0, 4, 0, 4), QVL_OK);
        EXPECT_EQ(m.Pixel(1, 1), (std::vector<u32>{c.blue, c.green, 77}));
    }
}

TEST(Bayer, AGreenSiteWithFullNeighboursGivesTheTopByte)
{
    Mosaic m(4, 3, 12);
    for (u32 y = 0; y < 3; ++y)
        for (u32 x = 0; x < 4; ++x) m.Set(y, x, 4095);
    ASSERT_EQ(m.Run(kRggb, 0, 4, 0, 3), QVL_OK);
    EXPECT_EQ(m.Pixel(1, 1), (std::vector<u32>{255, 255, 255}));
}

// Every pattern on a mosaic of one colour gives that colour everywhere,
// borders, corners and odd widths included.
TEST(Bayer, EveryPatternOnAOneColourMosaicGivesThatColour)
{
    const u32 patterns[] = {QVD_COL_BAYER_RGGB, QVD_COL_BAYER_GRBG, QVD_COL_BAYER_GBRG, QVD_COL_BAYER_BGGR};
    const u32 rgb[3] = {200, 120, 40};
    for (u32 depth : {8u, 10u, 16u})
        for (u32 p = 0; p < 4; ++p)
            for (u32 width : {2u, 5u, 6u})
                for (u32 height : {2u, 3u, 4u}) {
                    SCOPED_TRACE(std::to_string(depth) + " bits, pattern " + std::to_string(p) + ", " +
                                 std::to_string(width) + "x" + std::to_string(height));
                    Mosaic m(width, height, depth);
                    // The colour of site (y, x) of pattern p: index bit 0 swaps
                    // columns, bit 1 lines of the red-first arrangement.
                    for (u32 y = 0; y < height; ++y)
                        for (u32 x = 0; x < width; ++x) {
                            const u32 ry = (y ^ (p >> 1)) & 1, rx = (x ^ p) & 1;
                            const u32 colour = ry == 0 ? rx : 1 + rx;
                            m.Set(y, x, rgb[colour] << (depth - 8));
                        }
                    ASSERT_EQ(m.Run(patterns[p], 0, width, 0, height), QVL_OK);
                    for (u32 y = 0; y < height; ++y)
                        for (u32 x = 0; x < width; ++x)
                            ASSERT_EQ(m.Pixel(y, x), (std::vector<u32>{rgb[2], rgb[1], rgb[0]})) << y << "," << x;
                }
}

TEST(Bayer, TheRegionsPlanesWrapFromLineToLine)
{
    // A 4 x 2 region at (1, 1) of a 6 x 4 mosaic of one colour per site.
    Mosaic m(6, 4, 8);
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 6; ++x) m.Set(y, x, (y & 1) == 0 ? ((x & 1) == 0 ? 200 : 100) : ((x & 1) == 0 ? 100 : 50));
    ASSERT_EQ(m.Run(kRggb, 1, 4, 1, 2), QVL_OK);
    std::vector<uint8_t> stream;
    for (u32 y : {1u, 2u})
        for (u32 i = 3; i < 15; ++i) stream.push_back(m.buffer.Line(y)[i]);
    std::vector<uint8_t> expected(8, 200);
    expected.insert(expected.end(), 8, 100);
    expected.insert(expected.end(), 8, 50);
    EXPECT_EQ(stream, expected);
}

TEST(Bayer, RefusalsLeaveTheBufferAndTheMark)
{
    struct Case {
        const char* name;
        u32 bits, pattern, depth, width, height, xl;
        eStat code;
    };
    const Case cases[] = {
        {"pattern outside the table", 24, 3, 8, 4, 4, 4, QVL_ERR_BAD_PARAMETER_VALUE},
        {"not 24 bits", 16, kRggb, 8, 4, 4, 4, QVL_ERR_INTERNAL},
        {"depth 7", 24, kRggb, 7, 4, 4, 4, QVL_ERR_BAD_PARAMETER_VALUE},
        {"depth 17", 24, kRggb, 17, 4, 4, 4, QVL_ERR_BAD_PARAMETER_VALUE},
        {"one line", 24, kRggb, 8, 4, 1, 4, QVL_ERR_INTERNAL},
        {"one pixel a line", 24, kRggb, 8, 1, 4, 1, QVL_ERR_INTERNAL},
        {"region past the line", 24, kRggb, 8, 4, 4, 5, QVL_ERR_INTERNAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mosaic m(c.width, c.height, 8);
        m.buffer.record.dwBitsPerPixel = c.bits;
        m.buffer.Ramp();
        const std::vector<uint8_t> before = m.buffer.bytes;
        EXPECT_EQ(QVK_Bay24_To_RRGGBB8_Buffer(&m.buffer.record, m.buffer.Data(), 0, c.xl, 0, 1, m.scratch.data(),
                                              c.pattern, c.depth, kNoInfo),
                  c.code);
        EXPECT_EQ(m.buffer.bytes, before);
        EXPECT_FALSE(m.buffer.Marked(QVK_STEP_BAYER_PLANES));
    }
}

} // namespace
