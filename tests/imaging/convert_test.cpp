// QVI_Convert: the pair table, one row per formula family, the size checks
// and the answers to buffers that are not fit to convert.
#include "qvb_fault.h"
#include "test_buffers.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Builds a format number by ORing an index into a fixed base, so the table test can walk indices 0
// to 0x20 as formats.
constexpr u32 fmt(u32 number) { return 0xC0022600u | number; }

// One single-line conversion with its worked bytes: width pixels read from the source bytes, and
// the exact content expected in a destination of width × destinationBytes bytes.
struct FormulaCase {
    const char* name;
    u32 source;
    u32 width;
    std::vector<uint8_t> pixels;
    u32 destination;
    u32 destinationBytes; // per pixel
    std::vector<uint8_t> expected;
};

// Worked values of each formula family (the destination starts as 0xEE, so
// an X byte that is left alone shows as 0xEE).
const FormulaCase kFormulas[] = {
    {"mono8 to mono16 (not scaled)", QVL_DST_FORMAT_MONO8, 1, {0xB7}, QVL_DST_FORMAT_MONO12, 2, {0xB7, 0x00}},
    {"mono8 to mono32", QVL_DST_FORMAT_MONO8, 1, {0xB7}, QVL_DST_FORMAT_MONO32, 4, {0xB7, 0, 0, 0}},
    {"mono8 to RGB15", QVL_DST_FORMAT_MONO8, 1, {0xB7}, QVL_DST_FORMAT_RGB15, 2, {0xD6, 0x5A}},
    {"mono8 to BGR15", QVL_DST_FORMAT_MONO8, 1, {0xB7}, QVL_DST_FORMAT_BGR15, 2, {0xD6, 0x5A}},
    {"mono8 to RGB16", QVL_DST_FORMAT_MONO8, 1, {0xB7}, QVL_DST_FORMAT_RGB16, 2, {0xB6, 0xB5}},
    {"mono8 fills the X byte", QVL_DST_FORMAT_MONO8, 1, {0xB7}, QVL_DST_FORMAT_XBGR32, 4, {0xB7, 0xB7, 0xB7, 0xB7}},
    {"mono8 to RGB32", QVL_DST_FORMAT_MONO8, 1, {0xB7}, QVL_DST_FORMAT_RGB32, 4, {0xB7, 0x70, 0xCB, 0x2D}},
    {"mono8 to BGR36", QVL_DST_FORMAT_MONO8, 1, {0xB7}, QVL_DST_FORMAT_BGR36, 6, {0xB7, 0, 0xB7, 0, 0xB7, 0}},
    {"mono8 to RGB24", QVL_DST_FORMAT_MONO8, 1, {0xB7}, QVL_DST_FORMAT_RGB24, 3, {0xB7, 0xB7, 0xB7}},
    {"mono16 to mono8", QVL_DST_FORMAT_MONO16, 1, {0xCD, 0xAB}, QVL_DST_FORMAT_MONO8, 1, {0xAB}},
    {"mono16 to RGB15", QVL_DST_FORMAT_MONO16, 1, {0xCD, 0xAB}, QVL_DST_FORMAT_RGB15, 2, {0xB5, 0x56}},
    {"mono16 to RGB16", QVL_DST_FORMAT_MONO16, 1, {0xCD, 0xAB}, QVL_DST_FORMAT_RGB16, 2, {0x55, 0xAD}},
    {"mono16 to BGRX32", QVL_DST_FORMAT_MONO16, 1, {0xCD, 0xAB}, QVL_DST_FORMAT_BGRX32, 4, {0xAB, 0xAB, 0xAB, 0xAB}},
    {"mono16 to RGB48",
     QVL_DST_FORMAT_MONO16,
     1,
     {0xCD, 0xAB},
     QVL_DST_FORMAT_RGB48,
     6,
     {0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB}},
    {"mono16 to RGB32", QVL_DST_FORMAT_MONO16, 1, {0xCD, 0xAB}, QVL_DST_FORMAT_RGB32, 4, {0xAF, 0xF2, 0xEA, 0xAB}},
    {"mono10 to mono8", QVL_DST_FORMAT_MONO10, 1, {0xB5, 0x02}, QVL_DST_FORMAT_MONO8, 1, {0xAD}},
    {"mono10 to RGB15", QVL_DST_FORMAT_MONO10, 1, {0xB5, 0x02}, QVL_DST_FORMAT_RGB15, 2, {0xB5, 0x56}},
    {"mono10 to RGB16", QVL_DST_FORMAT_MONO10, 1, {0xB5, 0x02}, QVL_DST_FORMAT_RGB16, 2, {0x75, 0xAD}},
    {"mono10 to RGB32", QVL_DST_FORMAT_MONO10, 1, {0xB5, 0x02}, QVL_DST_FORMAT_RGB32, 4, {0xB5, 0x52, 0x6B, 0xAD}},
    {"mono10 above its depth, as stored",
     QVL_DST_FORMAT_MONO10,
     1,
     {0xFF, 0x07},
     QVL_DST_FORMAT_RGB15,
     2,
     {0xFF, 0x7F}},
    {"mono12 full scale", QVL_DST_FORMAT_MONO12, 1, {0xFF, 0x0F}, QVL_DST_FORMAT_MONO8, 1, {0xFF}},
    {"mono14 to RGB16", QVL_DST_FORMAT_MONO14, 1, {0xBC, 0x2A}, QVL_DST_FORMAT_RGB16, 2, {0x55, 0xAD}},
    {"packed mono12B to mono8", QVL_DST_FORMAT_MONO12B, 2, {0xAB, 0xC1, 0x23}, QVL_DST_FORMAT_MONO8, 1, {0xAB, 0x12}},
    {"packed mono12B to mono16",
     QVL_DST_FORMAT_MONO12B,
     2,
     {0xAB, 0xC1, 0x23},
     QVL_DST_FORMAT_MONO16,
     2,
     {0xBC, 0x0A, 0x23, 0x01}},
    {"RGB48 to RGB15",
     QVL_DST_FORMAT_RGB48,
     1,
     {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A},
     QVL_DST_FORMAT_RGB15,
     2,
     {0x42, 0x4D}},
    {"RGB48 to BGR16",
     QVL_DST_FORMAT_RGB48,
     1,
     {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A},
     QVL_DST_FORMAT_BGR16,
     2,
     {0xB3, 0x12}},
    {"RGB48 keeps the X byte",
     QVL_DST_FORMAT_RGB48,
     1,
     {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A},
     QVL_DST_FORMAT_BGRX32,
     4,
     {0x12, 0x56, 0x9A, 0xEE}},
    {"RGB48 to BGR48",
     QVL_DST_FORMAT_RGB48,
     1,
     {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A},
     QVL_DST_FORMAT_BGR48,
     6,
     {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}},
    {"RGB48 to RGB32",
     QVL_DST_FORMAT_RGB48,
     1,
     {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A},
     QVL_DST_FORMAT_RGB32,
     4,
     {0x48, 0x90, 0x95, 0x9A}},
    {"RGB36 to RGB48",
     QVL_DST_FORMAT_RGB36,
     1,
     {0x23, 0x01, 0x56, 0x04, 0x89, 0x07},
     QVL_DST_FORMAT_RGB48,
     6,
     {0x30, 0x12, 0x60, 0x45, 0x90, 0x78}},
    {"RGB36 to RGB16",
     QVL_DST_FORMAT_RGB36,
     1,
     {0x23, 0x01, 0x56, 0x04, 0x89, 0x07},
     QVL_DST_FORMAT_RGB16,
     2,
     {0x22, 0x7A}},
    {"RGB36 to XRGB32",
     QVL_DST_FORMAT_RGB36,
     1,
     {0x23, 0x01, 0x56, 0x04, 0x89, 0x07},
     QVL_DST_FORMAT_XRGB32,
     4,
     {0xEE, 0x78, 0x45, 0x12}},
    {"RGB36 to RGB32",
     QVL_DST_FORMAT_RGB36,
     1,
     {0x23, 0x01, 0x56, 0x04, 0x89, 0x07},
     QVL_DST_FORMAT_RGB32,
     4,
     {0x48, 0x50, 0x91, 0x78}},
    {"RGB32 to BGR32 keeps bits 10 and 11",
     QVL_DST_FORMAT_RGB32,
     1,
     {0xC7, 0x5F, 0xD5, 0xAA},
     QVL_DST_FORMAT_BGR32,
     4,
     {0xAB, 0x5E, 0xD5, 0xF1}},
    {"RGB32 to RGB32",
     QVL_DST_FORMAT_RGB32,
     1,
     {0xC7, 0x5F, 0xD5, 0xAA},
     QVL_DST_FORMAT_RGB32,
     4,
     {0xC7, 0x5F, 0xD5, 0xAA}},
    {"RGB32 to RGB15", QVL_DST_FORMAT_RGB32, 1, {0xC7, 0x5F, 0xD5, 0xAA}, QVL_DST_FORMAT_RGB15, 2, {0x5E, 0x55}},
    {"RGB32 to BGR16", QVL_DST_FORMAT_RGB32, 1, {0xC7, 0x5F, 0xD5, 0xAA}, QVL_DST_FORMAT_BGR16, 2, {0xB5, 0xF2}},
    {"RGB32 to RGBX32",
     QVL_DST_FORMAT_RGB32,
     1,
     {0xC7, 0x5F, 0xD5, 0xAA},
     QVL_DST_FORMAT_RGBX32,
     4,
     {0xAA, 0x55, 0xF1, 0xEE}},
    {"RGB32 to RGB48",
     QVL_DST_FORMAT_RGB32,
     1,
     {0xC7, 0x5F, 0xD5, 0xAA},
     QVL_DST_FORMAT_RGB48,
     6,
     {0xC7, 0x03, 0x55, 0x01, 0xAB, 0x02}},
    {"RGB24 to BGR15", QVL_DST_FORMAT_RGB24, 1, {0x12, 0x9A, 0xF3}, QVL_DST_FORMAT_BGR15, 2, {0x7E, 0x0A}},
    {"RGB24 to RGB16", QVL_DST_FORMAT_RGB24, 1, {0x12, 0x9A, 0xF3}, QVL_DST_FORMAT_RGB16, 2, {0xC2, 0xF4}},
    {"RGB24 keeps the X byte",
     QVL_DST_FORMAT_RGB24,
     1,
     {0x12, 0x9A, 0xF3},
     QVL_DST_FORMAT_XBGR32,
     4,
     {0xEE, 0x12, 0x9A, 0xF3}},
    {"RGB24 to BGR48",
     QVL_DST_FORMAT_RGB24,
     1,
     {0x12, 0x9A, 0xF3},
     QVL_DST_FORMAT_BGR48,
     6,
     {0xF3, 0, 0x9A, 0, 0x12, 0}},
    {"RGB24 to BGR32", QVL_DST_FORMAT_RGB24, 1, {0x12, 0x9A, 0xF3}, QVL_DST_FORMAT_BGR32, 4, {0xF3, 0xA0, 0x89, 0x04}},
    {"RGB24 to BGR24", QVL_DST_FORMAT_RGB24, 1, {0x12, 0x9A, 0xF3}, QVL_DST_FORMAT_BGR24, 3, {0xF3, 0x9A, 0x12}},
    {"BGRX32 drops X", QVL_DST_FORMAT_BGRX32, 1, {1, 2, 3, 4}, QVL_DST_FORMAT_RGB24, 3, {1, 2, 3}},
    {"mono12x2 to RGB24",
     QVL_DST_FORMAT_MONO12X2,
     2,
     {0xAB, 0xC1, 0x23},
     QVL_DST_FORMAT_RGB24,
     3,
     {0xAB, 0xAB, 0xAB, 0x12, 0x12, 0x12}},
    {"mono12x2 fills the X byte",
     QVL_DST_FORMAT_MONO12X2,
     2,
     {0xAB, 0xC1, 0x23},
     QVL_DST_FORMAT_XRGB32,
     4,
     {0xAB, 0xAB, 0xAB, 0xAB, 0x12, 0x12, 0x12, 0x12}},
    {"mono12x2 odd width converts the last pixel",
     QVL_DST_FORMAT_MONO12X2,
     1,
     {0xAB, 0xC1},
     QVL_DST_FORMAT_RGB24,
     3,
     {0xAB, 0xAB, 0xAB}},
    {"YUV grey pair",
     QVL_DST_FORMAT_YUV422,
     2,
     {100, 128, 150, 128},
     QVL_DST_FORMAT_RGB24,
     3,
     {100, 100, 100, 150, 150, 150}},
    {"YUV clamped red",
     QVL_DST_FORMAT_YUV422,
     2,
     {50, 200, 60, 40},
     QVL_DST_FORMAT_RGB24,
     3,
     {177, 89, 0, 0xBB, 0x63, 0x00}},
    {"YUV keeps the X byte",
     QVL_DST_FORMAT_YUV422,
     2,
     {50, 200, 60, 40},
     QVL_DST_FORMAT_RGBX32,
     4,
     {0, 89, 177, 0xEE, 0x00, 0x63, 0xBB, 0xEE}},
};

