// The in-place image routines on buffers of a few samples: tap reordering,
// shifts, mirroring, line doubling, colour planes and the phase means.
#include "buffers.h"

#include <cstring>
#include <numeric>
#include <string>

#include "base/value_words.h"
#include "error_report.h"

namespace {

constexpr u32 kReorder = QVD_HTAP_REORDER;
constexpr u32 kQuad = QVD_HTAP_QUAD;
// The three-tap cases use this as the order that gives ascending output, the counterpart of
// QVD_HTAP_ORDER_SWAPPED.
constexpr u32 kAscending = QVL_CAM_HTAP_ORDER + 1;

enum class Taps { Two, Three, Four, Eight };

struct TapCase {
    const char* name;
    Taps taps;
    u32 bits;
    u32 type;
    u32 word;                  // direction or order
    // For example, "two left to right" puts the even samples first and then the odd ones: 0, 2, 4,
    // 6, 1, 3, 5, 7.
    std::vector<u32> expected; // the region's samples after, from scratch samples 0, 1, 2, ...
};

eStat RunTaps(const TapCase& c, TestBuffer& b, u32 x0, u32 xl, void* scratch)
{
    void* d = b.Data();
    switch (c.taps) {
    case Taps::Two:
        return QVK_2HLin_To_2HOff_Buffer(&b.record, d, x0, xl, 0, 2, scratch, c.type, c.word, 0, kNoInfo);
    case Taps::Three:
        return QVK_3HLin_To_3HOff_Buffer(&b.record, d, x0, xl, 0, 2, scratch, c.type, c.word, 0, kNoInfo);
    case Taps::Four:
        return QVK_4HLin_To_4HOff_Buffer(&b.record, d, x0, xl, 0, 2, scratch, c.type, 0, kNoInfo);
    default:
        return QVK_8HLin_To_8HOff_Buffer(&b.record, d, x0, xl, 0, 2, scratch, c.type, 0, kNoInfo);
    }
}

// Gives the step mark that each routine sets on success.
QvkStepMark MarkOf(Taps taps)
{
    switch (taps) {
    case Taps::Two:
        return QVK_STEP_TAPS2;
    case Taps::Three:
        return QVK_STEP_TAPS3;
    case Taps::Four:
        return QVK_STEP_TAPS4;
    default:
        return QVK_STEP_TAPS8;
    }
}

// The region starts at pixel 2 of a wider line, on both lines of the
// region; the pixels around it keep their values.
TEST(TapReordering, EveryArrangementLaysTheTapsOutInImageOrder)
{
    const TapCase cases[] = {
        {"two left to right", Taps::Two, 8, kReorder, QVD_HTAP_LEFT_RIGHT, {0, 2, 4, 6, 1, 3, 5, 7}},
        {"two right to left", Taps::Two, 8, kReorder, QVD_HTAP_RIGHT_LEFT, {7, 5, 3, 1, 6, 4, 2, 0}},
        {"two converging", Taps::Two, 8, kReorder, QVL_CAM_HTAP_CONVERGE, {0, 2, 4, 6, 7, 5, 3, 1}},
        {"two diverging", Taps::Two, 8, kReorder, QVL_CAM_HTAP_DIVERGE, {6, 4, 2, 0, 1, 3, 5, 7}},
        {"two diverging 16-bit", Taps::Two, 16, kReorder, QVL_CAM_HTAP_DIVERGE, {6, 4, 2, 0, 1, 3, 5, 7}},
        {"three descending", Taps::Three, 8, kReorder, QVD_HTAP_ORDER_SWAPPED, {2, 5, 1, 4, 0, 3}},
        {"three ascending 16-bit", Taps::Three, 16, kReorder, kAscending, {0, 3, 1, 4, 2, 5}},
        {"four offset 1", Taps::Four, 8, kReorder, 0, {0, 4, 1, 5, 2, 6, 3, 7}},
        {"four offset 2", Taps::Four, 8, kQuad, 0, {0, 1, 4, 5, 3, 2, 7, 6}},
        {"four offset 1 16-bit", Taps::Four, 16, kReorder, 0, {0, 4, 1, 5, 2, 6, 3, 7}},
        // 16-bit samples go in the offset-1 layout whatever the tap type.
        {"four offset 2 16-bit", Taps::Four, 16, kQuad, 0, {0, 4, 1, 5, 2, 6, 3, 7}},
        {"four offset 2 16-bit, twelve samples", Taps::Four, 16, kQuad, 0, {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11}},
        {"four linear type 16-bit", Taps::Four, 16, QVL_CAM_HTAP_LINEAR, 0, {0, 4, 1, 5, 2, 6, 3, 7}},
        {"eight", Taps::Eight, 8, kReorder, 0, {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15}},
    };
    for (const TapCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The region starts at pixel 2 of a line xl + 4 pixels wide. The third line lies outside
        // the region.
        const u32 xl = static_cast<u32>(c.expected.size()), bytes = c.bits / 8, x0 = 2;
        TestBuffer b((xl + 4) * bytes, 3, c.bits);
        // Ramp fills every byte, then the region gets its indices. In 16-bit mode, line y adds
        // 0x100 * y so the two lines cannot be confused.
        b.Ramp();
        for (u32 y = 0; y < 2; ++y)
            for (u32 i = 0; i < xl; ++i) {
                if (bytes == 1)
                    b.Line(y)[x0 + i] = static_cast<uint8_t>(i);
                else
                    b.SetWord(y, x0 + i, static_cast<u16>(0x100 * y + i));
            }
        const std::vector<uint8_t> before = b.bytes;
        // The scratch holds one line of bytes.
        std::vector<uint8_t> scratch(b.record.dwBufferXLength);
        ASSERT_EQ(RunTaps(c, b, x0, xl, scratch.data()), QVL_OK);
        EXPECT_TRUE(b.Marked(MarkOf(c.taps)));
        for (u32 y = 0; y < 3; ++y)
            for (u32 x = 0; x < xl + 4; ++x) {
                const bool inside = y < 2 && x >= x0 && x < x0 + xl;
                const u32 got = bytes == 1 ? b.Line(y)[x] : b.Word(y, x);
                // Outside the region the word is rebuilt from the snapshot low byte first, the
                // same way Word reads it.
                const u32 want = !inside      ? (bytes == 1 ? before[size_t(y) * (xl + 4) + x]
                                                            : u32(before[(size_t(y) * (xl + 4) + x) * 2]) |
                                                             u32(before[(size_t(y) * (xl + 4) + x) * 2 + 1]) << 8)
                                 : bytes == 1 ? c.expected[x - x0]
                                              : 0x100 * y + c.expected[x - x0];
                EXPECT_EQ(got, want) << "line " << y << " pixel " << x;
            }
    }
}

// At 24 bits each byte is a tap sample, so two pixels give six samples. Ascending order yields 0,
// 3, 1, 4, 2, 5.
TEST(TapReordering, ThreeTapsOfColourPixelsReorderTheirBytes)
{
    // Two 24-bit pixels: six tap samples, one per byte.
    TestBuffer b(6, 1, 24);
    std::iota(b.bytes.begin(), b.bytes.end(), 0);
    std::vector<uint8_t> scratch(6);
    ASSERT_EQ(
        QVK_3HLin_To_3HOff_Buffer(&b.record, b.Data(), 0, 2, 0, 1, scratch.data(), kReorder, kAscending, 0, kNoInfo),
        QVL_OK);
    EXPECT_EQ(b.bytes, (std::vector<uint8_t>{0, 3, 1, 4, 2, 5}));
}

// A refusal comes before the first sample is written: the buffer and the
// mark stay as they were.
TEST(TapReordering, RefusalsLeaveTheBufferAndTheMark)
{
    struct Refusal {
        const char* name;
        Taps taps;
        u32 bits;
        u32 type;
        u32 word;
        u32 xl;
    };
    const Refusal cases[] = {
        {"two, linear type", Taps::Two, 8, QVL_CAM_HTAP_LINEAR, QVD_HTAP_LEFT_RIGHT, 8},
        {"two, unknown direction", Taps::Two, 8, kReorder, 0xC0021309u, 8},
        {"two, 24 bits", Taps::Two, 24, kReorder, QVD_HTAP_LEFT_RIGHT, 2},
        {"three, offset-2 type", Taps::Three, 8, kQuad, kAscending, 6},
        {"four, offset 2 at 24 bits", Taps::Four, 24, kQuad, 0, 8},
        {"four, linear type at 8 bits", Taps::Four, 8, QVL_CAM_HTAP_LINEAR, 0, 8},
        {"eight, 16 bits", Taps::Eight, 16, kReorder, 0, 8},
        {"eight, linear type", Taps::Eight, 8, QVL_CAM_HTAP_LINEAR, 0, 8},
        {"region past the line", Taps::Two, 8, kReorder, QVD_HTAP_LEFT_RIGHT, 16},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        // The line is 8 samples wide at each depth, so the last case's 16 samples run past it.
        TestBuffer b(8 * c.bits / 8, 2, c.bits);
        b.Ramp();
        const std::vector<uint8_t> before = b.bytes;
        std::vector<uint8_t> scratch(b.record.dwBufferXLength);
        // The expected list is empty because RunTaps reads only the taps, type and word.
        TapCase run{c.name, c.taps, c.bits, c.type, c.word, {}};
        EXPECT_EQ(RunTaps(run, b, 0, c.xl, scratch.data()), QVL_ERR_INTERNAL);
        EXPECT_EQ(b.bytes, before);
        EXPECT_FALSE(b.Marked(MarkOf(c.taps)));
    }
}

TEST(TapReordering, AFailureIsReportedUnderTheRoutinesName)
{
    // The error record collects the failure. After the refusal, it must hold the code and a text
    // naming both the routine and the unsupported tap type.
    ErrInfo* info = nullptr;
    ASSERT_EQ(QVL_ErrInfoCreate(&info, nullptr), QVL_OK);
    TestBuffer b(8, 1, 8);
    std::vector<uint8_t> scratch(8);
    EXPECT_EQ(QVK_4HLin_To_4HOff_Buffer(&b.record, b.Data(), 0, 8, 0, 1, scratch.data(), QVL_CAM_HTAP_LINEAR, 0, info),
              QVL_ERR_INTERNAL);
    auto [code, text] = qvltest::LastError(info);
    EXPECT_EQ(code, u32(QVL_ERR_INTERNAL));
    EXPECT_NE(text.find("QVK_4HLin_To_4HOff_Buffer"), std::string::npos) << text;
    EXPECT_NE(text.find("Unsupported QVL_CAM_HTAP_TYPE"), std::string::npos) << text;
    // The record is created by the test and so is destroyed by it.
    QVL_ErrInfoDestroy(&info);
}

// Lines captured in pairs, line i of each vertical tap one after the other,
// put in image order over the region's part of each line; the bytes around
// the region and the lines below it stay.
TEST(VerticalTaps, PairsOfLinesArePutInPlace)
{
    struct Case {
        const char* name;
        u32 direction;
        u32 lines;                 // of the region
        std::vector<u32> expected; // captured line of each region line
    };
    // Captured lines alternate between the two taps. In halves, tap 0 fills the top half; from
    // both ends, the bottom half is reversed. With five lines, the last odd line stays where it
    // was.
    const Case cases[] = {
        {"halves", QVL_CAM_VTAP_TOP, 6, {0, 2, 4, 1, 3, 5}},
        {"from both ends", QVD_VTAP_BOTH_ENDS, 6, {0, 2, 4, 5, 3, 1}},
        {"halves, a last odd line left", QVL_CAM_VTAP_TOP, 5, {0, 2, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With 16-bit samples, samples 1 and 2 of an 8-byte line are bytes 2 to 5.
        constexpr u32 kStride = 8, kX0 = 1, kXL = 2; // 16-bit samples: bytes 2 .. 5 of each line
        TestBuffer b(kStride, c.lines + 2, 16);
        b.Ramp();
        TestBuffer before = b;
        std::vector<uint8_t> scratch(b.bytes.size());
        ASSERT_EQ(
            QVK_2VLin_To_2VOff_Buffer(&b.record, b.Data(), kX0, kXL, 1, c.lines, scratch.data(), c.direction, kNoInfo),
            QVL_OK);
        EXPECT_TRUE(b.Marked(QVK_STEP_VTAPS));
        TestBuffer want = before;
        // The wanted buffer copies, for each region line, the four region bytes of the captured
        // line it should receive.
        for (u32 y = 0; y < c.lines; ++y) std::memcpy(want.Line(1 + y) + 2, before.Line(1 + c.expected[y]) + 2, 4);
        EXPECT_EQ(b.bytes, want.bytes);
    }
    TestBuffer b(8, 4, 16);
    std::vector<uint8_t> scratch(b.bytes.size());
    EXPECT_EQ(QVK_2VLin_To_2VOff_Buffer(&b.record, b.Data(), 0, 4, 0, 4, scratch.data(), QVL_CAM_VTAP_BOTTOM, kNoInfo),
              QVL_ERR_INTERNAL);
    EXPECT_EQ(QVK_2VLin_To_2VOff_Buffer(&b.record, b.Data(), 0, 4, 2, 4, scratch.data(), QVL_CAM_VTAP_TOP, kNoInfo),
              QVL_ERR_INTERNAL)
        << "region past the buffer's lines";
    EXPECT_FALSE(b.Marked(QVK_STEP_VTAPS));
}

TEST(Shift, CountsMoveSamplesAndFillWithZeros)
{
    struct Case {
        u32 bits;
        i32 count;
        u32 sample, expected;
    };
    // Positive counts shift left and negative ones right, filling with zeros. So 0x81 shifted by
    // -2 loses its low bit and gives 0x20, and -36 at 32 bits acts as -4.
    const Case cases[] = {
        {16, -4, 0xFFF0, 0x0FFF},
        {8, 9, 0xFF, 0},
        {8, 4, 0x1F, 0xF0},
        {16, 6, 0x03FF, 0xFFC0},
        {32, -36, 0xF0000000u, 0x0F000000u}, // counts are taken modulo 32
        {8, -2, 0x81, 0x20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bits) + " bits by " + std::to_string(c.count));
        const u32 bytes = c.bits / 8;
        TestBuffer b(4 * bytes, 2, c.bits);
        for (u32 x = 0; x < 4; ++x) std::memcpy(b.Line(0) + x * bytes, &c.sample, bytes);
        std::memcpy(b.Line(1), b.Line(0), 4 * bytes);
        ASSERT_EQ(QVK_ShiftBuffer(&b.record, b.Data(), 1, 2, 1, 1, c.count, kNoInfo), QVL_OK);
        EXPECT_TRUE(b.Marked(QVK_STEP_SHIFT));
        for (u32 y = 0; y < 2; ++y)
            for (u32 x = 0; x < 4; ++x) {
                u32 got = 0;
                std::memcpy(&got, b.Line(y) + x * bytes, bytes);
                EXPECT_EQ(got, y == 1 && (x == 1 || x == 2) ? c.expected : c.sample) << y << "," << x;
            }
    }
}

TEST(Shift, ACountOfZeroLeavesBufferAndMarkAndOtherDepthsAreRefused)
{
    TestBuffer b(8, 2, 8);
    b.Ramp();
    const std::vector<uint8_t> before = b.bytes;
    // A count of zero succeeds but sets no mark.
    EXPECT_EQ(QVK_ShiftBuffer(&b.record, b.Data(), 0, 8, 0, 2, 0, kNoInfo), QVL_OK);
    EXPECT_FALSE(b.Marked(QVK_STEP_SHIFT));
    b.record.dwBitsPerPixel = 24;
    EXPECT_EQ(QVK_ShiftBuffer(&b.record, b.Data(), 0, 2, 0, 2, 4, kNoInfo), QVL_ERR_INTERNAL);
    b.record.dwBitsPerPixel = 8;
    EXPECT_EQ(QVK_ShiftBuffer(&b.record, b.Data(), 0, 8, 1, 2, 4, kNoInfo), QVL_ERR_INTERNAL) << "one line too many";
    EXPECT_EQ(b.bytes, before);
    EXPECT_FALSE(b.Marked(QVK_STEP_SHIFT));
}

TEST(Flip, MirrorsTheRegionOfEachLineAndLeavesAMiddleSample)
{
    TestBuffer b(7, 2, 8);
    std::iota(b.bytes.begin(), b.bytes.end(), 0);
    ASSERT_EQ(QVK_HFlipBuffer(&b.record, b.Data(), 1, 5, 1, 1, kNoInfo), QVL_OK);
    EXPECT_TRUE(b.Marked(QVK_STEP_FLIP));
    EXPECT_EQ(b.bytes, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6, 7, 12, 11, 10, 9, 8, 13}));

