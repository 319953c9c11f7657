// The Sequence page's format rules as tables: the format a camera is
// captured in, line lengths and their alignment, the first colour of a
// Bayer buffer, sub-sampling, sizes and file layouts.
#include "imk.h"
#include "qvb.h"
#include "sequence_format.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// These colour codes name the first colour of a Bayer pattern, plus a YUV code; rows below also
// use the bare colours 1, 3 and 7.
constexpr u32 kRggb = 0xC0021201, kGrbg = 0xC0021202, kGbrg = 0xC0021203, kBggr = 0xC0021204, kYuv = 0xC0021205;

// One call of QvwForceCaptureFormat: the camera's colour and depth, the format asked for, whether
// the call accepts them and the format it leaves.
struct ForceRow {
    u32 colour, depth, format;
    bool ok;
    u32 result;
};

TEST(SequenceFormat, CaptureFormatForcedToSuitTheCamera)
{
    // Colour 1 at depth 12 turns format 0x03 into 0x14 but keeps 0x1F. Colour 3 at depth 24 and
    // colour 7 are refused, so their result column is not checked.
    const ForceRow rows[] = {
        {1, 12, 0x03, true, 0x14},     {1, 12, 0x1F, true, 0x1F},     {1, 10, 0x13, true, 0x13},
        {1, 8, 0x02, true, 0x01},      {1, 16, 0x01, true, 0x01},     {1, 32, 0x11, true, 0x03},
        {1, 24, 0x11, true, 0x11}, // no row: kept
        {kRggb, 8, 0x01, true, 0x01},  {kBggr, 10, 0x14, true, 0x17}, {kGrbg, 16, 0x20, true, 0x20},
        {kGbrg, 32, 0x11, true, 0x03}, {kYuv, 8, 0x11, true, 0x11},   {kYuv, 8, 0x02, true, 0x1E},
        {kYuv, 10, 0x01, true, 0x1E},  {3, 8, 0x20, true, 0x20},      {3, 8, 0x01, true, 0x11},
        {3, 12, 0x0F, true, 0x0F},     {3, 16, 0x01, true, 0x09},     {3, 24, 0x11, false, 0},
        {7, 8, 0x01, false, 0},
    };
    // The format is passed by pointer and changed in place, so each row starts from its own copy.
    for (const ForceRow& r : rows) {
        u32 format = r.format;
        EXPECT_EQ(QvwForceCaptureFormat(r.colour, r.depth, &format), r.ok) << std::hex << r.colour << " " << r.depth;
        if (r.ok) {
            EXPECT_EQ(format, r.result) << std::hex << r.colour << " " << std::dec << r.depth;
        }
    }
}

// Pixels to raw line bytes, then raw bytes aligned for a board unit and tap count.
struct AlignRow {
    u32 format, width, unit, taps, raw, aligned;
};

TEST(SequenceFormat, LineLengthsAndAlignment)
{
    // 12-bit 0x1B rounds 1001 pixels up to 1502 bytes, then aligns to 1506. Two taps of unit 8
    // take 2002 to 2016. A tap count of 0 still aligns 1001 to 1008.
    const AlignRow rows[] = {
        {0x01, 1000, 4, 1, 1000, 1000}, {0x01, 1001, 4, 1, 1001, 1004}, {0x1B, 1001, 4, 1, 1502, 1506},
        {0x1F, 1001, 4, 1, 2002, 2004}, {0x11, 1001, 4, 1, 3003, 3012}, {0x03, 1001, 4, 1, 4004, 4004},
        {0x02, 1001, 8, 2, 2002, 2016}, {0x09, 10, 8, 1, 60, 96},       {0x01, 1001, 8, 0, 1001, 1008},
    };
    for (const AlignRow& r : rows) {
        u32 const raw = QvwLineBytes(r.format, r.width);
        EXPECT_EQ(raw, r.raw) << std::hex << r.format << std::dec << " " << r.width;
        EXPECT_EQ(QvwAlignLine(raw, QvwFormatBits(r.format), r.unit, r.taps), r.aligned)
            << std::hex << r.format << std::dec << " " << r.width;
    }
}

TEST(SequenceFormat, BitsPerPixel)
{
    // Codes 0x04, 0x21 and 0x00 have no size and give 0 bits.
    const std::pair<u32, u32> rows[] = {{0x01, 8},  {0x16, 8},  {0x1B, 12}, {0x1F, 16}, {0x02, 16},
                                        {0x1E, 16}, {0x11, 24}, {0x20, 24}, {0x10, 32}, {0x0E, 48},
                                        {0x04, 0},  {0x21, 0},  {0x00, 0}};
    // The table's codes are offsets from QVL_DST_FORMAT here.
    for (auto [format, bits] : rows) EXPECT_EQ(QvwFormatBits(QVL_DST_FORMAT + format), bits) << std::hex << format;
}