// The stride is the byte count of the case's pixels, so each source is one unpadded line; packed
// mono12B with width 2, for example, gets stride 3.
u32 sourceStride(const FormulaCase& c) { return static_cast<u32>(c.pixels.size()); }

// Worked table example: mono8 0xB7 to RGB15 puts 0xB7 >> 3 = 0x16 into all three 5-bit fields,
// 0x16 << 10 | 0x16 << 5 | 0x16 = 0x5AD6, stored low byte first as D6 5A. Packed mono12B bytes AB
// C1 23 hold 0xABC and 0x123; mono16 stores them as BC 0A 23 01, and mono8 keeps their top 8 bits,
// AB and 12.
TEST(ConvertFormulas, EachFamilyGivesItsWorkedValues)
{
    // RGB32 rows: 0xAAD55FC7 holds 0x3C7 in bits 0–9, 0x155 in bits 12–21 and 0x2AB in bits 22–31.
    // RGB48 writes those three as 16-bit words in that order, and BGR32 swaps the outer two fields
    // while bits 10 and 11 keep their value.
    for (const FormulaCase& c : kFormulas) {
        SCOPED_TRACE(c.name);
        // Height 1, so each case converts exactly one line. RGB36 words 0x123, 0x456 and 0x789
        // widen to RGB48 by a 4-bit shift, giving 0x1230, 0x4560 and 0x7890.
        TestBuffer src(c.source, c.width, 1, sourceStride(c));
        // mono10 rows: bytes B5 02 are 0x2B5. Mono8 takes 0x2B5 >> 2 = 0xAD, and RGB15 puts 0x2B5
        // >> 5 = 0x15 in each field, giving 0x56B5, stored as B5 56.
        std::copy(c.pixels.begin(), c.pixels.end(), src.bytes().begin());
        // The destination width is 0, so the pixel count comes from the source and the destination
        // only has to hold one line of width × destinationBytes. The 0xEE fill makes any byte the
        // conversion leaves alone, such as the X byte from a colour source, show in the
        // comparison.
        TestBuffer dst(c.destination, 0, 1, c.width * c.destinationBytes, 0xEE);
        // ASSERT stops the whole table walk at the first refused pair. For RGB48 to RGB15, the
        // high bytes 0x12, 0x56 and 0x9A shift right by 3 to 2, 10 and 19, which land in bits 0, 5
        // and 10 as 0x4D42.
        ASSERT_EQ(QVI_Convert(src.handle(), dst.handle()), QVL_OK);
        // The destination is exactly one line long, so this compares every byte written and every
        // byte left alone. From the mono rows the X byte takes the grey value; from RGB48, RGB36,
        // RGB32, RGB24 and YUV it stays 0xEE. With U = V = 128, the YUV pixels come out grey at
        // their Y values, 100 and 150.
        EXPECT_EQ(dst.bytes(), c.expected);
    }
}