    // 16-bit samples move as whole words.
    TestBuffer words(8, 1, 16);
    for (u32 x = 0; x < 4; ++x) words.SetWord(0, x, static_cast<u16>(0x1000 + x));
    ASSERT_EQ(QVK_HFlipBuffer(&words.record, words.Data(), 0, 4, 0, 1, kNoInfo), QVL_OK);
    for (u32 x = 0; x < 4; ++x) EXPECT_EQ(words.Word(0, x), 0x1003 - x);
}

// Pixels of three bytes, from the left edge and from pixel 1 (the region
// starts at byte 3 x0); the pixels around the region stay.
TEST(Flip, ColourPixelsMoveWholeWithTheirBytesInOrder)
{
    struct Case {
        u32 x0, xl;
        std::vector<uint8_t> expected; // the line's bytes after, from 0, 1, 2, ...
    } const cases[] = {
        {0, 3, {6, 7, 8, 3, 4, 5, 0, 1, 2, 9, 10, 11, 12, 13, 14}},
        {1, 3, {0, 1, 2, 9, 10, 11, 6, 7, 8, 3, 4, 5, 12, 13, 14}},
        {1, 4, {0, 1, 2, 12, 13, 14, 9, 10, 11, 6, 7, 8, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "x0 " << c.x0 << ", " << c.xl << " pixels");
        TestBuffer b(15, 1, 24);
        std::iota(b.bytes.begin(), b.bytes.end(), 0);
        ASSERT_EQ(QVK_HFlipBuffer(&b.record, b.Data(), c.x0, c.xl, 0, 1, kNoInfo), QVL_OK);
        EXPECT_EQ(b.bytes, c.expected);
    }
}

TEST(LineDouble, AFieldFillsTheFrameByParity)
{
    struct Case {
        u32 parity;
        std::vector<uint8_t> lines; // first byte of each line after
    };
    // Lines 1 .. 4 of 6: field A, B in lines 1 and 2; lines 0 and 5 stay.
    const Case cases[] = {
        {0, {9, 'A', 'A', 'B', 'B', 9}}, {1, {9, 'A', 'B', 'B', 'B', 9}}, {2, {9, 'A', 'A', 'B', 'B', 9}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parity);
        TestBuffer b(3, 6, 8);
        std::memset(b.Data(), 9, b.bytes.size());
        std::memset(b.Line(1), 'A', 3);
        std::memset(b.Line(2), 'B', 3);
        ASSERT_EQ(QVK_LineDouble_Buffer(&b.record, b.Data(), 1, 4, c.parity, kNoInfo), QVL_OK);
        EXPECT_TRUE(b.Marked(QVK_STEP_LINE_DOUBLE));
        for (u32 y = 0; y < 6; ++y)
            for (u32 x = 0; x < 3; ++x) EXPECT_EQ(b.Line(y)[x], c.lines[y]) << y << "," << x;
    }
    TestBuffer b(3, 4, 8);
    EXPECT_EQ(QVK_LineDouble_Buffer(&b.record, b.Data(), 1, 4, 0, kNoInfo), QVL_ERR_INTERNAL) << "past the buffer";
    EXPECT_FALSE(b.Marked(QVK_STEP_LINE_DOUBLE));
    EXPECT_EQ(QVK_LineDouble_Buffer(&b.record, b.Data(), 3, 1, 1, kNoInfo), QVL_OK) << "one line: nothing to spread";
}

TEST(Planes, ColourPixelsBecomeRedGreenAndBluePlanes)
{
    // Pixels (B, G, R) = (1, 2, 3), (4, 5, 6) in a region at pixel 1 of line 1.
    TestBuffer b(12, 2, 24);
    std::memset(b.Data(), 0xEE, b.bytes.size());
    const uint8_t pixels[] = {1, 2, 3, 4, 5, 6};
    std::memcpy(b.Line(1) + 3, pixels, 6);
    std::vector<uint8_t> scratch(b.bytes.size());
    ASSERT_EQ(QVK_RGB24_To_RRGGBB8_Buffer(&b.record, b.Data(), 1, 2, 1, 1, scratch.data(), kNoInfo), QVL_OK);
    EXPECT_TRUE(b.Marked(QVK_STEP_PLANES));
    // Input pixels are B, G, R, so the output is the red plane, then green, then blue: 3, 6, 2, 5,
    // 1, 4. The 0xEE bytes around the region stay.
    EXPECT_EQ(std::vector<uint8_t>(b.Line(1) + 3, b.Line(1) + 9), (std::vector<uint8_t>{3, 6, 2, 5, 1, 4}));
    for (u32 i : {0u, 1u, 2u, 9u, 10u, 11u}) EXPECT_EQ(b.Line(1)[i], 0xEE) << i;
    for (u32 i = 0; i < 12; ++i) EXPECT_EQ(b.Line(0)[i], 0xEE) << i;
    // A 32-bit record is refused.
    b.record.dwBitsPerPixel = 32;
    EXPECT_EQ(QVK_RGB24_To_RRGGBB8_Buffer(&b.record, b.Data(), 0, 1, 0, 1, scratch.data(), kNoInfo), QVL_ERR_INTERNAL);
}

// Each phase of the 2 x 2 cell holds its own value across the buffer, so
// that a mean from the wrong phase or with the wrong divisor shows.
TEST(PhaseMeans, EachPhaseOfTheCentralHalfIsAveraged)
{
    struct Case {
        u32 width, lines, bits;
    };
    const Case cases[] = {{8, 8, 8}, {10, 10, 8}, {14, 6, 16}, {9, 7, 8}, {4, 4, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.lines) + " " + std::to_string(c.bits));
        TestBuffer b(c.width * c.bits / 8, c.lines, c.bits);
        // Phase k is (y & 1) * 2 + (x & 1). The modulo keeps the third value inside the sample
        // depth: 1000 % 256 is 232 at 8 bits.
        const u32 phase[4] = {10, 200, 1000 % (1u << c.bits), 60};
        for (u32 y = 0; y < c.lines; ++y)
            for (u32 x = 0; x < c.width; ++x) {
                const u32 v = phase[(y & 1) * 2 + (x & 1)];
                if (c.bits == 8)
                    b.Line(y)[x] = static_cast<uint8_t>(v);
                else
                    b.SetWord(y, x, static_cast<u16>(v));
            }
        u32 m[4] = {};
        ASSERT_EQ(QVK_GetMeanRGB_Buffer(&b.record, b.Data(), &m[0], &m[1], &m[2], &m[3], kNoInfo), QVL_OK);
        // m[k] must equal phase k, so the four outputs are, in order, even line and even pixel,
        // even and odd, odd and even, odd and odd.
        for (u32 k = 0; k < 4; ++k) EXPECT_EQ(m[k], phase[k]) << k;
    }
}

