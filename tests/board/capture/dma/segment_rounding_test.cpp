// Segment rounding by depth and transfer size.
#include <gtest/gtest.h>

#include "capture/segment_rounding.h"
#include "error_report.h"

namespace {

// One expectation: a segment of length pixels at bits per pixel on a bus of transfer bytes must
// come back as rounded.
struct RoundingCase {
    u32 bits, transfer, length, rounded;
};

TEST(SegmentRounding, ByDepthAndTransferSize)
{
    const RoundingCase cases[] = {
        // 12 bits, 8-byte transfers: r = 3L mod 16.
        {12, 8, 16, 16},
        {12, 8, 1, 2},
        {12, 8, 6, 9},
        {12, 8, 10, 11},
        {12, 8, 8, 9},
        {12, 8, 4, 5},
        {12, 8, 12, 14},
        {12, 8, 2, 4},
        // 12 bits, 4-byte transfers: r = 3L mod 8.
        {12, 4, 8, 8},
        {12, 4, 3, 6},
        {12, 4, 7, 8},
        {12, 4, 2, 4},
        {12, 4, 5, 8},
        {12, 4, 1, 4},
        // 24 bits.
        {24, 8, 640, 640},
        {24, 8, 641, 643},
        {24, 8, 642, 643},
        {24, 8, 643, 646},
        {24, 8, 644, 646},
        {24, 4, 641, 642},
        // 48 bits on an 8-byte bus.
        {48, 8, 640, 640},
        {48, 8, 644, 644},
        {48, 8, 641, 642},
        // Others: whole transfers of pixels.
        {8, 8, 641, 648},
        {16, 8, 641, 644},
        {32, 8, 641, 642},
        {8, 4, 5, 8},
        {32, 4, 7, 7},
    };
    // Each case rounds its own copy of the length, because the call rewrites it in place through
    // the pointer; no error record is passed.
    for (const RoundingCase& c : cases) {
        u32 length = c.length;
        EXPECT_EQ(QVD_TapXLengthRounding(&length, c.bits, c.transfer, nullptr), QVL_OK);
        EXPECT_EQ(length, c.rounded) << c.bits << " bits, " << c.transfer << "-byte transfers, " << c.length;
    }
    u32 length = 641;
    // 48 bits on 4-byte transfers has no rule, so the call reports not implemented and must leave
    // the length at 641.
    EXPECT_EQ(QVD_TapXLengthRounding(&length, 48, 4, nullptr), QVL_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(length, 641u);
}

} // namespace

namespace {

// library is 1 for library-allocated lines, which may grow, and 0 for caller lines, which are only
// checked; code is the expected status and rounded the byte count after the call.
struct LineCase {
    u32 bits, taps, transfer, library, bytes;
    eStat code;
    u32 rounded;
};

TEST(LineRounding, LibraryLinesRoundCallerLinesAreRefused)
{
    const LineCase cases[] = {
        // 641 pixels at 24 bits, one tap, 8-byte bus: 1923 bytes become 1944.
        {24, 1, 8, 1, 1923, QVL_OK, 1944},
        {24, 2, 8, 1, 1923, QVL_OK, 1968},
        {12, 2, 8, 1, 963, QVL_OK, 984},
        // One tap at 12 bits: a multiple of 12 bytes that is no multiple of 8.
        {12, 1, 8, 1, 963, QVL_ERR_INTERNAL, 972},
        {48, 1, 8, 1, 3846, QVL_OK, 3888},
        {8, 1, 8, 1, 641, QVL_OK, 648},
        {8, 2, 8, 1, 641, QVL_OK, 656},
        {16, 4, 4, 1, 1282, QVL_OK, 1296},
        {32, 1, 4, 1, 2564, QVL_OK, 2564},
        // Caller lines keep their length; whole transfers pass, others fail.
        {24, 1, 8, 0, 1944, QVL_OK, 1944},
        {24, 1, 8, 0, 1923, QVL_ERR_INCOMPATIBLE, 1923},
        {8, 2, 8, 0, 644, QVL_ERR_INCOMPATIBLE, 644},
    };
    for (const LineCase& c : cases) {
        u32 bytes = c.bytes;
        // Status and byte count are checked separately, so a refused line must still hold its
        // original length, as the 1923 and 644 cases show.
        EXPECT_EQ(QVD_LineRounding(&bytes, c.bits, c.taps, c.transfer, c.library, nullptr), c.code)
            << c.bits << " bits, " << c.taps << " taps, " << c.bytes;
        EXPECT_EQ(bytes, c.rounded) << c.bits << " bits, " << c.taps << " taps, " << c.bytes;
    }
}

TEST(LineRounding, TwoTapLinesHoldAnEvenNumberOfTransfers)
{
    // A real error record is created here so the refusal's text can be read back; it is destroyed
    // at the end.
    ErrInfo* info = nullptr;
    ASSERT_EQ(QVL_ErrInfoCreate(&info, nullptr), QVL_OK);
    u32 bytes = 24;
    // 24 bytes on an 8-byte bus are 3 transfers, so a library line grows to 32 bytes, which is 4
    // transfers.
    EXPECT_EQ(QVD_EvenTransferLine(&bytes, 8, 1, info), QVL_OK);
    EXPECT_EQ(bytes, 32u);
    // 32 bytes already hold an even number of transfers, so a caller line of that length passes
    // unchanged.
    EXPECT_EQ(QVD_EvenTransferLine(&bytes, 8, 0, info), QVL_OK);
    bytes = 40;
    // 40 bytes are 5 transfers, so a caller line is refused and keeps its length, and the message
    // suggests 48, the next even count.
    EXPECT_EQ(QVD_EvenTransferLine(&bytes, 8, 0, info), QVL_ERR_INCOMPATIBLE);
    EXPECT_EQ(bytes, 40u);
    const std::string text = qvltest::LastError(info).second;
    EXPECT_NE(text.find("User Allocated Buffer X Length [40] is too small to allow an even number of "
                        "PCI DMA transfers per line, try [48]"),
              std::string::npos)
        << text;
    QVL_ErrInfoDestroy(&info);
}

} // namespace