// Every format number against every other: exactly the 199 pairs convert.
TEST(ConvertTable, HoldsTheKnownPairsAndAnswers10ForTheRest)
{
    // Counts the pairs that answer OK; the assert below lets only OK or not-implemented through,
    // so no other status can hide in the count.
    int converted = 0;
    // That gives 33 × 33 = 1089 pairs: every index from 0 to 0x20 as both source and destination,
    // same-format pairs included.
    for (u32 s = 0; s <= 0x20; ++s) {
        for (u32 d = 0; d <= 0x20; ++d) {
            // A 2 × 2 image with stride 16 holds every format's line here (six-byte pixels need
            // 12), so the status reflects the pair table alone.
            TestBuffer src(fmt(s), 2, 2, 16);
            // Every source carries the duplicate method and RGGB pattern, so Bayer sources meet a
            // combination that converts.
            src.bayer(QVB_BAYER_DUPLICATE, QVB_BAYER_RGGB);
            TestBuffer dst(fmt(d), 2, 2, 16);
            eStat st = QVI_Convert(src.handle(), dst.handle());
            ASSERT_TRUE(st == QVL_OK || st == QVL_ERR_NOT_IMPLEMENTED) << std::hex << s << " " << d << " " << st;
            // A bool adds as 0 or 1, so only OK answers raise the count.
            converted += st == QVL_OK;
        }
    }
    // The count pins the table: adding or removing a pair changes 199.
    EXPECT_EQ(converted, 199);
}

