// Packed 12-bit lines (two samples in three bytes, most significant bits
// first): mirroring and two-tap reordering, sample for sample, whatever the
// region's offset and length.
#include "buffers.h"

#include <random>
#include <string>

#include "base/value_words.h"

namespace {

// Pair x / 2 starts at byte 3 * (x / 2). An even sample is byte 0 followed by the high nibble of
// byte 1; an odd sample is the low nibble of byte 1 followed by byte 2. For example, x = 5 reads
// bytes 6 to 8.
u32 Sample(const uint8_t* line, u32 x)
{
    const uint8_t* at = line + x / 2 * 3;
    return (x & 1) == 0 ? (u32(at[0]) << 4) | (at[1] >> 4) : (u32(at[1] & 0xF) << 8) | at[2];
}

// Byte 1 is shared by the two samples of a pair, so each write keeps the other sample's nibble.
void SetSample(uint8_t* line, u32 x, u32 v)
{
    uint8_t* at = line + x / 2 * 3;
    if ((x & 1) == 0) {
        at[0] = static_cast<uint8_t>(v >> 4);
        at[1] = static_cast<uint8_t>((at[1] & 0x0F) | (v & 0xF) << 4);
    } else {
        at[1] = static_cast<uint8_t>((at[1] & 0xF0) | (v >> 8));
        at[2] = static_cast<uint8_t>(v);
    }
}

TEST(Packed12, TheLayoutPutsTheMostSignificantBitsFirst)
{
    TestBuffer b(3, 1, 12);
    SetSample(b.Line(0), 0, 0xABC);
    SetSample(b.Line(0), 1, 0xDEF);
    EXPECT_EQ(b.bytes, (std::vector<uint8_t>{0xAB, 0xCD, 0xEF}));
}

TEST(Packed12, FlipMovesSamplesIntactAndKeepsTheNeighboursBits)
{
    // 8 samples; the region is samples 1 .. 5, so samples 0 and 6 share
    // bytes with it.
    TestBuffer b(12, 1, 12);
    // Values 0x111 to 0x818 are all distinct, with different nibbles. A sample moved in halves or
    // a neighbour's nibble overwritten would show.
    for (u32 x = 0; x < 8; ++x) SetSample(b.Line(0), x, 0x101 * (x + 1) + 0x10);
    ASSERT_EQ(QVK_HFlipBuffer(&b.record, b.Data(), 1, 5, 0, 1, kNoInfo), QVL_OK);
    // Samples 1 to 5 are mirrored around sample 3, which stays. Samples 0, 6 and 7 are unchanged
    // even though 0 and 6 share bytes with the region.
    const u32 expected[8] = {0, 5, 4, 3, 2, 1, 6, 7};
    for (u32 x = 0; x < 8; ++x) EXPECT_EQ(Sample(b.Line(0), x), 0x101 * (expected[x] + 1) + 0x10) << x;
}

TEST(Packed12, FlippingTwiceGivesTheBufferBack)
{
    // A fixed seed makes a failing case reproducible.
    std::mt19937 random(12);
    for (u32 x0 = 0; x0 < 4; ++x0)
        for (u32 xl : {0u, 1u, 2u, 5u, 8u, 11u}) {
            SCOPED_TRACE(std::to_string(x0) + " + " + std::to_string(xl));
            TestBuffer b(24, 3, 12); // 16 samples a line
            for (uint8_t& byte : b.bytes) byte = static_cast<uint8_t>(random());
            const std::vector<uint8_t> before = b.bytes;
            ASSERT_EQ(QVK_HFlipBuffer(&b.record, b.Data(), x0, xl, 1, 2, kNoInfo), QVL_OK);
            if (xl > 1) {
                EXPECT_NE(b.bytes, before);
                EXPECT_EQ(Sample(b.Line(1), x0), Sample(before.data() + 24, x0 + xl - 1));
            }
            // A second identical flip must restore every byte, including the bits the region
            // shares with its neighbours.
            ASSERT_EQ(QVK_HFlipBuffer(&b.record, b.Data(), x0, xl, 1, 2, kNoInfo), QVL_OK);
            EXPECT_EQ(b.bytes, before);
        }
}

// Two taps interleaved (tap 0, tap 1, ...) become tap 0's samples then tap
// 1's, left to right or converging, for offsets and lengths that are not
// multiples of four; a last odd sample stays where it is.
TEST(Packed12, TwoTapsAreReorderedSampleForSample)
{
    for (u32 direction : {QVD_HTAP_LEFT_RIGHT, u32(QVL_CAM_HTAP_CONVERGE)})
        for (u32 x0 : {0u, 1u, 2u, 3u})
            for (u32 xl : {4u, 6u, 7u, 10u}) {
                SCOPED_TRACE(std::to_string(direction & 0xF) + ": " + std::to_string(x0) + " + " + std::to_string(xl));
                TestBuffer b(24, 2, 12);
                for (u32 y = 0; y < 2; ++y)
                    for (u32 x = 0; x < 16; ++x)
                        SetSample(b.Line(y), x, x >= x0 && x < x0 + xl ? 0x100 * y + (x - x0) : 0xF00 + x);
                std::vector<uint8_t> scratch(24);
                ASSERT_EQ(QVK_2HLin_To_2HOff_Buffer(&b.record, b.Data(), x0, xl, 0, 2, scratch.data(), QVD_HTAP_REORDER,
                                                    direction, 0, kNoInfo),
                          QVL_OK);
                EXPECT_TRUE(b.Marked(QVK_STEP_TAPS2));
                // n is the number of whole pairs. For example, xl = 7 left to right gives sources
                // 0, 2, 4, 1, 3, 5, 6. For xl = 6 converging, it gives 0, 2, 4, 5, 3, 1.
                const u32 n = xl / 2;
                for (u32 y = 0; y < 2; ++y)
                    for (u32 x = 0; x < 16; ++x) {
                        u32 want = 0xF00 + x;
                        if (x >= x0 && x < x0 + xl) {
                            const u32 i = x - x0;
                            u32 source = i; // the odd last sample stays
                            if (i < n)
                                source = 2 * i;
                            else if (direction == QVD_HTAP_LEFT_RIGHT && i < 2 * n)
                                source = 2 * (i - n) + 1;
                            else if (direction != QVD_HTAP_LEFT_RIGHT && xl - 1 - i < n)
                                source = 2 * (xl - 1 - i) + 1;
                            want = 0x100 * y + source;
                        }
                        EXPECT_EQ(Sample(b.Line(y), x), want) << "line " << y << " sample " << x;
                    }
            }
}

TEST(Packed12, PackedCaptureIsUnpackedIntoWordsFromTheLineStart)
{
    // 6 samples packed in the first 9 bytes of a 16-byte line.
    TestBuffer b(16, 1, 12);
    // A packed capture is unpacked into 16-bit words starting at the line's first byte, so the
    // result is read with Word, not with Sample.
    b.record.fPacked12 = 1;
    for (u32 x = 0; x < 6; ++x) SetSample(b.Line(0), x, 0xA00 + x);
    std::vector<uint8_t> scratch(16);
    ASSERT_EQ(QVK_2HLin_To_2HOff_Buffer(&b.record, b.Data(), 0, 6, 0, 1, scratch.data(), QVD_HTAP_REORDER,
                                        QVD_HTAP_LEFT_RIGHT, 0, kNoInfo),
              QVL_OK);
    // The even samples come first, then the odd ones, two taps left to right, each now a whole
    // word.
    const u16 expected[6] = {0xA00, 0xA02, 0xA04, 0xA01, 0xA03, 0xA05};
    for (u32 x = 0; x < 6; ++x) EXPECT_EQ(b.Word(0, x), expected[x]) << x;
}

// Each refusal must come before any write: the bytes stay the same and the Taps2 mark stays clear.
TEST(Packed12, DirectionsAndRegionsTheLayoutCannotTakeAreRefused)
{
    struct Case {
        const char* name;
        u32 packed12, direction, x0, xl;
    };
    // Unpacking takes only left to right from offset 0. Ten words need 20 bytes, but the line
    // holds 18.
    const Case cases[] = {
        {"right to left", 0, QVD_HTAP_RIGHT_LEFT, 0, 8},
        {"diverging", 0, QVL_CAM_HTAP_DIVERGE, 0, 8},
        {"unpacking converging", 1, QVL_CAM_HTAP_CONVERGE, 0, 8},
        {"unpacking from an offset", 1, QVD_HTAP_LEFT_RIGHT, 2, 4},
        {"unpacking more words than the line holds", 1, QVD_HTAP_LEFT_RIGHT, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestBuffer b(18, 1, 12);
        b.record.fPacked12 = c.packed12;
        b.Ramp();
        const std::vector<uint8_t> before = b.bytes;
        std::vector<uint8_t> scratch(18);
        EXPECT_EQ(QVK_2HLin_To_2HOff_Buffer(&b.record, b.Data(), c.x0, c.xl, 0, 1, scratch.data(), QVD_HTAP_REORDER,
                                            c.direction, 0, kNoInfo),
                  QVL_ERR_INTERNAL);
        EXPECT_EQ(b.bytes, before);
        EXPECT_FALSE(b.Marked(QVK_STEP_TAPS2));
    }
}

} // namespace
