// Field to frame: line placement by parity, the four methods' bytes, the
// size check and the formats the interpolating methods accept.
#include "test_buffers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::vector<uint8_t>>;

// A field of the given lines (stride = line length) and a frame of 2H lines;
// returns the status and the frame's lines.
eStat run(i32 method, i32 parity, const Lines& field, u32 format, Lines* frame)
{
    // Width and stride are both the byte length of the first line, so every field line must be
    // that long.
    const u32 stride = static_cast<u32>(field[0].size()), h = static_cast<u32>(field.size());
    TestBuffer f(format, stride, h, stride);
    for (u32 y = 0; y < h; ++y) std::copy(field[y].begin(), field[y].end(), f.line(y));
    // The frame is prefilled with 0xEE and copied out even when the call fails, so callers can see
    // the bytes left untouched.
    TestBuffer out(format, stride, 2 * h, stride, 0xEE);
    eStat st = QVI_FieldToFrame(f.handle(), out.handle(), method, parity);
    frame->clear();
    for (u32 y = 0; y < 2 * h; ++y) frame->emplace_back(out.line(y), out.line(y) + stride);
    return st;
}

TEST(FieldToFrame, DoublingPlacesTheFieldByParity)
{
    const Lines field = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
    Lines frame;
    ASSERT_EQ(run(0, 0, field, QVL_DST_FORMAT_MONO16, &frame), QVL_OK);
    EXPECT_EQ(frame, (Lines{{1, 1}, {1, 1}, {1, 1}, {2, 2}, {2, 2}, {3, 3}, {3, 3}, {4, 4}}));
    ASSERT_EQ(run(0, 1, field, QVL_DST_FORMAT_MONO16, &frame), QVL_OK);
    EXPECT_EQ(frame, (Lines{{1, 1}, {1, 1}, {2, 2}, {2, 2}, {3, 3}, {3, 3}, {4, 4}, {4, 4}}));
}

// Byte means round down: 0xFF and 0xFE give 0xFE, and 0x00 and 0x10 give 0x08. A line with no
// neighbour is a plain copy, at the top for parity 0 and at the bottom for parity 5, which is
// placed like parity 1.
TEST(FieldToFrame, AveragingMeansBytesOfNeighbouringLines)
{
    Lines frame;
    ASSERT_EQ(run(1, 0, {{0x00, 0xFF}, {0x10, 0xFE}}, QVL_DST_FORMAT_MONO16, &frame), QVL_OK);
    EXPECT_EQ(frame, (Lines{{0x00, 0xFF}, {0x00, 0xFF}, {0x08, 0xFE}, {0x10, 0xFE}}));
    ASSERT_EQ(run(1, 5, {{0x00, 0xFF}, {0x10, 0xFE}}, QVL_DST_FORMAT_MONO16, &frame), QVL_OK);
    EXPECT_EQ(frame, (Lines{{0x00, 0xFF}, {0x08, 0xFE}, {0x10, 0xFE}, {0x10, 0xFE}}));
}

TEST(FieldToFrame, InterpolationAndMedianOfSixNeighbours)
{
    const Lines field = {{10, 20, 30}, {30, 40, 50}};
    Lines frame;
    ASSERT_EQ(run(2, 1, field, QVL_DST_FORMAT_MONO8, &frame), QVL_OK);
    EXPECT_EQ(frame[1], (std::vector<uint8_t>{20, 29, 40}));
    ASSERT_EQ(run(3, 1, field, QVL_DST_FORMAT_MONO8, &frame), QVL_OK);
    EXPECT_EQ(frame[1], (std::vector<uint8_t>{20, 30, 40}));
}

TEST(FieldToFrame, EdgeBytesFollowTheSampleStep)
{
    // 24-bit: the first and last 3 bytes are plain averages; YUV 4:2:2: bytes
    // 0, 1, 3 and the last 3.
    struct Case {
        u32 format;
        size_t length;
        std::vector<size_t> edges;
    };
    for (const Case& c :
         {Case{QVL_DST_FORMAT_RGB24, 9, {0, 1, 2, 6, 7, 8}},
          Case{QVL_DST_FORMAT_BGRX32, 12, {0, 1, 2, 3, 8, 9, 10, 11}},
          Case{QVL_DST_FORMAT_YUV422, 12, {0, 1, 3, 9, 10, 11}}, Case{QVL_DST_FORMAT_YUV422, 2, {0, 1}}}) {
        // Upper line all 0, lower line all 100, except a spike the interior
        // formula would see.
        std::vector<uint8_t> a(c.length, 0), b(c.length, 100);
        Lines frame;
        ASSERT_EQ(run(2, 1, {a, b}, c.format, &frame), QVL_OK);
        for (size_t k = 0; k < c.length; ++k) {
            bool edge = std::find(c.edges.begin(), c.edges.end(), k) != c.edges.end();
            // Edge bytes take the plain average, 50. Interior bytes take (100 × 150 + 100 × 105)
            // >> 9 = 25500 >> 9 = 49, so each byte shows which rule it got.
            EXPECT_EQ(frame[1][k], edge ? 50 : (100 * 2 * 75 + 100 * 105) >> 9)
                << std::hex << c.format << " byte " << k;
        }
    }
}

