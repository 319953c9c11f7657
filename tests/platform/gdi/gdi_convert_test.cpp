// The converter: every pair of formats over a colour set, against what each
// format can hold of a colour; and the raw pixels each desktop stores.
#include "gdi_test_util.h"

#include "gdi/gdi/blit.h"
#include "gdi/gdi/pixel_format.h"
#include "gdi/gdi/pixel_rows.h"
#include "uitest.h"

#include <gtest/gtest.h>

#include <vector>

using qvl::gdi::ColourTable;
using qvl::gdi::PixelFormat;
using qvl::gdi::Rgb;

namespace {

// Nine colours, including ones that fall between the 5- and 6-bit steps and between the table's
// entries.
const std::vector<Rgb> kColours = {{0, 0, 0},          {255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                   {0x12, 0x34, 0x56}, {128, 128, 128}, {7, 250, 129}, {200, 100, 50}};

// A table for the indexed formats: black, white, then the primaries and greys.
const std::vector<Rgb> kTable = {{0, 0, 0},          {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                 {0, 0, 255},        {128, 128, 128}, {64, 64, 64},  {192, 192, 192},
                                 {0x12, 0x34, 0x56}, {200, 100, 50},  {255, 255, 0}, {0, 255, 255},
                                 {255, 0, 255},      {10, 10, 10},    {20, 20, 20},  {30, 30, 30}};

// Squared distance in RGB, computed in int: at most 3 * 255 * 255 = 195075, so no overflow.
int Distance(Rgb a, Rgb b) { return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b); }

// What a format holds of a colour, worked out independently of the converter.
Rgb Held(PixelFormat f, Rgb c)
{
    // Keeps the top 5 bits and repeats their top 3 bits below them: 0x56 (86) gives q = 10 and (10
    // << 3) | (10 >> 2) = 82, while 255 gives 248 | 7 = 255, so full scale comes back as 255.
    auto rep5 = [](int v) {
        int q = v >> 3;
        return uint8_t((q << 3) | (q >> 2));
    };
    // The same for 6 bits: 0x34 (52) gives q = 13 and 52 | 0 = 52, and 255 gives 252 | 3 = 255.
    auto rep6 = [](int v) {
        int q = v >> 2;
        return uint8_t((q << 2) | (q >> 4));
    };
    // Nearest of the first count entries of kTable; the strict < means a tie keeps the lower
    // index.
    auto nearestIn = [&](int count) {
        int best = 0;
        for (int i = 1; i < count; ++i)
            if (Distance(kTable[i], c) < Distance(kTable[best], c)) best = i;
        return kTable[best];
    };
    switch (f) {
    case PixelFormat::Mono1:
        // Mono1 can only choose between the first two entries, black and white.
        return nearestIn(2);
    case PixelFormat::Index4:
    case PixelFormat::Index8:
        // Index4 and Index8 both get the 16-entry table from TableFor, so they hold the same
        // colours here.
        return nearestIn(16);
    case PixelFormat::Grey8: {
        // The weights 77 + 150 + 29 add to 256, and + 128 rounds: pure red gives (255 * 77 + 128)
        // >> 8 = 77, the grey desktop's byte in the raw-pixel test below.
        const uint8_t y = uint8_t((c.r * 77 + c.g * 150 + c.b * 29 + 128) >> 8);
        return {y, y, y};
    }
    case PixelFormat::Rgb555:
        return {rep5(c.r), rep5(c.g), rep5(c.b)};
    case PixelFormat::Rgb565:
        return {rep5(c.r), rep6(c.g), rep5(c.b)};
    // The 24- and 32-bit formats keep 8 bits a channel, so they hold the colour unchanged.
    default:
        return c;
    }
}

// Nine formats, so the pair test below runs 81 pairs.
const PixelFormat kFormats[] = {PixelFormat::Mono1, PixelFormat::Index4, PixelFormat::Index8,
                                PixelFormat::Grey8, PixelFormat::Rgb555, PixelFormat::Rgb565,
                                PixelFormat::Bgr24, PixelFormat::Bgrx32, PixelFormat::Rgbx32};

ColourTable TableFor(PixelFormat f)
{
    // Mono1 gets 2 entries, the other indexed formats 16, and direct formats an empty table.
    const int count = f == PixelFormat::Mono1 ? 2 : qvl::gdi::IsIndexed(f) ? 16 : 0;
    return {kTable.data(), count};
}

TEST(GdiConvert, EveryFormatPairKeepsWhatBothFormatsHold)
{
    const int n = static_cast<int>(kColours.size());
    for (PixelFormat from : kFormats)
        for (PixelFormat to : kFormats) {
            // n * 4 bytes covers one row at up to 4 bytes a pixel, and the 4 spare bytes are left
            // zero.
            std::vector<uint8_t> src(n * 4 + 4, 0), dst(n * 4 + 4, 0);
            // Lets EncodeRow turn each colour into an index of the source table when that format
            // is indexed.
            qvl::gdi::NearestIndex srcNearest(TableFor(from));
            qvl::gdi::EncodeRow(from, kColours.data(), n, src.data(), 0, &srcNearest);
            qvl::gdi::PixelSource source{from, src.data(), 0, 0, 0, n, 1, TableFor(from)};
            qvl::gdi::PixelDest dest{to, dst.data(), 0, TableFor(to)};
            qvl::gdi::CopyRequest q;
            q.src = {0, 0, n, 1};
            // Destination and visible span are both the whole row, so every pixel is converted.
            q.dst = q.visible = {0, 0, n, 1};
            q.sameColours = qvl::gdi::SameColours(from, source.table, to, dest.table);
            // CopyPixels returns 1 here, the one row copied; the span test below gets kRows back.
            ASSERT_EQ(qvl::gdi::CopyPixels(source, dest, q), 1);
            std::vector<Rgb> back(n);
            qvl::gdi::DecodeRow(to, dst.data(), 0, n, TableFor(to), back.data());
            for (int i = 0; i < n; ++i) {
                // The expectation chains both losses: Rgb555 to Grey8 of (255, 0, 0) keeps red
                // whole at 5 bits, then greys it to (77, 77, 77).
                const Rgb want = Held(to, Held(from, kColours[i]));
                EXPECT_EQ(back[i], want) << int(from) << " -> " << int(to) << " colour " << i << " got "
                                         << int(back[i].r) << "," << int(back[i].g) << "," << int(back[i].b);
            }
        }
}

// Unstretched 24-bit rows onto 32 bits, the DIB's common case: each visible
// span, starting at any column and of any width, gets B, G, R, 0 of its
// source pixels, and nothing beside it is written.
TEST(GdiConvert, TwentyFourBitRowsOntoThirtyTwoWriteOnlyTheirSpan)
{
    // An odd width of 13 gives a 39-byte source row and a 52-byte destination row.
    constexpr int kWidth = 13, kRows = 2;
    std::vector<uint8_t> src(kWidth * 3 * kRows);
    // Multiplying by 37 varies the bytes from one to the next, so a byte taken from the wrong
    // place shows.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 37 + 5);
    const qvl::gdi::PixelSource source{PixelFormat::Bgr24, src.data(), kWidth * 3, 0, 0, kWidth, kRows, {}};
    // Starts 0..3 with every width that still fits, e.g. widths 1..10 from column 3.
    for (int left = 0; left < 4; ++left)
        for (int width = 1; left + width <= kWidth; ++width) {
            // 0xEE marks every byte that has to stay untouched.
            std::vector<uint8_t> dst(kWidth * 4 * kRows, 0xEE);
            const qvl::gdi::PixelDest dest{PixelFormat::Bgrx32, dst.data(), kWidth * 4, {}};
            qvl::gdi::CopyRequest q;
            q.src = {0, 0, kWidth, kRows};
            q.dst = {0, 0, kWidth, kRows};
            // Source and destination cover the whole bitmap, but only the visible columns, in both
            // rows, may be written.
            q.visible = {left, 0, left + width, kRows};
            ASSERT_EQ(qvl::gdi::CopyPixels(source, dest, q), kRows);
            std::vector<uint8_t> want(dst.size(), 0xEE);
            for (int y = 0; y < kRows; ++y)
                for (int x = left; x < left + width; ++x) {
                    const uint8_t* p = src.data() + (y * kWidth + x) * 3;
                    uint8_t* o = want.data() + (y * kWidth + x) * 4;
                    // B, G and R keep their order, and the fourth byte is written as 0.
                    o[0] = p[0];
                    o[1] = p[1];
                    o[2] = p[2];
                    o[3] = 0;
                }
            EXPECT_EQ(dst, want) << "left " << left << " width " << width;
        }
}

// The vector row and the pixel-by-pixel one agree at every length, and
// neither writes past its last pixel.
TEST(GdiConvert, TwentyFourToThirtyTwoRowsAgreeWithThePlainLoop)
{
    std::vector<uint8_t> src(40 * 3);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 53 + 11);
    // Lengths 0 to 40 include empty rows and lengths that are not a multiple of any vector width.
    for (int count = 0; count <= 40; ++count) {
        // The 16 spare bytes after 160 catch any write past the last pixel.
        std::vector<uint8_t> fast(40 * 4 + 16, 0xEE), plain(40 * 4 + 16, 0xEE);
        qvl::gdi::Bgr24ToBgrx32Row(src.data(), count, fast.data());
        qvl::gdi::Bgr24ToBgrx32RowPlain(src.data(), count, plain.data());
        EXPECT_EQ(fast, plain) << "count " << count;
        // Both buffers already match, so checking the byte just past the last pixel of the plain
        // one covers the fast one too; for count 0 that is byte 0.
        EXPECT_EQ(plain[size_t(count) * 4], 0xEE) << "count " << count;
    }
}

TEST(GdiConvert, SubBytePixelsLandInTheirBitsOnly)
{
    // Writing pixel 3 of a 1-bit row and pixel 1 of a 4-bit row touches
    // nothing else.
    uint8_t mono[1] = {0x00}, nibbles[1] = {0xAB};
    qvl::gdi::NearestIndex m(TableFor(PixelFormat::Mono1)), q(TableFor(PixelFormat::Index4));
    // White is mono table entry 1. Pixels fill the byte from its top bit down, so pixel 3 is bit
    // 0x10.
    qvl::gdi::EncodePixel(PixelFormat::Mono1, {255, 255, 255}, mono, 3, &m);
    // Blue is table entry 4 and pixel 1 is the low nibble, so 0xAB becomes 0xA4 with the A kept.
    qvl::gdi::EncodePixel(PixelFormat::Index4, {0, 0, 255}, nibbles, 1, &q);
    EXPECT_EQ(mono[0], 0x10);
    EXPECT_EQ(nibbles[0], 0xA4);
}

// The raw pixel each desktop stores for a colour drawn through the API.
TEST(GdiConvert, DesktopsStoreTheirOwnRawPixels)
{
    struct Case {
        const char* mode;
        COLORREF colour;
        // The bytes expected at the start of the 1x1 bitmap, in memory order.
        std::vector<uint8_t> raw;
    } cases[] = {
        {"64x64x32", RGB(0x12, 0x34, 0x56), {0x56, 0x34, 0x12, 0x00}},
        {"64x64x32x", RGB(0x12, 0x34, 0x56), {0x12, 0x34, 0x56, 0x00}},
        {"64x64x24", RGB(0x12, 0x34, 0x56), {0x56, 0x34, 0x12}},
        {"64x64x16", RGB(255, 0, 0), {0x00, 0xF8}},
        {"64x64x16", RGB(0, 255, 0), {0xE0, 0x07}},
        {"64x64x15", RGB(255, 0, 0), {0x00, 0x7C}},
        {"64x64x15", RGB(0, 255, 0), {0xE0, 0x03}},
        {"64x64x8g", RGB(255, 255, 255), {0xFF}},
        {"64x64x8g", RGB(255, 0, 0), {77}},
        {"64x64x8p", RGB(255, 0, 0), {248}}, // a static entry
        {"64x64x8p", RGB(128, 128, 128), {247}},
        {"64x64x4p", RGB(0, 0, 255), {12}},
    };
    for (const Case& c : cases) {
        // The canvas is made after the mode switch, and the case's colour goes through SetPixel.
        ASSERT_TRUE(uitest::setDesktop(c.mode)) << c.mode;
        gditest::MemoryCanvas canvas(1, 1);
        SetPixel(canvas.dc, 0, 0, c.colour);
        std::vector<uint8_t> raw(c.raw.size());
        // Reads only as many bytes as the case lists.
        GetBitmapBits(canvas.bitmap, static_cast<LONG>(raw.size()), raw.data());
        EXPECT_EQ(raw, c.raw) << c.mode << " colour " << std::hex << c.colour;
    }
    // Puts back the default desktop for the tests that follow.
    uitest::setDesktop("1280x1024x32");
}

// A colour chart drawn from a 24-bit DIB on each desktop, as pictures.
TEST(GdiConvert, ColourChartOnEachDesktop)
{
    // Hue bands across, brightness down: 48x16.
    BITMAPINFO info{};
    // A negative height makes the DIB top-down, so row 0 of bits is the top row; 48 * 3 = 144
    // bytes a row is already a multiple of 4, so the rows need no padding.
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), 48, -16, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    std::vector<uint8_t> bits(48 * 3 * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x) {
            uint8_t* p = bits.data() + (y * 48 + x) * 3;
            // Six bands of 8 columns; level falls by 16 a row, from 255 down to 15.
            const int band = x / 8, level = 255 - y * 16;
            // Bit 0 of the band lights red, bit 1 green and bit 2 blue, and band 5 lights all
            // three. Band 4 adds red and green at half level, and where bit 2 is clear blue is a
            // ramp, x * 5.
            p[2] = uint8_t((band & 1) || band == 5 ? level : (band == 4 ? level / 2 : 0));
            p[1] = uint8_t((band & 2) || band == 5 ? level : (band == 4 ? level / 2 : 0));
            p[0] = uint8_t((band & 4) || band == 5 ? level : x * 5);
        }
    for (const char* depth : {"32", "24", "16", "15", "8p", "8g", "4p", "32x"}) {
        ASSERT_TRUE(uitest::setDesktop(std::string("64x64x") + depth));
        gditest::MemoryCanvas canvas(96, 32);
        // The 48x16 chart is doubled to 96x32; StretchDIBits returns 16, the number of source scan
        // lines.
        ASSERT_EQ(StretchDIBits(canvas.dc, 0, 0, 96, 32, 0, 0, 48, 16, bits.data(), &info, DIB_RGB_COLORS, SRCCOPY),
                  16);
        // compareGolden returns an empty string when the capture matches the stored picture.
        EXPECT_EQ(uitest::compareGolden(uitest::captureDc(canvas.dc), std::string("gdi_convert_") + depth), "");
    }
    uitest::setDesktop("1280x1024x32");
}

} // namespace
