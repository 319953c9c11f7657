// Blit geometry as small pictures: source y convention, scan banding, clips
// with holes, origins, stretch indices, and DCs over borrowed surfaces.
#include "gdi_test_util.h"

#include "gdi/gdi/blit.h"
#include "gdi/gdi/dc.h"
#include "gdi/gdi/objects.h"
#include "sim/faults.h"
#include "uitest.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

using gditest::MemoryCanvas;
using gditest::Paint;
using gditest::Read;
using Rows = std::vector<std::string>;

namespace {

// Four rows, top to bottom, one character per pixel in Paint's notation; the cases below show that
// row 0 of this picture is row 0 of the source, so source y counts down from the top.
const Rows kSource = {"rgb.", "#..y", "cm#.", "..gb"};

// Each case blits into a 5x5 destination painted all '#', so any pixel left '#' was not written.
// In "past the source's right and bottom", destination (2, 2) with size 3x3 reads source columns
// and rows 2..4, but only 2..3 exist, so just "#." and "gb" land and column 4 and row 4 stay '#'.
// In "source left of the bitmap", destination column 0 maps to source column -1 and is skipped,
// while columns 1 and 2 get source columns 0 and 1, "rg".
TEST(GdiBlit, BitBltCopiesAndClipsToTheSourceBitmap)
{
    struct Case {
        const char* name;
        int x, y, w, h, sx, sy;
        Rows expected;
    } cases[] = {
        {"whole", 0, 0, 4, 4, 0, 0, {"rgb.#", "#..y#", "cm#.#", "..gb#", "#####"}},
        {"offset", 1, 1, 2, 2, 1, 1, {"#####", "#..##", "#m###", "#####", "#####"}},
        {"past the source's right and bottom", 2, 2, 3, 3, 2, 2, {"#####", "#####", "###.#", "##gb#", "#####"}},
        {"source left of the bitmap", 0, 0, 3, 1, -1, 0, {"#rg##", "#####", "#####", "#####", "#####"}},
    };
    // Fresh canvases for each case, so no case sees pixels left by another.
    for (const Case& c : cases) {
        MemoryCanvas src(4, 4), dst(5, 5);
        Paint(src.dc, kSource);
        Paint(dst.dc, Rows(5, "#####"));
        // BitBlt still reports success when part of the requested source lies outside the bitmap;
        // only the part inside is copied.
        EXPECT_TRUE(BitBlt(dst.dc, c.x, c.y, c.w, c.h, src.dc, c.sx, c.sy, SRCCOPY)) << c.name;
        EXPECT_EQ(Read(dst.dc, 5, 5), c.expected) << c.name;
    }
}

TEST(GdiBlit, OnlySourceCopyIsDrawn)
{
    MemoryCanvas src(2, 2), dst(2, 2);
    Paint(dst.dc, {"..", ".."});
    Paint(src.dc, {"##", "##"});
    // A raster operation code other than SRCCOPY makes BitBlt return FALSE.
    EXPECT_FALSE(BitBlt(dst.dc, 0, 0, 2, 2, src.dc, 0, 0, 0x00EE0086u));
    // A negative destination width is refused too, even with SRCCOPY.
    EXPECT_FALSE(StretchBlt(dst.dc, 0, 0, -2, 2, src.dc, 0, 0, 2, 2, SRCCOPY));
    // Neither refused call wrote a pixel.
    EXPECT_EQ(Read(dst.dc, 2, 2), Rows({"..", ".."}));
}

TEST(GdiBlit, StretchPicksNearestSourceIndices)
{
    // Source index floor((2i + 1) * src / (2 * dst)).
    struct Case {
        // Destination size, and the source extent read from the top-left corner of kSource.
        int dw, dh, sw, sh;
        Rows expected;
    } cases[] = {
        {8, 1, 4, 1, {"rrggbb.."}},
        {3, 1, 4, 1, {"rb."}},
        {2, 2, 4, 4, {".y", ".b"}},
        {4, 4, 2, 2, {"rrgg", "rrgg", "##..", "##.."}},
    };
    // Worked example for 3 from 4: i = 0 gives 1*4/6 = 0 ('r'), i = 1 gives 3*4/6 = 2 ('b'), i = 2
    // gives 20/6 = 3 ('.'), hence "rb.". For 4 from 2 the indices are 2/8, 6/8, 10/8, 14/8 = 0, 0,
    // 1, 1, which doubles each pixel.
    for (const Case& c : cases) {
        MemoryCanvas src(4, 4), dst(c.dw, c.dh);
        Paint(src.dc, kSource);
        ASSERT_TRUE(StretchBlt(dst.dc, 0, 0, c.dw, c.dh, src.dc, 0, 0, c.sw, c.sh, SRCCOPY));
        Rows expected = c.expected;
        expected.resize(c.dh);
        EXPECT_EQ(Read(dst.dc, c.dw, c.dh), expected) << c.dw << "x" << c.dh << " from " << c.sw << "x" << c.sh;
    }
}

TEST(GdiBlit, StretchIndexFormula)
{
    // Arguments are destination index, source extent, destination extent: (2*0 + 1) * 640 / (2 *
    // 100) = 3.2, floored to 3. In the last check below the numerator is 131071 * 65536, about
    // 8.6e9, which does not fit in 32 bits.
    EXPECT_EQ(qvl::gdi::StretchIndex(0, 640, 100), 3);
    EXPECT_EQ(qvl::gdi::StretchIndex(99, 640, 100), 636);
    EXPECT_EQ(qvl::gdi::StretchIndex(0, 3, 2), 0);
    EXPECT_EQ(qvl::gdi::StretchIndex(1, 3, 2), 2);
    // No 32-bit overflow with large extents.
    EXPECT_EQ(qvl::gdi::StretchIndex(65535, 65536, 65536), 65535);
}

// With the viewport origin at (1, 1), logical (x, y) lands on device (x + 1, y + 1). The clip
// rectangle then covers device columns and rows 0..3, and the excluded square is device (1, 1), so
// the fill whitens a 4x4 block with one hole and leaves row 4 and column 4 alone.
TEST(GdiBlit, ClipWithAHoleAndViewportOrigin)
{
    MemoryCanvas canvas(5, 5);
    Paint(canvas.dc, Rows(5, "....."));
    SetViewportOrgEx(canvas.dc, 1, 1, nullptr);
    IntersectClipRect(canvas.dc, -1, -1, 3, 3); // device 0..4 x 0..4
    ExcludeClipRect(canvas.dc, 0, 0, 1, 1);     // device (1, 1)
    RECT box;
    // The hole makes the clip COMPLEXREGION even though its box is still the full rectangle; the
    // box comes back in logical coordinates, -1..3 rather than device 0..4.
    EXPECT_EQ(GetClipBox(canvas.dc, &box), COMPLEXREGION);
    EXPECT_EQ(box.left, -1);
    EXPECT_EQ(box.right, 3);
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RECT all{-5, -5, 10, 10};
    // The fill rectangle reaches far past the bitmap, so only the clip decides which pixels
    // change.
    FillRect(canvas.dc, &all, white);
    // Read goes through the DC, so the origin and clip go back to their defaults first and the
    // rows read are device rows.
    SetViewportOrgEx(canvas.dc, 0, 0, nullptr);
    SelectClipRgn(canvas.dc, nullptr);
    EXPECT_EQ(Read(canvas.dc, 5, 5), Rows({"####.", "#.##.", "####.", "####.", "....."}));
}

TEST(GdiBlit, TargetDcDrawsIntoABorrowedSurfaceAtItsOrigin)
{
    // A 6x4 surface the caller owns; the DC covers 3x2 of it from (2, 1),
    // clipped to the left column and the bottom-right pixel.
    std::vector<uint8_t> pixels(6 * 4 * 4, 0);
    // Bgrx32 is 4 bytes a pixel: 6 pixels make a 24-byte row, and the vector holds 6 * 4 rows * 4
    // bytes.
    auto surface = qvl::gdi::Surface::Borrow(qvl::gdi::PixelFormat::Bgrx32, 6, 4, 6 * 4, pixels.data());
    qvl::gdi::TargetDesc target;
    target.surface = surface;
    target.origin = {2, 1};
    target.extent = {3, 2};
    // The clip is given in the DC's own coordinates: its left column, DC (0, 0..1), is surface
    // column 2, rows 1..2, and DC (2, 1) is surface (4, 2).
    qvl::gdi::Region clip(RECT{0, 0, 1, 2});
    clip.Unite(RECT{2, 1, 3, 2});
    target.clip = clip;
    std::vector<RECT> written;
    // Collects every rectangle the DC reports after writing, to check below what it reports for
    // one fill.
    target.hooks.afterWrite = [&](const RECT& r) { written.push_back(r); };
    HDC dc = qvl::gdi::CreateTargetDC(target);
    ASSERT_NE(dc, nullptr);
    RECT all{-10, -10, 10, 10};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    std::vector<std::string> rows;
    for (int y = 0; y < 4; ++y) {
        std::string row;
        // Only the first byte of each pixel is tested; white sets it to 255 and the zeroed buffer
        // leaves it 0.
        for (int x = 0; x < 6; ++x) row += pixels[(y * 6 + x) * 4] == 255 ? '#' : '.';
        rows.push_back(row);
    }
    EXPECT_EQ(rows, Rows({"......", "..#...", "..#.#.", "......"}));
    // One fill gives one report, and it covers the whole extent in surface coordinates, (2, 1) to
    // (5, 3), not the two clipped pieces.
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].left, 2);
    EXPECT_EQ(written[0].top, 1);
    EXPECT_EQ(written[0].right, 5);
    EXPECT_EQ(written[0].bottom, 3);
    RECT box;
    EXPECT_EQ(GetClipBox(dc, &box), COMPLEXREGION);
    // Lifting the clip reaches the whole extent, never past it.
    ASSERT_TRUE(qvl::gdi::SetTargetClip(dc, std::nullopt));
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    int lit = 0;
    for (size_t i = 0; i < pixels.size(); i += 4) lit += pixels[i] == 255;
    // 6 is the 3x2 extent: the three pixels lit by the first fill are among them, and nothing
    // outside the extent was touched.
    EXPECT_EQ(lit, 6);
    EXPECT_TRUE(qvl::gdi::ReleaseTargetDC(dc));
}

