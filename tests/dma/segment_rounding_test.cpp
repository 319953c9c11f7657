// Segment rounding by depth and transfer size.
#include <gtest/gtest.h>

#include "segment_rounding.h"

namespace {

struct RoundingCase {
    u32 bits, transfer, length, rounded;
};

TEST(SegmentRounding, ByDepthAndTransferSize)
{
    const RoundingCase cases[] = {
        // 12 bits, 8-byte transfers: r = 3L mod 16.
        {12, 8, 16, 16}, {12, 8, 1, 2}, {12, 8, 6, 9}, {12, 8, 10, 11}, {12, 8, 8, 9}, {12, 8, 4, 5}, {12, 8, 12, 14}, {12, 8, 2, 4},
        // 12 bits, 4-byte transfers: r = 3L mod 8.
        {12, 4, 8, 8}, {12, 4, 3, 6}, {12, 4, 7, 8}, {12, 4, 2, 4}, {12, 4, 5, 8}, {12, 4, 1, 4},
        // 24 bits.
        {24, 8, 640, 640}, {24, 8, 641, 643}, {24, 8, 642, 643}, {24, 8, 643, 646}, {24, 8, 644, 646},
        {24, 4, 641, 642},
        // 48 bits on an 8-byte bus.
        {48, 8, 640, 640}, {48, 8, 644, 644}, {48, 8, 641, 642},
        // Others: whole transfers of pixels.
        {8, 8, 641, 648}, {16, 8, 641, 644}, {32, 8, 641, 642}, {8, 4, 5, 8}, {32, 4, 7, 7},
    };
    for (const RoundingCase& c : cases) {
        u32 length = c.length;
        EXPECT_EQ(QVD_TapXLengthRounding(&length, c.bits, c.transfer, nullptr), QVL_OK);
        EXPECT_EQ(length, c.rounded) << c.bits << " bits, " << c.transfer << "-byte transfers, " << c.length;
    }
    u32 length = 641;
    EXPECT_EQ(QVD_TapXLengthRounding(&length, 48, 4, nullptr), QVL_ERR_NOT_IMPLEMENTED);
    EXPECT_EQ(length, 641u);
}

} // namespace