// A zero format on either side and a null destination are refused as internal errors. A nonzero
// format number with no table entry gets not-implemented, so the buffer checks run before the pair
// lookup.
TEST(ConvertChecks, BuffersNotFitToConvertGive8BeforeTheKeyIsLookedAt)
{
    TestBuffer src(QVL_DST_FORMAT_MONO8, 4, 2, 4);
    TestBuffer dst(QVL_DST_FORMAT_RGB24, 4, 2, 12);
    TestBuffer zero(0, 4, 2, 12);
    EXPECT_EQ(QVI_Convert(src.handle(), zero.handle()), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVI_Convert(zero.handle(), dst.handle()), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVI_Convert(src.handle(), nullptr), QVL_ERR_INTERNAL);

    TestBuffer unknown(0x12345678, 4, 2, 12);
    EXPECT_EQ(QVI_Convert(src.handle(), unknown.handle()), QVL_ERR_NOT_IMPLEMENTED);

    // A buffer created with no memory and size 0 exists but is not ready; converting from it is
    // refused as an internal error, just like a zero format.
    hQvbBuf notReady = nullptr;
    ASSERT_EQ(QVB_BufferCreate(&notReady, QVB_TYPE_SYSTEM_SOFTWARE, nullptr, 0, nullptr), QVL_OK);
    EXPECT_EQ(QVI_Convert(notReady, dst.handle()), QVL_ERR_INTERNAL);
    QVB_BufferDestroy(&notReady);
}