TEST(GdiBlit, BlitWithinOneBitmapReadsBeforeWriting)
{
    MemoryCanvas canvas(4, 1);
    Paint(canvas.dc, {"rgb."});
    // Source and destination overlap in one bitmap. Writing pixel by pixel from the left while
    // reading would give "rrrr"; reading the span before writing gives "rrgb".
    ASSERT_TRUE(BitBlt(canvas.dc, 1, 0, 3, 1, canvas.dc, 0, 0, SRCCOPY));
    EXPECT_EQ(Read(canvas.dc, 4, 1), Rows({"rrgb"}));
}

TEST(GdiBlit, ThreadsDrawAndMakeObjectsAtOnce)
{
    // Two threads blit from one source into their own bitmaps while a third
    // makes and deletes objects: every picture comes out whole.
    MemoryCanvas src(32, 32);
    RECT all{0, 0, 32, 32};
    HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
    // The source is filled once before the threads start; after that the threads only read it.
    FillRect(src.dc, &all, red);
    auto draw = [&] {
        for (int i = 0; i < 200; ++i) {
            MemoryCanvas dst(32, 32);
            // Each iteration also makes and deletes a memory DC, so DC handles are created and
            // freed while the churn thread does the same with brushes and regions.
            HDC source = CreateCompatibleDC(nullptr);
            ASSERT_TRUE(BitBlt(dst.dc, 0, 0, 32, 32, src.dc, 0, 0, SRCCOPY));
            // The far corner is checked, so a partly copied picture shows as a wrong colour there.
            EXPECT_EQ(GetPixel(dst.dc, 31, 31), RGB(255, 0, 0));
            DeleteDC(source);
        }
    };
    auto churn = [] {
        for (int i = 0; i < 2000; ++i) {
            // Widths cycle from 1 to 7 with i % 7 + 1, so the regions are not all the same size.
            HRGN rgn = CreateRectRgn(0, 0, i % 7 + 1, 3);
            // The loop counter serves as the COLORREF, so each brush has a different colour.
            HBRUSH brush = CreateSolidBrush(i);
            EXPECT_TRUE(DeleteObject(rgn));
            EXPECT_TRUE(DeleteObject(brush));
        }
    };
    // All three threads run at once; the joins come before red is deleted because the draw threads
    // read the source that red filled.
    std::thread a(draw), b(draw), c(churn);
    a.join();
    b.join();
    c.join();
    DeleteObject(red);
}