TEST(PhaseMeans, AnEightByEightBufferIsReadInLinesAndPixelsTwoToFive)
{
    TestBuffer b(8, 8, 8);
    // Outside lines and pixels 2 to 5 every sample is 255, so any of them read would raise a mean.
    for (u32 y = 0; y < 8; ++y)
        for (u32 x = 0; x < 8; ++x) b.Line(y)[x] = (y >= 2 && y <= 5 && x >= 2 && x <= 5) ? 4 * y + x : 255;
    u32 m[4] = {};
    ASSERT_EQ(QVK_GetMeanRGB_Buffer(&b.record, b.Data(), &m[0], &m[1], &m[2], &m[3], kNoInfo), QVL_OK);
    // (2,2) (2,4) (4,2) (4,4): 10 + 12 + 18 + 20 = 60, over 4.
    EXPECT_EQ(m[0], 15u);
    // m1: (2,3), (2,5), (4,3), (4,5) give 11 + 13 + 19 + 21 = 64, over 4 is 16. m2 is 76 over 4,
    // which is 19, and m3 is 80 over 4, which is 20.
    EXPECT_EQ(m[1], 16u);
    EXPECT_EQ(m[2], 19u);
    EXPECT_EQ(m[3], 20u);
}

TEST(PhaseMeans, SmallBuffersAndOtherDepthsAreRefusedWithoutResults)
{
    // Each row is width, lines, bits: 3 pixels wide, 3 lines high, 24 bits and 12 bits are all
    // refused.
    const u32 shapes[][3] = {{3, 8, 8}, {8, 3, 8}, {8, 8, 24}, {8, 8, 12}};
    for (const auto& s : shapes) {
        TestBuffer b(s[0] * s[2] / 8 + (s[2] == 12 ? 1 : 0), s[1], s[2]);
        u32 m[4] = {7, 7, 7, 7};
        EXPECT_EQ(QVK_GetMeanRGB_Buffer(&b.record, b.Data(), &m[0], &m[1], &m[2], &m[3], kNoInfo), QVL_ERR_INTERNAL)
            << s[0] << "x" << s[1] << " " << s[2];
        // A refusal writes none of the four results, so each keeps its 7.
        for (u32 k : m) EXPECT_EQ(k, 7u);
    }
}

} // namespace
