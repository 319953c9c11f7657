// Palettes, fonts and text: realisation and its broadcasts, UpdateColors,
// text boxes by alignment and background mode, bounds accumulation, object
// lifetime, device capabilities and printed pages.
#include "gdi_test_util.h"

#include "gdi/gdi/dc.h"
#include "gdi/gdi/palette.h"
#include "sim/faults.h"
#include "sim/machine.h"
#include "test_dir.h"
#include "uitest.h"
#include "uitest_windows.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include "sim_boot.h"

using gditest::MemoryCanvas;

namespace {

// A window DC over a borrowed surface of the desktop's format.
struct WindowCanvas {
    // Owned by the canvas; its colours are copied from the desktop, so on a palette desktop pixels
    // are read through the system colours.
    std::shared_ptr<qvl::gdi::Surface> surface;
    HDC dc = nullptr;
    WindowCanvas(int width, int height, HWND window)
    {
        const auto desktop = qvl::gdi::Desktop();
        surface = qvl::gdi::Surface::Make(desktop.format, width, height, 4);
        surface->colours = desktop.colours;
        qvl::gdi::TargetDesc target;
        target.surface = surface;
        // The window handle is what the palette hooks below compare against.
        target.window = window;
        dc = qvl::gdi::CreateTargetDC(target);
    }
    ~WindowCanvas() { qvl::gdi::ReleaseTargetDC(dc); }
};

// Windows the paletteChanged hook reported, in order; g_active is the one window isForeground says
// yes to.
std::vector<HWND> g_changes;
HWND g_active = nullptr;

class GdiPaletteText : public ::testing::Test {
protected:
    // Replaces the windowing layer's palette hooks with ones that only record, and clears what the
    // previous test recorded.
    void SetUp() override
    {
        g_changes.clear();
        g_active = nullptr;
        qvl::gdi::PaletteHooks hooks;
        hooks.isForeground = [](HWND w) { return w == g_active; };
        hooks.paletteChanged = [](HWND w) { g_changes.push_back(w); };
        qvl::gdi::SetPaletteHooks(hooks);
    }
    void TearDown() override
    {
        // The windowing layer's own hooks back, for the tests that follow.
        uitest::installWindowHooks();
        uitest::setDesktop("1280x1024x32");
        qvl::sim::ClearFaults();
    }
};

HPALETTE GreyRamp()
{
    // LOGPALETTE already holds one entry, so this storage has room for all 256 and a little spare.
    std::vector<uint8_t> storage(sizeof(LOGPALETTE) + 256 * sizeof(PALETTEENTRY));
    auto* log = reinterpret_cast<LOGPALETTE*>(storage.data());
    // CreatePalette refuses any version other than 0x300, as a later test shows.
    log->palVersion = 0x300;
    log->palNumEntries = 256;
    for (int i = 0; i < 256; ++i) log->palPalEntry[i] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    return CreatePalette(log);
}

// Handles made from numbers; the hooks here only compare them.
HWND Window(uintptr_t n) { return reinterpret_cast<HWND>(n); }

TEST_F(GdiPaletteText, ForegroundRealisationWritesFreeEntriesAndBroadcastsOnlyOnChange)
{
    ASSERT_TRUE(uitest::setDesktop("64x64x8p"));
    HPALETTE ramp = GreyRamp();
    WindowCanvas active(4, 1, Window(0x100)), other(4, 1, Window(0x200));
    g_active = Window(0x100);

    // Background first: maps onto what exists, changes nothing, says nothing.
    SelectPalette(other.dc, ramp, FALSE);
    // A DC whose window is not the foreground one maps onto entries that already exist: 0 entries
    // changed, no broadcast.
    EXPECT_EQ(RealizePalette(other.dc), 0u);
    EXPECT_TRUE(g_changes.empty());

    SelectPalette(active.dc, ramp, FALSE);
    // In the foreground the ramp takes free system entries, and exactly one broadcast names the
    // window that changed them.
    EXPECT_GT(RealizePalette(active.dc), 0u);
    ASSERT_EQ(g_changes.size(), 1u);
    EXPECT_EQ(g_changes[0], Window(0x100));
    std::vector<PALETTEENTRY> system(256);
    ASSERT_EQ(GetSystemPaletteEntries(active.dc, 0, 256, system.data()), 256u);
    EXPECT_EQ(system[10].peRed, 10);
    EXPECT_EQ(system[245].peGreen, 245);
    // Entry 0 is unchanged; the ramp has the same black and white there, so the statics agree with
    // it.
    EXPECT_EQ(system[0].peRed, 0); // statics stay
    EXPECT_EQ(system[255].peBlue, 255);

    // Realising again changes nothing: no second broadcast (no ping-pong).
    EXPECT_EQ(RealizePalette(active.dc), 0u);
    EXPECT_EQ(g_changes.size(), 1u);
    // Forced to the background: nothing.
    SelectPalette(active.dc, ramp, TRUE);
    // Selecting with TRUE forces background realisation, which again changes nothing.
    EXPECT_EQ(RealizePalette(active.dc), 0u);

    // Palette indices now draw their own grey exactly: a true grey ramp.
    SelectPalette(active.dc, ramp, FALSE);
    for (int i : {10, 100, 245}) {
        SetPixel(active.dc, 0, 0, PALETTEINDEX(i));
        // The surface is 8 bits a pixel, so pixel (0, 0) is byte 0, which holds the palette index
        // itself.
        EXPECT_EQ(active.surface->bits[0], i);
        EXPECT_EQ(GetPixel(active.dc, 0, 0), RGB(i, i, i));
    }
    // Both DCs get the stock palette back first, since a selected object cannot be deleted.
    SelectPalette(active.dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    SelectPalette(other.dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    EXPECT_TRUE(DeleteObject(ramp));
}

TEST_F(GdiPaletteText, UpdateColorsRemapsIndicesToTheNewSystemPalette)
{
    ASSERT_TRUE(uitest::setDesktop("64x64x8p"));
    WindowCanvas window(2, 1, Window(0x300));
    g_active = Window(0x300);
    // Index 230 holds a grey of the default palette, (60, 60, 60).
    std::vector<PALETTEENTRY> before(256);
    GetSystemPaletteEntries(window.dc, 0, 256, before.data());
    ASSERT_EQ(before[230].peRed, 60);
    // Pixel 0 holds index 230, a grey, and pixel 1 index 255, white.
    window.surface->bits[0] = 230;
    window.surface->bits[1] = 255;
    HPALETTE ramp = GreyRamp();
    SelectPalette(window.dc, ramp, FALSE);
    ASSERT_GT(RealizePalette(window.dc), 0u);
    EXPECT_EQ(window.surface->bits[0], 230); // realising alone moves no pixel
    // UpdateColors moves each pixel to the entry of the new system palette that holds its old
    // colour: 230's (60, 60, 60) now sits at the ramp's index 60.
    ASSERT_TRUE(UpdateColors(window.dc));
    // The ramp put (60, 60, 60) at index 60: the pixel keeps its colour.
    EXPECT_EQ(window.surface->bits[0], 60);
    EXPECT_EQ(window.surface->bits[1], 255); // white stays white
    SelectPalette(window.dc, static_cast<HPALETTE>(GetStockObject(DEFAULT_PALETTE)), FALSE);
    DeleteObject(ramp);
}

TEST_F(GdiPaletteText, PalettesAreCheckedAndDeviceCapsFollowTheDesktop)
{
    // Version 0x200 and an empty palette are both refused.
    LOGPALETTE wrong{0x200, 1, {{1, 2, 3, 0}}};
    EXPECT_EQ(CreatePalette(&wrong), nullptr);
    LOGPALETTE none{0x300, 0, {{0, 0, 0, 0}}};
    EXPECT_EQ(CreatePalette(&none), nullptr);

    struct Case {
        const char* mode;
        int bits, rasterPalette, sizePalette, colourRes;
    } cases[] = {{"800x600x32", 32, 0, 0, 24},
                 {"800x600x16", 16, 0, 0, 24},
                 {"800x600x8p", 8, RC_PALETTE, 256, 18},
                 {"800x600x4p", 4, RC_PALETTE, 16, 18},
                 {"800x600x8g", 8, 0, 0, 24}};
    // COLORRES is 18 on the palette desktops and 24 on all others, including the 16-bit and grey
    // ones.
    for (const Case& c : cases) {
        ASSERT_TRUE(uitest::setDesktop(c.mode));
        // The 2x2 surface does not change the answers: HORZRES and VERTRES report the 800x600
        // desktop.
        WindowCanvas window(2, 2, nullptr);
        EXPECT_EQ(GetDeviceCaps(window.dc, BITSPIXEL), c.bits) << c.mode;
        EXPECT_EQ(GetDeviceCaps(window.dc, RASTERCAPS) & RC_PALETTE, c.rasterPalette) << c.mode;
        EXPECT_EQ(GetDeviceCaps(window.dc, SIZEPALETTE), c.sizePalette) << c.mode;
        EXPECT_EQ(GetDeviceCaps(window.dc, COLORRES), c.colourRes) << c.mode;
        EXPECT_EQ(GetDeviceCaps(window.dc, HORZRES), 800);
        EXPECT_EQ(GetDeviceCaps(window.dc, VERTRES), 600);
        EXPECT_EQ(GetDeviceCaps(window.dc, PLANES), 1);
        EXPECT_EQ(GetDeviceCaps(window.dc, LOGPIXELSX), 96);
    }
}

// The box a text run covers for each alignment, read from the bounds the
// DC accumulates, in both background modes.
TEST_F(GdiPaletteText, TextAlignmentNamesAPointOfTheBox)
{
    struct Case {
        UINT align;
        // Each glyph cell is 6x12 at scale 1, and the baseline lies 9 pixels below the top.
        // TA_BASELINE at y = 20 therefore gives top 11 and bottom 23, TA_RIGHT gives left 20 - 12
        // = 8, and TA_CENTER gives 20 - 6 to 20 + 6.
        RECT box; // for "ab" (12x12 at scale 1) at (20, 20)
    } cases[] = {
        {TA_LEFT | TA_TOP, {20, 20, 32, 32}},      {TA_RIGHT | TA_TOP, {8, 20, 20, 32}},
        {TA_CENTER | TA_TOP, {14, 20, 26, 32}},    {TA_LEFT | TA_BOTTOM, {20, 8, 32, 20}},
        {TA_LEFT | TA_BASELINE, {20, 11, 32, 23}}, {TA_CENTER | TA_BASELINE, {14, 11, 26, 23}},
    };
    for (int mode : {OPAQUE, TRANSPARENT})
        for (const Case& c : cases) {
            MemoryCanvas canvas(40, 40);
            SetTextAlign(canvas.dc, c.align);
            SetBkMode(canvas.dc, mode);
            SetBkColor(canvas.dc, RGB(0, 0, 255));
            SetTextColor(canvas.dc, RGB(255, 255, 255));
            // Bounds are cleared and enabled before drawing, so they hold only the text box.
            SetBoundsRect(canvas.dc, nullptr, DCB_RESET | DCB_ENABLE);
            ASSERT_TRUE(TextOutA(canvas.dc, 20, 20, "ab", 2));
            RECT bounds;
            // DCB_SET means the accumulated bounds are not empty.
            EXPECT_EQ(GetBoundsRect(canvas.dc, &bounds, 0), static_cast<UINT>(DCB_SET));
            EXPECT_EQ(bounds.left, c.box.left) << c.align;
            EXPECT_EQ(bounds.top, c.box.top) << c.align;
            EXPECT_EQ(bounds.right, c.box.right) << c.align;
            EXPECT_EQ(bounds.bottom, c.box.bottom) << c.align;
            // OPAQUE fills the cells' blank corner; TRANSPARENT leaves it black.
            EXPECT_EQ(GetPixel(canvas.dc, c.box.left, c.box.top), mode == OPAQUE ? RGB(0, 0, 255) : RGB(0, 0, 0));
            const auto picture = uitest::captureDc(canvas.dc);
            // readText recovers the string at the box's top-left corner.
            EXPECT_EQ(uitest::readText(picture, c.box.left, c.box.top), "ab") << c.align << " mode " << mode;
        }
}

TEST_F(GdiPaletteText, BoundsAccumulateClippedExtentsAndReset)
{
    MemoryCanvas canvas(30, 30);
    // A fresh DC has empty bounds: masking with DCB_SET keeps just the empty or non-empty state.
    EXPECT_EQ(SetBoundsRect(canvas.dc, nullptr, DCB_RESET | DCB_ENABLE) & DCB_SET, static_cast<UINT>(DCB_RESET));
    RECT out;
    EXPECT_EQ(GetBoundsRect(canvas.dc, &out, 0), static_cast<UINT>(DCB_RESET));
    SetViewportOrgEx(canvas.dc, 5, 5, nullptr);
    RECT a{0, 0, 4, 4}, b{10, 2, 100, 3};
    HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    FillRect(canvas.dc, &a, white);
    // Logical 10..100 is device 15..105, clipped to 30. The union with the first fill is logical
    // (0, 0)-(25, 4).
    FillRect(canvas.dc, &b, white); // clipped at the bitmap's right edge
    // Passing DCB_RESET returns the bounds and then empties them, so the next query reports empty.
    EXPECT_EQ(GetBoundsRect(canvas.dc, &out, DCB_RESET), static_cast<UINT>(DCB_SET));
    EXPECT_EQ(out.left, 0);
    EXPECT_EQ(out.top, 0);
    EXPECT_EQ(out.right, 25); // logical: device 30 less the origin
    EXPECT_EQ(out.bottom, 4);
    EXPECT_EQ(GetBoundsRect(canvas.dc, &out, 0), static_cast<UINT>(DCB_RESET));
    // With accumulation disabled, further drawing leaves the bounds empty.
    SetBoundsRect(canvas.dc, nullptr, DCB_DISABLE);
    FillRect(canvas.dc, &a, white);
    EXPECT_EQ(GetBoundsRect(canvas.dc, &out, 0), static_cast<UINT>(DCB_RESET));
}

TEST_F(GdiPaletteText, FontsScaleAndStyleTheGlyphs)
{
    struct Case {
        LONG height, weight;
        BYTE italic, underline;
        int scale;
    } cases[] = {{-12, FW_NORMAL, 0, 0, 1}, {24, FW_NORMAL, 0, 0, 2}, {-17, FW_NORMAL, 0, 0, 1},
                 {-18, FW_NORMAL, 0, 0, 2}, {0, FW_NORMAL, 0, 0, 1},  {-36, FW_BOLD, 1, 1, 3}};
    for (const Case& c : cases) {
        LOGFONTA log{};
        log.lfHeight = c.height;
        log.lfWeight = c.weight;
        log.lfItalic = c.italic;
        log.lfUnderline = c.underline;
        log.lfQuality = NONANTIALIASED_QUALITY;
        log.lfPitchAndFamily = FIXED_PITCH | FF_MODERN;
        HFONT font = CreateFontIndirectA(&log);
        MemoryCanvas canvas(8, 8);
        HGDIOBJ old = SelectObject(canvas.dc, font);
        SIZE size;
        ASSERT_TRUE(GetTextExtentPoint32A(canvas.dc, "abc", 3, &size));
        // "abc" is three cells of 6 pixels, hence 18 a scale step.
        EXPECT_EQ(size.cx, 18 * c.scale) << c.height;
        EXPECT_EQ(size.cy, 12 * c.scale) << c.height;
        TEXTMETRICA tm;
        ASSERT_TRUE(GetTextMetricsA(canvas.dc, &tm));
        EXPECT_EQ(tm.tmAveCharWidth, 6 * c.scale);
        EXPECT_EQ(tm.tmPitchAndFamily, FIXED_PITCH | FF_MODERN);
        LOGFONTA back{};
        ASSERT_EQ(GetObjectA(font, sizeof back, &back), static_cast<int>(sizeof back));
        EXPECT_EQ(back.lfQuality, NONANTIALIASED_QUALITY);
        // Selected: refused and kept.
        EXPECT_FALSE(DeleteObject(font));
        SelectObject(canvas.dc, old);
        EXPECT_TRUE(DeleteObject(font));
        EXPECT_FALSE(DeleteObject(font)); // gone
    }
}

TEST_F(GdiPaletteText, StylesChangeTheInkAndDrawTextPlacesLines)
{
    LOGFONTA bold{};
    bold.lfHeight = -12;
    bold.lfWeight = FW_BOLD;
    HFONT font = CreateFontIndirectA(&bold);
    MemoryCanvas canvas(60, 30);
    SetTextColor(canvas.dc, RGB(255, 255, 255));
    SetBkMode(canvas.dc, TRANSPARENT);
    TextOutA(canvas.dc, 0, 0, "I", 1);
    HGDIOBJ old = SelectObject(canvas.dc, font);
    TextOutA(canvas.dc, 6, 0, "I", 1);
    SelectObject(canvas.dc, old);
    auto picture = uitest::captureDc(canvas.dc);
    // Counts white pixels in each 6x12 cell: the plain "I" at x 0..5, the bold one at x 6..11.
    int plain = 0, thick = 0;
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 6; ++x) {
            plain += picture.At(x, y) == qvl::gdi::Rgb{255, 255, 255};
            thick += picture.At(6 + x, y) == qvl::gdi::Rgb{255, 255, 255};
        }
    EXPECT_GT(thick, plain);
    DeleteObject(font);

    RECT r{0, 12, 60, 30};
    RECT calc = r;
    // DT_CALCRECT returns the text height, 12, and sets right to 2 * 6 = 12 from the rectangle's
    // left at 0.
    EXPECT_EQ(DrawTextA(canvas.dc, "ok", -1, &calc, DT_CALCRECT | DT_SINGLELINE), 12);
    EXPECT_EQ(calc.right, 12);
    // Centred in r: (60 - 12) / 2 = 24 across, and 12 + (18 - 12) / 2 = 15 down, where readText
    // finds "ok".
    EXPECT_EQ(DrawTextA(canvas.dc, "ok", -1, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE), 12);
    EXPECT_EQ(uitest::readText(uitest::captureDc(canvas.dc), 24, 15), "ok");
}

TEST_F(GdiPaletteText, TextGoldenPicture)
{
    MemoryCanvas canvas(96, 40);
    RECT all{0, 0, 96, 40};
    // Uses Win32's convention of a system colour index plus one as the brush.
    FillRect(canvas.dc, &all, reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1));
    SetBkMode(canvas.dc, TRANSPARENT);
    TextOutA(canvas.dc, 2, 2, "Quorvel 0123", 12);
    LOGFONTA big{};
    big.lfHeight = -24;
    big.lfItalic = 1;
    big.lfUnderline = 1;
    HFONT font = CreateFontIndirectA(&big);
    HGDIOBJ old = SelectObject(canvas.dc, font);
    SetTextColor(canvas.dc, RGB(0, 0, 128));
    TextOutA(canvas.dc, 2, 14, "Ag~", 3);
    SelectObject(canvas.dc, old);
    DeleteObject(font);
    EXPECT_EQ(uitest::compareGolden(uitest::captureDc(canvas.dc), "gdi_text"), "");
    // The first line is still readable after the larger italic, underlined run below it.
    EXPECT_EQ(uitest::readText(uitest::captureDc(canvas.dc), 2, 2), "Quorvel 0123");
}

TEST_F(GdiPaletteText, DeletingSelectedObjectsIsRefusedAndNothingLeaks)
{
    // Live-object counts before the block; every object made inside it has to be gone afterwards.
    const size_t brushes = uitest::liveGdiObjects(OBJ_BRUSH), dcs = uitest::liveGdiObjects(OBJ_DC),
                 bitmaps = uitest::liveGdiObjects(OBJ_BITMAP), regions = uitest::liveGdiObjects(OBJ_REGION);
    {
        MemoryCanvas canvas(4, 4);
        HBRUSH brush = CreateSolidBrush(RGB(1, 2, 3));
        HGDIOBJ old = SelectObject(canvas.dc, brush);
        EXPECT_FALSE(DeleteObject(brush));
        EXPECT_FALSE(DeleteObject(canvas.bitmap));              // a selected bitmap too
        // Deleting a stock object reports success but leaves it in place.
        EXPECT_TRUE(DeleteObject(GetStockObject(BLACK_BRUSH))); // stock: ignored
        SelectObject(canvas.dc, old);
        EXPECT_TRUE(DeleteObject(brush));
        // A bitmap goes into one memory DC at a time.
        HDC second = CreateCompatibleDC(nullptr);
        // The bitmap is still selected into the canvas DC, so a second memory DC cannot take it.
        EXPECT_EQ(SelectObject(second, canvas.bitmap), nullptr);
        DeleteDC(second);
        HRGN rgn = CreateRectRgn(0, 0, 2, 2);
        HRGN other = CreateRectRgn(1, 1, 3, 3);
        // The union of (0, 0)-(2, 2) and (1, 1)-(3, 3) is an L shape, so it is COMPLEXREGION; (2,
        // 2) lies in the second square, and (0, 2) lies in neither.
        EXPECT_EQ(CombineRgn(rgn, rgn, other, RGN_OR), COMPLEXREGION);
        EXPECT_TRUE(PtInRegion(rgn, 2, 2));
        EXPECT_FALSE(PtInRegion(rgn, 0, 2));
        DeleteObject(rgn);
        DeleteObject(other);
    }
    // The canvas went out of scope with the block, so its DC and bitmap count as freed too.
    EXPECT_EQ(uitest::liveGdiObjects(OBJ_BRUSH), brushes);
    EXPECT_EQ(uitest::liveGdiObjects(OBJ_DC), dcs);
    EXPECT_EQ(uitest::liveGdiObjects(OBJ_BITMAP), bitmaps);
    EXPECT_EQ(uitest::liveGdiObjects(OBJ_REGION), regions);
    // A stale handle names nothing, even once its slot is reused.
    HBRUSH gone = CreateSolidBrush(0);
    DeleteObject(gone);
    HBRUSH next = CreateSolidBrush(0);
    EXPECT_NE(gone, next);
    EXPECT_EQ(GetObjectType(gone), 0u);
    DeleteObject(next);
}

TEST_F(GdiPaletteText, PagesPrintToPicturesInTheSpoolFolder)
{
    const std::string spool = testfiles::path("spool");
    // The printer section sets the page size, resolution and spool folder that the checks below
    // read back.
    ASSERT_TRUE(qvltest::Booted("[printer small]\nsize = 200x100\ndpi = 150\nspool = " + spool + "\n"));
    // The device name is the printer section's name, "small".
    HDC page = CreateDCA("PAGE", "small", nullptr, nullptr);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(GetDeviceCaps(page, HORZRES), 200);
    EXPECT_EQ(GetDeviceCaps(page, PHYSICALHEIGHT), 100);
    EXPECT_EQ(GetDeviceCaps(page, LOGPIXELSY), 150);
    EXPECT_EQ(GetDeviceCaps(page, TECHNOLOGY), DT_RASPRINTER);
    // StartPage fails before StartDoc.
    EXPECT_EQ(StartPage(page), SP_ERROR); // no document yet
    DOCINFOA doc{sizeof doc, "test", nullptr, nullptr, 0};
    const size_t before = uitest::printedPages().size();
    // The baseline is taken before the document starts, so this document has to add exactly one
    // page.
    ASSERT_GT(StartDocA(page, &doc), 0);
    ASSERT_GT(StartPage(page), 0);
    SetTextColor(page, RGB(0, 0, 0));
    TextOutA(page, 10, 10, "page one", 8);
    ASSERT_GT(EndPage(page), 0);
    ASSERT_GT(EndDoc(page), 0);
    DeleteDC(page);
    const auto pages = uitest::printedPages();
    ASSERT_EQ(pages.size(), before + 1);
    const auto& printed = pages.back();
    EXPECT_EQ(printed.width, 200);
    EXPECT_EQ(printed.height, 100);
    ASSERT_FALSE(printed.path.empty());
    uitest::Picture fromFile;
    // The page is read back from its PNG file, and the text drawn at (10, 10) is found there.
    ASSERT_TRUE(qvl::gdi::ReadPng(printed.path, fromFile));
    EXPECT_EQ(uitest::readText(fromFile, 10, 10), "page one");
    // The fixture's TearDown does not shut the machine down, so this test does it after its boot.
    qvl::sim::Shutdown();
}

} // namespace