TEST(ConvertChecks, AFailedParameterReadFailsTheCallAndWritesNothing)
{
    // Each of the four parameter reads fails in turn on a fresh source. Whichever one fails, the
    // call answers internal error and all 2 × 12 = 24 destination bytes stay 0xEE, so every read
    // happens before any pixel is written.
    for (etQvbParam id : {QVB_BUF_STRIDE, QVB_BUF_HEIGHT, QVB_BUF_WIDTH, QVB_BUF_ADDRESS}) {
        TestBuffer src(QVL_DST_FORMAT_MONO8, 4, 2, 4, 0x80);
        TestBuffer dst(QVL_DST_FORMAT_RGB24, 4, 2, 12, 0xEE);
        ASSERT_EQ(QVB_FaultFailGet(src.handle(), id), QVL_OK);
        EXPECT_EQ(QVI_Convert(src.handle(), dst.handle()), QVL_ERR_INTERNAL) << id;
        EXPECT_EQ(dst.bytes(), std::vector<uint8_t>(24, 0xEE));
    }
}

// The destination height and stride, and the status they should get, for the fixed source below.
struct SizeCase {
    const char* name;
    u32 dstHeight, dstStride;
    eStat expected;
};

// A 4-line source needs a destination of height at least 4 and stride at least 15. The 1 × 60 case
// has 60 bytes in total yet is refused, so the check is per line, not on the total.
TEST(ConvertChecks, DestinationMustHoldHLinesOfOneConvertedLine)
{
    // Source 5 x 4 mono8 into RGB24: one line is 15 bytes.
    const SizeCase cases[] = {
        {"exact", 4, 15, QVL_OK},
        {"one byte short per line", 4, 14, QVL_ERR_INTERNAL},
        {"one line short", 3, 15, QVL_ERR_INTERNAL},
        {"fewer lines of a larger stride (enough bytes in all)", 1, 60, QVL_ERR_INTERNAL},
        {"more room", 5, 16, QVL_OK},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestBuffer src(QVL_DST_FORMAT_MONO8, 5, 4, 5, 7);
        TestBuffer dst(QVL_DST_FORMAT_RGB24, 5, c.dstHeight, c.dstStride, 0xEE);
        EXPECT_EQ(QVI_Convert(src.handle(), dst.handle()), c.expected);
        // Only refused cases check the destination: a refusal must leave every byte at 0xEE.
        if (c.expected != QVL_OK) {
            EXPECT_EQ(dst.bytes(), std::vector<uint8_t>(dst.bytes().size(), 0xEE));
        }
    }
}