TEST(GdiBlit, CallsFailThroughTheFaultRegistry)
{
    // The n-th call of a named function answers the armed result, once.
    MemoryCanvas a(4, 4), b(4, 4);
    RECT r{0, 0, 2, 2};
    struct Case {
        const char* name;
        // The value the armed call returns, widened to int64_t so that BOOL, int and handle
        // results share one type.
        int64_t result;
        std::function<int64_t()> call;
    } cases[] = {
        {"BitBlt", FALSE, [&] { return int64_t(BitBlt(a.dc, 0, 0, 4, 4, b.dc, 0, 0, SRCCOPY)); }},
        {"StretchBlt", FALSE, [&] { return int64_t(StretchBlt(a.dc, 0, 0, 4, 4, b.dc, 0, 0, 2, 2, SRCCOPY)); }},
        {"GetDeviceCaps", 0, [&] { return int64_t(GetDeviceCaps(a.dc, BITSPIXEL)); }},
        {"FillRect", 0, [&] { return int64_t(FillRect(a.dc, &r, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)))); }},
        {"GetClipBox", ERROR, [&] { return int64_t(GetClipBox(a.dc, &r)); }},
        {"SetStretchBltMode", 0, [&] { return int64_t(SetStretchBltMode(a.dc, COLORONCOLOR)); }},
        {"CreateCompatibleDC", 0,
         [&] {
             // The DC is deleted before its value is returned; only the value is compared,
             // non-zero when creation works and 0 when the fault answers.
             HDC dc = CreateCompatibleDC(nullptr);
             DeleteDC(dc);
             return int64_t(reinterpret_cast<intptr_t>(dc));
         }},
    };
    for (const Case& c : cases) {
        // Arms the second call of the named function, so the first, second and third calls below
        // check before, during and after.
        uitest::failCall(c.name, 2, c.result);
        EXPECT_NE(c.call(), c.result) << c.name << ": the first call";
        EXPECT_EQ(c.call(), c.result) << c.name << ": the armed call";
        EXPECT_NE(c.call(), c.result) << c.name << ": after it";
    }
    // Empties the registry so no armed fault carries into later tests.
    qvl::sim::ClearFaults();
}

