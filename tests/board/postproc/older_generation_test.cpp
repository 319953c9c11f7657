// The image routines of an older-generation library: no colour planes, and
// a 12-bit two-tap reordering that takes converging taps only and keeps the
// samples packed.
#include "buffers.h"

#include "base/models.h"
#include "base/value_words.h"

namespace {

// The other tests in this file assume this build flag.
TEST(OlderGeneration, ThisBuildIsOfTheOlderGeneration) { EXPECT_TRUE(QVD_OlderGenerationBuild()); }

TEST(OlderGeneration, ColourPlanesAreNotAvailable)
{
    // 12 bytes at 24 bits is 4 pixels a line. Both colour-plane routines answer NOT_SUPPORTED and
    // leave every byte unchanged.
    TestBuffer b(12, 2, 24);
    b.Ramp();
    const std::vector<uint8_t> before = b.bytes;
    std::vector<uint8_t> scratch(b.bytes.size());
    EXPECT_EQ(QVK_RGB24_To_RRGGBB8_Buffer(&b.record, b.Data(), 0, 4, 0, 2, scratch.data(), kNoInfo),
              QVL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(
        QVK_Bay24_To_RRGGBB8_Buffer(&b.record, b.Data(), 0, 4, 0, 2, scratch.data(), QVD_COL_BAYER_RGGB, 8, kNoInfo),
        QVL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(b.bytes, before);
}

TEST(OlderGeneration, TwelveBitTwoTapsAreConvergingOnlyAndStayPacked)
{
    // Samples 0 .. 7 packed: 0x000, 0x001, ...
    TestBuffer b(12, 1, 12);
    // Samples a = 2k and c = 2k + 1 share three bytes. For k = 1 (a = 2, c = 3) the bytes are
    // 0x00, 0x20, 0x03.
    for (u32 k = 0; k < 4; ++k) {
        const u32 a = 2 * k, c = 2 * k + 1;
        b.bytes[3 * k] = static_cast<uint8_t>(a >> 4);
        b.bytes[3 * k + 1] = static_cast<uint8_t>((a & 0xF) << 4 | c >> 8);
        b.bytes[3 * k + 2] = static_cast<uint8_t>(c);
    }
    const std::vector<uint8_t> before = b.bytes;
    std::vector<uint8_t> scratch(12);
    b.record.fPacked12 = 1; // no unpacking in these builds
    // Left to right is refused with an internal error, and the bytes are left as they were.
    EXPECT_EQ(QVK_2HLin_To_2HOff_Buffer(&b.record, b.Data(), 0, 8, 0, 1, scratch.data(), QVD_HTAP_REORDER,
                                        QVD_HTAP_LEFT_RIGHT, 0, kNoInfo),
              QVL_ERR_INTERNAL);
    EXPECT_EQ(b.bytes, before);
    // Converging is accepted: tap 0 ascending, then tap 1 from the far end. The samples are
    // repacked into the same 12 bytes, so 4 and 6 become 0x00, 0x40, 0x06.
    ASSERT_EQ(QVK_2HLin_To_2HOff_Buffer(&b.record, b.Data(), 0, 8, 0, 1, scratch.data(), QVD_HTAP_REORDER,
                                        QVL_CAM_HTAP_CONVERGE, 0, kNoInfo),
              QVL_OK);
    // 0, 2, 4, 6, 7, 5, 3, 1 packed.
    EXPECT_EQ(b.bytes, (std::vector<uint8_t>{0x00, 0x00, 0x02, 0x00, 0x40, 0x06, 0x00, 0x70, 0x05, 0x00, 0x30, 0x01}));
}

} // namespace