TEST(ConvertChecks, SourceLinesMustFitTheSourceStride)
{
    // Each source stride is too small for its line. The 4 mono16 pixels below need 8 bytes but get
    // 7, and a 3-pixel YUV 4:2:2 line with stride 8 is refused as well.
    TestBuffer packed(QVL_DST_FORMAT_MONO12B, 4, 2, 5); // 4 packed samples need 6 bytes
    TestBuffer dst(QVL_DST_FORMAT_MONO8, 4, 2, 4);
    EXPECT_EQ(QVI_Convert(packed.handle(), dst.handle()), QVL_ERR_INTERNAL);
    TestBuffer words(QVL_DST_FORMAT_MONO16, 4, 2, 7);
    EXPECT_EQ(QVI_Convert(words.handle(), dst.handle()), QVL_ERR_INTERNAL);
    TestBuffer yuvOdd(QVL_DST_FORMAT_YUV422, 3, 2, 8);
    TestBuffer rgb(QVL_DST_FORMAT_RGB24, 3, 2, 9);
    EXPECT_EQ(QVI_Convert(yuvOdd.handle(), rgb.handle()), QVL_ERR_INTERNAL);
}

TEST(ConvertChecks, PackedMono12bLinesAreReadWithinTheirBytes)
{
    // 5 samples packed in 8 bytes a line, exactly the buffer's size.
    TestBuffer src(QVL_DST_FORMAT_MONO12B, 5, 3, 8);
    // Each pair of samples takes 3 bytes, so the fifth sample comes from byte 6 and the high
    // nibble of byte 7, the last byte of the line.
    for (int y = 0; y < 3; ++y) {
        uint8_t* l = src.line(y);
        l[0] = 0x10, l[1] = 0x02, l[2] = 0x03, l[3] = 0x04, l[4] = 0x05, l[5] = 0x06, l[6] = 0x07, l[7] = 0x80;
    }
    TestBuffer dst(QVL_DST_FORMAT_MONO16, 5, 3, 10);
    ASSERT_EQ(QVI_Convert(src.handle(), dst.handle()), QVL_OK);
    // Pairs split as b0 << 4 | b1 >> 4 and (b1 & 0x0F) << 8 | b2. So 10 02 03 give 0x100 and
    // 0x203, 04 05 06 give 0x040 and 0x506, and the last sample, from 07 80, is 0x07 << 4 | 0x80
    // >> 4 = 0x078.
    const u32 expected[5] = {0x100, 0x203, 0x040, 0x506, 0x078};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(dst.word16(2 * x), expected[x]) << x;
}