TEST(GdiBlit, HostileCoordinatesNeitherOverflowNorDraw)
{
    // Extents and origins at the ends of the integer range: no overflow
    // (UBSan), nothing drawn outside, no crash.
    MemoryCanvas src(4, 4), dst(4, 4);
    Paint(dst.dc, Rows(4, "...."));
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    // x + width is (INT_MAX - 1) + INT_MAX here, which overflows int if added directly.
    BitBlt(dst.dc, INT_MAX - 1, 0, INT_MAX, 1, src.dc, 0, 0, SRCCOPY);
    // A source origin at INT_MIN makes any source-minus-origin arithmetic overflow.
    BitBlt(dst.dc, 0, 0, 4, 4, src.dc, INT_MIN, INT_MIN, SRCCOPY);
    StretchBlt(dst.dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX, src.dc, INT_MAX, 0, INT_MAX, INT_MAX, SRCCOPY);
    RECT huge{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, far{INT_MAX - 9, INT_MAX - 9, INT_MAX, INT_MAX};
    // With the origin at INT_MAX, turning the far rectangle and the text position into device
    // coordinates would overflow if added directly.
    SetViewportOrgEx(dst.dc, INT_MAX, INT_MAX, nullptr);
    FillRect(dst.dc, &far, white);
    TextOutA(dst.dc, INT_MAX, INT_MAX, "x", 1);
    IntersectClipRect(dst.dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    ExcludeClipRect(dst.dc, INT_MIN, INT_MIN, INT_MAX, INT_MAX);
    SetViewportOrgEx(dst.dc, 0, 0, nullptr);
    SelectClipRgn(dst.dc, nullptr);
    // Width and height at the top of the range, with the source origin at INT_MIN and one scan
    // line of four zero bytes.
    SetDIBitsToDevice(dst.dc, INT_MAX, INT_MAX, 0x7FFFFFFF, 0x7FFFFFFF, INT_MIN, INT_MIN, 0, 1, "\0\0\0\0", nullptr,
                      DIB_RGB_COLORS);
    // Return values are not checked; the test only requires that nothing reached the bitmap.
    EXPECT_EQ(Read(dst.dc, 4, 4), Rows(4, "...."));
    // A whole-range fill with no origin still fills the bitmap.
    FillRect(dst.dc, &huge, white);
    EXPECT_EQ(Read(dst.dc, 4, 4), Rows(4, "####"));
}

} // namespace
