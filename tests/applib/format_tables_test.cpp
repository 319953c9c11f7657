// The application library's format tables: line sizes, the answers that
// depend on the format alone, the Bayer first colour, sub-sampling and the
// 64-bit geometry products.
#include <gtest/gtest.h>

#include <vector>

#include "formats.h"
#include "qva.h"
#include "qvb.h"

namespace qva {
namespace {

TEST(FormatTables, LineBytesByFormat)
{
    struct Case {
        u32 format, width;
        bool ok;
        u32 bytes;
    };
    // 0x11 and 0x20 take 3 bytes per pixel (1000 gives 3000, 640 gives 1920). 0x1B and 0x1F pack
    // 12-bit pixels rounded up to whole bytes: 5 pixels are 60 bits or 8 bytes, and 4 pixels are
    // 48 bits or 6 bytes. 0x04, 0x00 and 0x21 are refused.
    const Case cases[] = {
        {0x01, 1000, true, 1000}, {0x16, 1000, true, 1000}, {0x11, 1000, true, 3000}, {0x20, 640, true, 1920},
        {0x1B, 5, true, 8},       {0x1F, 5, true, 8},       {0x1F, 4, true, 6},       {0x02, 7, true, 14},
        {0x03, 3, true, 12},      {0x09, 3, true, 18},      {0x1E, 9, true, 18},      {0x04, 10, false, 0},
        {0x00, 10, false, 0},     {0x21, 10, false, 0},
    };
    for (const Case& c : cases) {
        u32 bytes = 0;
        EXPECT_EQ(LineBytes(c.format, c.width, &bytes), c.ok) << std::hex << c.format;
        // Byte counts are compared only where the format is accepted.
        if (c.ok) {
            EXPECT_EQ(bytes, c.bytes) << std::hex << c.format;
        }
    }
}

// Every user format 0x01..0x1F but 0x04: the answers as listed per value.
TEST(FormatTables, FormatAnswersPerUserFormat)
{
    using List = std::vector<u32>;
    struct Answer {
        u32 selector;
        std::vector<std::pair<u32, List>> values; // answer, the formats giving it
    };
    // For each selector the formats are grouped by their answer, and every user format must appear
    // under some answer.
    const Answer answers[] = {
        {QVA_CVB_PLANES,
         {{1, {0x01, 0x02, 0x03, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1E, 0x1F}},
          {3, {0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x1C, 0x1D}}}},
        {QVA_CVB_COMPONENT_BITS,
         {{5, {0x05, 0x06, 0x0A, 0x0B}},
          {8, {0x01, 0x07, 0x08, 0x0C, 0x0D, 0x11, 0x12, 0x16, 0x1E}},
          {10, {0x0F, 0x10, 0x13, 0x17}},
          {12, {0x14, 0x18, 0x1B, 0x1C, 0x1D, 0x1F}},
          {14, {0x15, 0x19}},
          {16, {0x02, 0x09, 0x0E, 0x1A}},
          {32, {0x03}}}},
        {QVA_CVB_PIXEL_BYTES,
         {{1, {0x01, 0x16}},
          {2, {0x02, 0x05, 0x06, 0x0A, 0x0B, 0x13, 0x14, 0x15, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1E, 0x1F}},
          {3, {0x11, 0x12}},
          {4, {0x03, 0x07, 0x08, 0x0C, 0x0D, 0x0F, 0x10}},
          {6, {0x09, 0x0E, 0x1C, 0x1D}}}},
        {QVA_CVB_PLANE_KIND,
         {{0, {0x01, 0x02, 0x03, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1E, 0x1F}},
          {1, {0x05, 0x06, 0x07, 0x08, 0x0A, 0x0B, 0x0C, 0x0D, 0x11, 0x12}},
          {2, {0x09, 0x0E, 0x0F, 0x10, 0x1C, 0x1D}}}},
    };
    for (const Answer& a : answers) {
        u32 covered = 0;
        for (const auto& [want, formats] : a.values)
            for (u32 format : formats) {
                // Sets one bit per format seen; the OR cannot detect a format listed twice.
                covered |= 1u << format;
                u32 answer = 0;
                ASSERT_TRUE(FormatAnswer(a.selector, format, &answer)) << std::hex << format << " " << a.selector;
                EXPECT_EQ(answer, want) << std::hex << format << " " << a.selector;
                // The second pixel-bytes selector must agree with the first for every format.
                if (a.selector == QVA_CVB_PIXEL_BYTES) {
                    ASSERT_TRUE(FormatAnswer(QVA_CVB_PIXEL_BYTES_2, format, &answer));
                    EXPECT_EQ(answer, want) << std::hex << format << " the second pixel-bytes selector";
                }
            }
        // 0xFFFFFFFE clears bit 0 and the mask clears bit 4, leaving bits 1 to 31 without 4, which
        // is 30 formats.
        EXPECT_EQ(covered, 0xFFFFFFFEu & ~(1u << 4)) << std::hex << a.selector << ": all 30 user formats";
    }
    u32 answer = 0;
    // 0x04 and the numbers past 0x1F get no answer, even though LineBytes still sizes 0x20.
    for (u32 format : {0x04u, 0x20u, 0x21u}) EXPECT_FALSE(FormatAnswer(QVA_CVB_PLANES, format, &answer)) << format;
    // Width depends on the image, not the format alone, so the table gives no answer for it.
    EXPECT_FALSE(FormatAnswer(QVA_CVB_XLENGTH, 0x01, &answer));
}

TEST(FormatTables, BayerFirstColourByCameraColourAndOffsetParity)
{
    // Columns: offsets (even, even), (odd, even), (even, odd), (odd, odd).
    struct Row {
        u32 colour;
        u32 first[4];
    };
    const u32 R = QVB_BAYER_RGGB, G = QVB_BAYER_GRBG, g = QVB_BAYER_GBRG, B = QVB_BAYER_BGGR;
    // Codes 1, 3 and 0xC0021201 give the same row; each other row is a permutation of the four
    // orders.
    const Row rows[] = {{1, {R, G, g, B}},           {3, {R, G, g, B}},           {0xC0021201u, {R, G, g, B}},
                        {0xC0021202u, {G, R, B, g}}, {0xC0021203u, {g, B, R, G}}, {0xC0021204u, {B, g, G, R}}};
    const std::pair<u32, u32> offsets[] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (const Row& row : rows)
        for (int k = 0; k < 4; ++k) {
            u32 colour = 0;
            // Adding 2 and 4 keeps the parity, so only odd or even offsets matter: offset (3, 5)
            // behaves like (1, 1).
            ASSERT_TRUE(BayerFirstColour(row.colour, offsets[k].first + 2, offsets[k].second + 4, &colour));
            EXPECT_EQ(colour, row.first[k]) << std::hex << row.colour << " cell " << k;
        }
    u32 colour = 0;
    // Codes outside the table are refused.
    for (u32 refused : {0u, 2u, 0xC0021200u, 0xC0021205u}) EXPECT_FALSE(BayerFirstColour(refused, 0, 0, &colour));
}

TEST(FormatTables, SubSamplingAndScaledProducts)
{
    u32 out = 0;
    // These are 1001 divided by 1, 2, 4 and 8, rounded up: 500.5 becomes 501, 250.25 becomes 251
    // and 125.125 becomes 126.
    const std::pair<u32, u32> subSampled[] = {
        {0xC0020701u, 1001}, {0xC0020702u, 501}, {0xC0020703u, 251}, {0xC0020704u, 126}};
    for (const auto& [value, want] : subSampled) {
        ASSERT_TRUE(SubSampled(1001, value, &out)) << std::hex << value;
        EXPECT_EQ(out, want);
    }
    // Values beside the accepted four, and one with a different upper part, are refused.
    EXPECT_FALSE(SubSampled(1001, 0xC0020700u, &out));
    EXPECT_FALSE(SubSampled(1001, 0xC0020705u, &out));
    EXPECT_FALSE(SubSampled(1001, 0xC0020801u, &out));
    // 8192 lines of 12288 bytes as 48-bit pixels from an 8-bit capture: the
    // product leaves 32 bits, the answer does not...
    ASSERT_TRUE(ScaledProduct(uint64_t{8192} * 12288, 48, 8, &out));
    // 8192 × 12288 = 100,663,296 bytes; scaled by 48/8 = 6 this gives 603,979,776, which fits in
    // 32 bits.
    EXPECT_EQ(out, 8192u * 12288u * 6u);
    // ... while 65536 lines of 65536 bytes give an answer that does not fit.
    EXPECT_FALSE(ScaledProduct(uint64_t{65536} * 65536, 48, 8, &out));
    // A divisor of 0 is refused.
    EXPECT_FALSE(ScaledProduct(1, 1, 0, &out));
    // A product that overflows 64 bits is refused.
    EXPECT_FALSE(ScaledProduct(UINT64_MAX, 3, 8, &out));
}

} // namespace
} // namespace qva