// When format, height and stride match, the call copies the whole buffer, so the 5 padding bytes
// after 3 mono8 pixels of each 8-byte line arrive too. The destination's width 0 does not stop
// this.
TEST(ConvertBlockCopy, EqualGeometryCopiesTheWholeBufferPaddingIncluded)
{
    for (u32 format : {QVL_DST_FORMAT_MONO8, QVL_DST_FORMAT_MONO16}) {
        TestBuffer src(format, 3, 4, 8);
        // Byte i holds i, so any shifted or skipped byte shows in the comparison.
        for (size_t i = 0; i < src.bytes().size(); ++i) src.bytes()[i] = static_cast<uint8_t>(i);
        TestBuffer dst(format, 0, 4, 8, 0xEE);
        ASSERT_EQ(QVI_Convert(src.handle(), dst.handle()), QVL_OK);
        EXPECT_EQ(dst.bytes(), src.bytes());
    }
}

// No lines and no pixels both succeed and write nothing: all 2 × 16 = 32 destination bytes stay
// 0xEE.
TEST(ConvertEmpty, NoLinesOrNoPixelsConvertNothing)
{
    TestBuffer none(QVL_DST_FORMAT_RGB24, 4, 0, 12);
    TestBuffer dst(QVL_DST_FORMAT_BGRX32, 4, 2, 16, 0xEE);
    EXPECT_EQ(QVI_Convert(none.handle(), dst.handle()), QVL_OK);
    TestBuffer narrow(QVL_DST_FORMAT_RGB24, 0, 2, 12);
    EXPECT_EQ(QVI_Convert(narrow.handle(), dst.handle()), QVL_OK);
    EXPECT_EQ(dst.bytes(), std::vector<uint8_t>(32, 0xEE));
}