TEST(SequenceFormat, FirstColourFollowsTheOffsets)
{
    // A pixel offset into a Bayer buffer and the pattern that then starts it.
    struct Row {
        u32 colour, x, y, pattern;
    } const rows[] = {
        {kRggb, 0, 0, QVB_BAYER_RGGB}, {kRggb, 1, 0, QVB_BAYER_GRBG}, {kRggb, 0, 1, QVB_BAYER_GBRG},
        {kRggb, 1, 1, QVB_BAYER_BGGR}, {kGrbg, 3, 5, QVB_BAYER_GBRG}, {kGbrg, 1, 0, QVB_BAYER_BGGR},
        {kBggr, 2, 1, QVB_BAYER_GRBG}, {1, 1, 0, QVB_BAYER_GRBG},     {3, 0, 0, QVB_BAYER_RGGB},
    };
    // An odd x swaps colours within a row, and an odd y swaps the rows. So RGGB at (1,1) starts
    // BGGR, and GRBG at (3,5) starts GBRG. Colours 1 and 3 follow RGGB here.
    for (const Row& r : rows) {
        u32 pattern = 0;
        ASSERT_TRUE(QvwFirstColour(r.colour, r.x, r.y, &pattern)) << std::hex << r.colour;
        EXPECT_EQ(pattern, r.pattern) << std::hex << r.colour << " " << r.x << " " << r.y;
    }
    u32 pattern = 0;
    // A YUV buffer has no Bayer pattern, so the call fails.
    EXPECT_FALSE(QvwFirstColour(kYuv, 0, 0, &pattern));
}

TEST(SequenceFormat, SubSampling)
{
    // Codes 1 to 4 divide the length by 1, 2, 4 and 8, rounding up: 1001 becomes 501, then 251,
    // then 126.
    const std::pair<u32, u32> rows[] = {{1, 1001}, {2, 501}, {3, 251}, {4, 126}};
    for (auto [code, length] : rows) {
        u32 n = 1001;
        ASSERT_TRUE(QvwSubsample(QVL_ACQ_XSUB + code, &n)) << code;
        EXPECT_EQ(n, length) << code;
    }
    // Code 5 and a bare 0 are refused.
    u32 n = 1001;
    EXPECT_FALSE(QvwSubsample(QVL_ACQ_XSUB + 5, &n));
    EXPECT_FALSE(QvwSubsample(0, &n));
}

TEST(SequenceFormat, PlaybackDelayStaysBetweenOneMillisecondAndOneSecond)
{
    // 1000 ms divided by the rate, so 30 per second gives 33. The result is held between 1 and
    // 1000: a zero, negative or NaN rate waits a second, and a huge rate or infinity waits 1 ms.
    const std::pair<float, u32> rows[] = {{25.0f, 40},   {10.0f, 100},  {30.0f, 33},      {0.0f, 1000},
                                          {-5.0f, 1000}, {0.2f, 1000},  {5000.0f, 1},     {1e30f, 1},
                                          {NAN, 1000},   {INFINITY, 1}, {-INFINITY, 1000}};
    for (auto [rate, delay] : rows) EXPECT_EQ(QvwFrameDelay(rate), delay) << rate;
}

TEST(SequenceFormat, DisplayFormatTexts)
{
    EXPECT_STREQ(QvwDisplayFormatText(0xC0022601), " 8 bit mono");
    EXPECT_STREQ(QvwDisplayFormatText(0x20), " 8 bit RGB planar");
    // A code with no text gives " ?", keeping the leading space of the known texts.
    EXPECT_STREQ(QvwDisplayFormatText(0x16), " ?");
}

// Every listed format has a size and a file layout whose line fits the
// capture line.
TEST(SequenceFormat, FileLayoutsFitTheirLines)
{
    // Widths of 1, 2 and 1001 check rounding at the smallest lines and at an odd width.
    for (int row = 0; row < kQvwFormatRowCount; ++row) {
        u32 const format = kQvwFormatRows[row].format;
        ASSERT_NE(QvwFormatBits(format), 0u) << kQvwFormatRows[row].label;
        for (u32 width : {1u, 2u, 1001u}) {
            tQvwFileLayout const layout = QvwFileLayout(format, width);
            EXPECT_LE(layout.lineBytes, QvwAlignLine(QvwLineBytes(format, width), QvwFormatBits(format), 4, 1))
                << kQvwFormatRows[row].label << " " << width;
        }
    }
    // The file layout's width can differ from the capture's: 1001 pixels of 0x1B are written as
    // 501 BGR24 pixels, and 100 pixels of 0x03 or 0x0E become 200 or 300.
    EXPECT_EQ(QvwFileLayout(0x1B, 1001).toolkitFormat, IMK_BGR24);
    EXPECT_EQ(QvwFileLayout(0x1B, 1001).width, 501u);
    EXPECT_EQ(QvwFileLayout(0x03, 100).width, 200u);
    EXPECT_EQ(QvwFileLayout(0x0E, 100).width, 300u);
}

} // namespace
