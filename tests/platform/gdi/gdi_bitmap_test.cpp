// Bitmaps and DIBs: DDB row padding, the 15/16-bit probe, the monochrome
// rule, DIB coordinates and scan bands, and hostile DIB headers.
#include "gdi_test_util.h"

#include "sim/faults.h"
#include "uitest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

using gditest::MemoryCanvas;
using gditest::Paint;
using gditest::Read;
using Rows = std::vector<std::string>;

namespace {

class GdiBitmap : public ::testing::Test {
protected:
    void TearDown() override
    {
        uitest::setDesktop("1280x1024x32");
        qvl::sim::ClearFaults();
    }
};

// A DIB of 24-bit pixels with its header and bits.
struct Dib24 {
    BITMAPINFO info{};
    std::vector<uint8_t> bits;
    Dib24(int width, int height)
    {
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        bits.assign(static_cast<size_t>((width * 3 + 3) / 4 * 4) * std::abs(height), 0);
    }
    // Row r of the image from the top, for a bottom-up DIB.
    uint8_t* Pixel(int x, int r)
    {
        const int stride = (info.bmiHeader.biWidth * 3 + 3) / 4 * 4;
        const int h = info.bmiHeader.biHeight;
        const int line = h > 0 ? h - 1 - r : r;
        return bits.data() + line * stride + x * 3;
    }
    void Set(int x, int r, COLORREF c)
    {
        uint8_t* p = Pixel(x, r);
        p[0] = GetBValue(c), p[1] = GetGValue(c), p[2] = GetRValue(c);
    }
};

TEST_F(GdiBitmap, DeviceBitmapRowsArePaddedToTwoBytes)
{
    struct Case {
        const char* mode;
        int width;
        LONG rowBytes;
    } cases[] = {{"64x64x24", 3, 10}, {"64x64x24", 2, 6}, {"64x64x16", 3, 6},
                 {"64x64x32", 3, 12}, {"64x64x8p", 3, 4}, {"64x64x8g", 1, 2}};
    for (const Case& c : cases) {
        ASSERT_TRUE(uitest::setDesktop(c.mode));
        MemoryCanvas canvas(c.width, 2);
        BITMAP bm{};
        ASSERT_EQ(GetObjectA(canvas.bitmap, sizeof bm, &bm), static_cast<int>(sizeof bm));
        EXPECT_EQ(bm.bmWidthBytes, c.rowBytes) << c.mode << " width " << c.width;
        // The second row starts after the padding: a pixel drawn at (0, 1)
        // lands at byte rowBytes.
        SetPixel(canvas.dc, 0, 1, RGB(255, 255, 255));
        std::vector<uint8_t> raw(2 * c.rowBytes + 8, 0xEE);
        EXPECT_EQ(GetBitmapBits(canvas.bitmap, static_cast<LONG>(raw.size()), raw.data()), 2 * c.rowBytes);
        EXPECT_NE(raw[c.rowBytes], 0) << c.mode;
        EXPECT_EQ(raw[2 * c.rowBytes], 0xEE) << "copied past the bitmap";
    }
}

TEST_F(GdiBitmap, BitsCopyAtMostTheBitmapSize)
{
    ASSERT_TRUE(uitest::setDesktop("64x64x32"));
    HBITMAP bitmap = CreateBitmap(2, 2, 1, 32, nullptr);
    std::vector<uint8_t> in(64, 0x5A), out(64, 0);
    EXPECT_EQ(SetBitmapBits(bitmap, 64, in.data()), 16);
    EXPECT_EQ(SetBitmapBits(bitmap, 3, in.data()), 3);
    EXPECT_EQ(GetBitmapBits(bitmap, 5, out.data()), 5);
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(GetBitmapBits(bitmap, 64, out.data()), 16);
    EXPECT_EQ(GetBitmapBits(nullptr, 64, out.data()), 0);
    DeleteObject(bitmap);
    // Sizes past what a bitmap may hold are refused, not allocated.
    EXPECT_EQ(CreateBitmap(16384, 16384, 1, 32, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(-1, 4, 1, 32, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(4, 4, 2, 32, nullptr), nullptr);
    EXPECT_EQ(CreateBitmap(4, 4, 1, 7, nullptr), nullptr);
}

TEST_F(GdiBitmap, SixteenBitProbeTellsFiveFiveFiveFromFiveSixFive)
{
    // A DIB pixel of pure green, made into a device bitmap: the raw word read
    // back tells the desktop's green mask.
    struct Case {
        const char* mode;
        uint16_t raw;
        int bitsPixel;
    } cases[] = {{"64x64x16", 0x07E0, 16}, {"64x64x15", 0x03E0, 16}};
    for (const Case& c : cases) {
        ASSERT_TRUE(uitest::setDesktop(c.mode));
        Dib24 dib(1, 1);
        dib.Set(0, 0, RGB(0, 255, 0));
        HDC memory = CreateCompatibleDC(nullptr);
        MemoryCanvas device(1, 1); // a DC of the device format
        HBITMAP probe =
            CreateDIBitmap(device.dc, &dib.info.bmiHeader, CBM_INIT, dib.bits.data(), &dib.info, DIB_RGB_COLORS);
        ASSERT_NE(probe, nullptr);
        uint16_t raw = 0;
        EXPECT_EQ(GetBitmapBits(probe, 2, &raw), 2);
        EXPECT_EQ(raw, c.raw) << c.mode;
        EXPECT_EQ(GetDeviceCaps(device.dc, BITSPIXEL), c.bitsPixel) << c.mode;
        DeleteObject(probe);
        DeleteDC(memory);
    }
}

TEST_F(GdiBitmap, MonochromeRule)
{
    // A new memory DC holds a 1x1 monochrome bitmap: bitmaps compatible with
    // it are monochrome.
    HDC memory = CreateCompatibleDC(nullptr);
    HBITMAP mono = CreateCompatibleBitmap(memory, 4, 1);
    BITMAP bm{};
    GetObjectA(mono, sizeof bm, &bm);
    EXPECT_EQ(bm.bmBitsPixel, 1);
    EXPECT_EQ(GetDeviceCaps(memory, BITSPIXEL), 1);
    SelectObject(memory, mono);

    // Colour to monochrome: the source's background colour becomes 1.
    MemoryCanvas colour(4, 1);
    Paint(colour.dc, {"r#g."});
    SetBkColor(colour.dc, RGB(255, 0, 0));
    ASSERT_TRUE(BitBlt(memory, 0, 0, 4, 1, colour.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(Read(memory, 4, 1), Rows({"#..."}));

    // Monochrome to colour: 0 bits in the text colour, 1 bits in the background colour.
    SetTextColor(colour.dc, RGB(0, 0, 255));
    SetBkColor(colour.dc, RGB(255, 255, 0));
    ASSERT_TRUE(BitBlt(colour.dc, 0, 0, 4, 1, memory, 0, 0, SRCCOPY));
    EXPECT_EQ(Read(colour.dc, 4, 1), Rows({"ybbb"}));
    DeleteDC(memory);
    DeleteObject(mono);
}

TEST_F(GdiBitmap, SetDIBitsToDeviceUsesDibCoordinatesAndScanBands)
{
    // A bottom-up 1x8 DIB, rows from the top: r g b y c m # . (scan line 0 is the bottom row '.').
    const char rows[] = "rgbycm#.";
    Dib24 dib(1, 8);
    for (int r = 0; r < 8; ++r) dib.Set(0, r, gditest::Colours().at(rows[r]));
    struct Case {
        const char* name;
        DWORD h;
        int srcY;
        UINT start, lines;
        int result;
        std::string column; // the destination column, top down
    } cases[] = {
        {"whole", 8, 0, 0, 8, 8, "rgbycm#."},
        {"source y counts from the bottom: y 5, height 3 = the top 3 rows", 3, 5, 0, 8, 3, "rgb....."},
        {"band of scan lines 2..4 only", 8, 0, 2, 3, 3, "...ycm.."},
    };
    for (const Case& c : cases) {
        MemoryCanvas canvas(1, 8);
        Paint(canvas.dc, Rows(8, "."));
        // The band's bits start at its first scan line.
        const uint8_t* bits = dib.bits.data() + c.start * 4;
        const int drawn =
            SetDIBitsToDevice(canvas.dc, 0, 0, 1, c.h, 0, c.srcY, c.start, c.lines, bits, &dib.info, DIB_RGB_COLORS);
        EXPECT_EQ(drawn, c.result) << c.name;
        std::string column;
        for (const std::string& row : Read(canvas.dc, 1, 8)) column += row;
        EXPECT_EQ(column, c.column) << c.name;
    }
}

TEST_F(GdiBitmap, StretchDibitsTopHundredLinesOfAnImage)
{
    // Height 480 shown at height 100 from source y 380: the image's top 100 lines.
    Dib24 dib(1, 480);
    for (int r = 0; r < 480; ++r) dib.Set(0, r, r < 100 ? RGB(255, 0, 0) : RGB(0, 0, 255));
    MemoryCanvas canvas(1, 100);
    EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 0, 0, 1, 100, 0, 380, 0, 480, dib.bits.data(), &dib.info, DIB_RGB_COLORS),
              100);
    EXPECT_EQ(Read(canvas.dc, 1, 100), Rows(100, "r"));
    Paint(canvas.dc, Rows(100, "."));
    EXPECT_EQ(
        StretchDIBits(canvas.dc, 0, 0, 1, 100, 0, 380, 1, 100, dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY),
        100);
    EXPECT_EQ(Read(canvas.dc, 1, 100), Rows(100, "r"));
}

TEST_F(GdiBitmap, StretchDibitsFailureValuesCanBeForced)
{
    Dib24 dib(2, 2);
    MemoryCanvas canvas(2, 2);
    for (int64_t value : {int64_t(0), int64_t(int(GDI_ERROR))}) {
        uitest::failCall("StretchDIBits", 1, value);
        EXPECT_EQ(StretchDIBits(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2, dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY),
                  static_cast<int>(value));
        // Only the armed call fails.
        EXPECT_EQ(StretchDIBits(canvas.dc, 0, 0, 2, 2, 0, 0, 2, 2, dib.bits.data(), &dib.info, DIB_RGB_COLORS, SRCCOPY),
                  2);
    }
}

TEST_F(GdiBitmap, HostileDibHeadersAreRefusedBeforeAByteIsRead)
{
    struct Case {
        const char* name;
        void (*spoil)(BITMAPINFOHEADER&);
    } cases[] = {
        {"header size too small", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
        {"header size absurd", [](BITMAPINFOHEADER& h) { h.biSize = 0x7FFFFFFF; }},
        {"two planes", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }},
        {"7 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 7; }},
        {"zero width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
        {"negative width", [](BITMAPINFOHEADER& h) { h.biWidth = -4; }},
        {"zero height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
        {"most negative height", [](BITMAPINFOHEADER& h) { h.biHeight = INT_MIN; }},
        {"rows past 2 GiB", [](BITMAPINFOHEADER& h) { h.biWidth = 0x7FFFFFFF, h.biHeight = 0x7FFFFFFF; }},
        {"image size smaller than the rows", [](BITMAPINFOHEADER& h) { h.biSizeImage = 4; }},
        {"unknown compression", [](BITMAPINFOHEADER& h) { h.biCompression = 1; }},
        {"bit fields on 24 bits", [](BITMAPINFOHEADER& h) { h.biCompression = BI_BITFIELDS; }},
        {"more colours than 8 bits hold", [](BITMAPINFOHEADER& h) { h.biBitCount = 8, h.biClrUsed = 257; }},
    };
    for (const Case& c : cases) {
        Dib24 dib(4, 4);
        c.spoil(dib.info.bmiHeader);
        MemoryCanvas canvas(4, 4);
        Paint(canvas.dc, Rows(4, "...."));
        // Tiny bits buffer: reading it for a bad header would overrun (ASan).
        uint8_t bits[4] = {};
        EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 0, 0, 4, 4, 0, 0, 0, 4, bits, &dib.info, DIB_RGB_COLORS), 0) << c.name;
        EXPECT_EQ(StretchDIBits(canvas.dc, 0, 0, 4, 4, 0, 0, 4, 4, bits, &dib.info, DIB_RGB_COLORS, SRCCOPY), 0)
            << c.name;
        EXPECT_EQ(Read(canvas.dc, 4, 4), Rows(4, "....")) << c.name;
    }
}

TEST_F(GdiBitmap, IndexedDibsReadTheirColourTable)
{
    // A 4-bit top-down DIB of two pixels with a two-entry table.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD table[2];
    } info{};
    info.h = {sizeof(BITMAPINFOHEADER), 2, -1, 1, 4, BI_RGB, 0, 0, 0, 2, 0};
    info.table[0] = {0, 0, 255, 0}; // red
    info.table[1] = {255, 0, 0, 0}; // blue
    const uint8_t bits[4] = {0x10, 0, 0, 0};
    MemoryCanvas canvas(2, 1);
    EXPECT_EQ(SetDIBitsToDevice(canvas.dc, 0, 0, 2, 1, 0, 0, 0, 1, bits, reinterpret_cast<BITMAPINFO*>(&info),
                                DIB_RGB_COLORS),
              1);
    EXPECT_EQ(Read(canvas.dc, 2, 1), Rows({"br"}));
}

} // namespace