// A method and pattern combination with no kernel for the destination gives bad-parameter-value
// and writes nothing, while the same source with another pattern or destination succeeds. The last
// row pairs named constants yet gets not-implemented.
TEST(ConvertBayer, MethodsAndPatternsWithoutAKernelGive3)
{
    struct Case {
        u32 source, destination, method, pattern;
        eStat expected;
    };
    const Case cases[] = {
        {QVL_DST_FORMAT_BAYER8, QVL_DST_FORMAT_RGBX32, QVB_BAYER_AVERAGE, QVB_BAYER_RGGB, QVL_ERR_BAD_PARAMETER_VALUE},
        {QVL_DST_FORMAT_BAYER8, QVL_DST_FORMAT_RGBX32, QVB_BAYER_DUPLICATE, QVB_BAYER_GBRG, QVL_OK},
        {QVL_DST_FORMAT_BAYER8, QVL_DST_FORMAT_BGR16, QVB_BAYER_DUPLICATE, QVB_BAYER_GRBG, QVL_ERR_BAD_PARAMETER_VALUE},
        {QVL_DST_FORMAT_BAYER8, QVL_DST_FORMAT_BGR16, QVB_BAYER_DUPLICATE, QVB_BAYER_RGGB, QVL_OK},
        {QVL_DST_FORMAT_BAYER12, QVL_DST_FORMAT_RGBX32, QVB_BAYER_MEDIAN, QVB_BAYER_BGGR, QVL_ERR_BAD_PARAMETER_VALUE},
        {QVL_DST_FORMAT_BAYER12, QVL_DST_FORMAT_BGRX32, QVB_BAYER_MEDIAN, QVB_BAYER_BGGR, QVL_OK},
        {QVL_DST_FORMAT_BAYER16, QVL_DST_FORMAT_RGB24, 0x409, QVB_BAYER_RGGB, QVL_ERR_BAD_PARAMETER_VALUE},
        {QVL_DST_FORMAT_BAYER10, QVL_DST_FORMAT_RGB16, QVB_BAYER_AVERAGE, 0x50A, QVL_ERR_BAD_PARAMETER_VALUE},
        {QVL_DST_FORMAT_BAYER10, QVL_DST_FORMAT_BGR16, QVB_BAYER_DUPLICATE, QVB_BAYER_RGGB, QVL_ERR_NOT_IMPLEMENTED},
    };
    for (const Case& c : cases) {
        // A 4 × 4 source with an 8-byte stride, filled with 0x40, carrying each case's method and
        // pattern.
        TestBuffer src(c.source, 4, 4, 8, 0x40);
        src.bayer(c.method, c.pattern);
        TestBuffer dst(c.destination, 4, 4, 16, 0xEE);
        EXPECT_EQ(QVI_Convert(src.handle(), dst.handle()), c.expected)
            << std::hex << c.source << " " << c.destination << " " << c.method << " " << c.pattern;
        if (c.expected != QVL_OK) {
            EXPECT_EQ(dst.bytes(), std::vector<uint8_t>(64, 0xEE));
        }
    }
}

TEST(ConvertBayer, MosaicsBelow2x2AreRefused)
{
    // Bayer sources narrower or shorter than 2 pixels, width 0 included, are refused as internal
    // errors. The non-Bayer empty sources of ConvertEmpty succeed instead.
    for (auto [w, h] : {std::pair<u32, u32>{1, 4}, {4, 1}, {1, 1}, {0, 2}}) {
        TestBuffer src(QVL_DST_FORMAT_BAYER8, w, h, 4);
        src.bayer(QVB_BAYER_DUPLICATE, QVB_BAYER_RGGB);
        TestBuffer dst(QVL_DST_FORMAT_RGB24, 4, 4, 12, 0xEE);
        EXPECT_EQ(QVI_Convert(src.handle(), dst.handle()), QVL_ERR_INTERNAL) << w << "x" << h;
    }
}

} // namespace

namespace {

// The library keeps no state: threads converting one source into their own
// destinations (while buffers come and go in the buffer library) all get the
// same result.
TEST(ConvertThreads, ConcurrentConversionsDoNotInteract)
{
    // A 64 × 48 mosaic whose byte i is i × 13 truncated to 8 bits, converted once on this thread
    // to give the reference result.
    TestBuffer src(QVL_DST_FORMAT_BAYER8, 64, 48, 64);
    for (size_t i = 0; i < src.bytes().size(); ++i) src.bytes()[i] = static_cast<uint8_t>(i * 13);
    src.bayer(QVB_BAYER_AVERAGE, QVB_BAYER_GRBG);
    TestBuffer reference(QVL_DST_FORMAT_BGRX32, 64, 48, 256);
    ASSERT_EQ(QVI_Convert(src.handle(), reference.handle()), QVL_OK);

    std::vector<std::thread> threads;
    // One counter per thread, each written only by its own thread, so no lock is needed; they are
    // read only after every join.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        // t is captured by value so each thread keeps its own index; src and reference are shared
        // by reference and only read.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // A new destination each round, so buffers are created and destroyed while other
                // threads convert.
                TestBuffer dst(QVL_DST_FORMAT_BGRX32, 64, 48, 256);
                if (QVI_Convert(src.handle(), dst.handle()) != QVL_OK || dst.bytes() != reference.bytes())
                    ++mismatches[t];
            }
        });
    }
    // Joining every thread before the comparison keeps the counters' last writes visible here.
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

} // namespace