TEST(FieldToFrame, OneLineFieldGivesTwoCopies)
{
    // With a single field line there is nothing to blend, so every method and parity writes the
    // line twice.
    for (i32 method = 0; method < 4; ++method) {
        for (i32 parity : {0, 1}) {
            Lines frame;
            ASSERT_EQ(run(method, parity, {{7, 8, 9}}, QVL_DST_FORMAT_MONO8, &frame), QVL_OK);
            EXPECT_EQ(frame, (Lines{{7, 8, 9}, {7, 8, 9}}));
        }
    }
}

TEST(FieldToFrame, MethodsAndFormatsNotHandledGive10)
{
    Lines frame;
    // Interpolation and median refuse MONO16 and leave the frame at 0xEE. Methods 4 and -1 are
    // not-implemented even for MONO8, while format 0 is refused as an internal error.
    EXPECT_EQ(run(2, 0, {{1, 2}, {3, 4}}, QVL_DST_FORMAT_MONO16, &frame), QVL_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(run(3, 0, {{1, 2}, {3, 4}}, QVL_DST_FORMAT_MONO16, &frame), QVL_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(frame[0], (std::vector<uint8_t>{0xEE, 0xEE}));
    EXPECT_EQ(run(4, 0, {{1, 2}}, QVL_DST_FORMAT_MONO8, &frame), QVL_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(run(-1, 0, {{1, 2}}, QVL_DST_FORMAT_MONO8, &frame), QVL_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(run(2, 0, {{1, 2}}, 0, &frame), QVL_ERR_INTERNAL);
}

TEST(FieldToFrame, TheFrameMustHold2HLinesOfTheFieldStride)
{
    // A 16-bit field of 4 x 3 pixels, stride 10: the frame needs 60 bytes.
    struct Case {
        u32 frameStride, frameHeight;
        eStat expected;
    };
    // A 16-bit field of 4 × 3 pixels at stride 10 needs 60 frame bytes. 60 × 1 passes and 59 × 1
    // fails, so the frame's total bytes must reach 2H × the field stride, unlike Convert's
    // per-line check.
    for (const Case& c : {Case{10, 6, QVL_OK}, Case{60, 1, QVL_OK}, Case{59, 1, QVL_ERR_INTERNAL},
                          Case{8, 6, QVL_ERR_INTERNAL}, Case{4, 12, QVL_ERR_INTERNAL}, Case{10, 5, QVL_ERR_INTERNAL}}) {
        TestBuffer field(QVL_DST_FORMAT_MONO16, 4, 3, 10, 1);
        TestBuffer frame(QVL_DST_FORMAT_MONO16, 0, c.frameHeight, c.frameStride, 0xEE);
        for (i32 method = 0; method < 2; ++method)
            EXPECT_EQ(QVI_FieldToFrame(field.handle(), frame.handle(), method, 0), c.expected)
                << c.frameStride << "x" << c.frameHeight;
    }
}

TEST(FieldToFrame, BuffersNotReadyGive8BeforeTheMethodIsLookedAt)
{
    TestBuffer field(QVL_DST_FORMAT_MONO8, 4, 2, 4);
    hQvbBuf notReady = nullptr;
    ASSERT_EQ(QVB_BufferCreate(&notReady, QVB_TYPE_SYSTEM_SOFTWARE, nullptr, 0, nullptr), QVL_OK);
    // Method 4 would be not-implemented, yet the not-ready buffer answers internal error, so
    // readiness is checked before the method.
    EXPECT_EQ(QVI_FieldToFrame(field.handle(), notReady, 4, 0), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVI_FieldToFrame(notReady, field.handle(), 0, 0), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVI_FieldToFrameMedian(field.handle(), notReady, 0), QVL_ERR_INTERNAL);
    QVB_BufferDestroy(&notReady);
}

} // namespace
