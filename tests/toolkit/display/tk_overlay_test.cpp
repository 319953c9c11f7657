// Overlays of toolkit displays over the display layer: the format list,
// start and its failures, frames shown on 8-, 16- and 32-bit desktops with
// and without keyed graphics, drawing through the wrappers, stop and destroy.
#include "tk_fixture.h"

#include "kvr_record.h"

#include "win32/platform_clock.h"

namespace {

using tktest::reports;
using tktest::ToolkitDisplayTest;

// Directory of the reference pictures that compareGolden checks captures against; the frames test
// names them tk_overlay_32, tk_overlay_16 or tk_overlay_8, with graphics_ inserted after
// tk_overlay_ when graphics are drawn.
constexpr const char* kGolden = "tests/toolkit/display/golden";

// Each test calls make() before touching the overlay. TearDown destroys whatever `display` holds,
// so a test that destroys the display itself resets the field to 0 first.
class TkOverlay : public ToolkitDisplayTest {
protected:
    // A display of a 200 x 150 window at (40, 30) whose region is 160 x 120
    // at (20, 15).
    void make()
    {
        // The window covers screen (40, 30) to (240, 180), which is the rectangle windowOnScreen
        // crops, so picture coordinates equal window coordinates.
        window = makeWindow(40, 30, 200, 150);
        display = IMK_display_create();
        IMK_display_init(display, window);
        // The 160 x 120 region matches the size writeFrame fills, so unscaled video pixel (x, y)
        // lands at window (20 + x, 15 + y).
        ASSERT_EQ(IMK_display_set_ROI(display, 1, 20, 15, 160, 120), 0u);
    }
    void TearDown() override
    {
        // The display goes before the base fixture's own teardown runs.
        IMK_display_destroy(display);
        ToolkitDisplayTest::TearDown();
    }
    // Writes the video: 32-bit pixels red 0x40, green y, blue x.
    void writeFrame(void* buffer, uint32_t pitch) { dtest::fillPattern(buffer, pitch, 160, 120, 0x40); }
    // Right and bottom are 40 + 200 and 30 + 150, the window's far edges.
    uitest::Picture windowOnScreen() { return uitest::crop(uitest::capture(), RECT{40, 30, 240, 180}); }

    HWND window = nullptr;
    // 0 until make() runs, and reset to 0 once a test has destroyed the display itself.
    uint32_t display = 0;
};

// One preference list: `codes` goes to OverlayCreate in order, and `chosen` is the index into it
// that OverlayStart must report.
struct ListCase {
    const char* what;
    const char* overlayFormats; // the adapter's overlay formats ("" = no overlays)
    std::vector<uint32_t> codes;
    uint32_t chosen;
};

TEST_F(TkOverlay, TheFormatListReachesTheLayerInTheCallersOrder)
{
    make();
    // With overlays the adapter decides: offered only RGB32, index 0 (YUV422) is passed over and
    // index 1 wins. With overlays off, the entry matching the desktop's format is taken (index 2
    // here), and CMYK32, which has no entry, can never be picked.
    const ListCase cases[] = {
        {"YUY2 first", "YUY2, RGB32", {IMK_YUV422, IMK_BGRX32}, 0},
        {"YUY2 not offered", "RGB32", {IMK_YUV422, IMK_BGRX32}, 1},
        {"5:6:5", "RGB16", {IMK_BGRX32, IMK_RGB16}, 1},
        {"5:5:5 is not 5:6:5", "RGB16", {IMK_RGB15, IMK_RGB16}, 1},
        {"off-screen on the desktop's format", "", {IMK_RGB16, IMK_RGB24, IMK_BGRX32}, 2},
        {"unknown codes are empty entries", "", {IMK_CMYK32, IMK_BGRX32}, 1},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty format string means this case runs with overlays switched off, not with an
        // empty overlay list.
        if (*c.overlayFormats != 0) {
            uitest::setKnob("overlay-formats", c.overlayFormats);
        } else {
            uitest::setKnob("overlay", "no");
        }
        ASSERT_EQ(IMK_display_OverlayCreate(display, c.codes.data(), uint32_t(c.codes.size())), 0u);
        // 99 lies outside every case's range, so a Start that never writes `chosen` fails the
        // check below.
        uint32_t chosen = 99, pitch = 0;
        void* buffer = nullptr;
        ASSERT_EQ(IMK_display_OverlayStart(display, &chosen, &buffer, &pitch), 0u);
        EXPECT_EQ(chosen, c.chosen);
        EXPECT_NE(buffer, nullptr);
        // A lower bound that holds for every chosen format here: 16 bits per pixel across the
        // 160-pixel region.
        EXPECT_GE(pitch, 160u * 2);
        EXPECT_EQ(IMK_display_OverlayStop(display), 0u);
        // Both knobs go back to empty so one case's setting cannot leak into the next.
        uitest::setKnob("overlay-formats", "");
        uitest::setKnob("overlay", "");
    }
}

// Each code's entry as the layer receives it: FourCC, bits per pixel and
// the red or Y, green or U, blue or V masks, in the caller's order.
TEST_F(TkOverlay, EachCodeBecomesItsEntryInTheLayersList)
{
    make();
    struct EntryCase {
        uint32_t code;
        // Compared field by field below: fourcc, bits, then the red, green and blue masks.
        tKVR_DisplayFormat entry;
    };
    // RGB15 and RGB16 differ only in masks (0x7C00/0x3E0 against 0xF800/0x7E0). YUV422 is the only
    // entry with a FourCC. CMYK32 keeps its slot but with every field zero.
    const EntryCase cases[] = {
        {IMK_Y8, {0, 8, 0xFF, 0, 0}},
        {IMK_PALETTED, {0, 8, 0, 0, 0}},
        {IMK_RGB15, {0, 16, 0x7C00, 0x3E0, 0x1F}},
        {IMK_RGB16, {0, 16, 0xF800, 0x7E0, 0x1F}},
        {IMK_RGB24, {0, 24, 0xFF, 0xFF00, 0xFF0000}},
        {IMK_BGR24, {0, 24, 0xFF0000, 0xFF00, 0xFF}},
        {IMK_RGBX32, {0, 32, 0xFF, 0xFF00, 0xFF0000}},
        {IMK_BGRX32, {0, 32, 0xFF0000, 0xFF00, 0xFF}},
        {IMK_XBGR32, {0, 32, 0xFF000000, 0xFF0000, 0xFF00}},
        {IMK_YUV422, {MAKEFOURCC('Y', 'U', 'Y', '2'), 16, 0xFF00FF, 0xFF00, 0xFF000000}},
        {IMK_XRGB32, {0, 32, 0xFF00, 0xFF0000, 0xFF000000}},
        {IMK_CMYK32, {0, 0, 0, 0, 0}}, // a code without an entry
    };
    std::vector<uint32_t> codes;
    for (const EntryCase& c : cases) codes.push_back(c.code);
    ASSERT_EQ(IMK_display_OverlayCreate(display, codes.data(), uint32_t(codes.size())), 0u);
    const tKVR_Display* layer = IMK_display_OverlayGetHandle(display);
    ASSERT_NE(layer, nullptr);
    // The count includes the entry-less code, so layer index i still lines up with cases[i].
    ASSERT_EQ(layer->formatCount, codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
        const tKVR_DisplayFormat& got = layer->formats[i];
        const tKVR_DisplayFormat& want = cases[i].entry;
        SCOPED_TRACE(testing::Message() << "code " << cases[i].code);
        EXPECT_EQ(got.fourcc, want.fourcc);
        EXPECT_EQ(got.bits, want.bits);
        // Masks are printed in hex on failure so they can be read as bit fields.
        EXPECT_EQ(got.red_mask, want.red_mask) << std::hex << got.red_mask;
        EXPECT_EQ(got.green_mask, want.green_mask) << std::hex << got.green_mask;
        EXPECT_EQ(got.blue_mask, want.blue_mask) << std::hex << got.blue_mask;
    }
}

TEST_F(TkOverlay, LayerFailuresBecomeToolkitCodes)
{
    make();
    const uint32_t codes[] = {IMK_RGB16};
    // Clearing first makes last() refer only to reports made by this test.
    reports().clear();
    // A count of 0 is refused even though the array is valid, and no layer handle is left behind.
    EXPECT_EQ(IMK_display_OverlayCreate(display, codes, 0), 0x1007F701u) << "no formats";
    EXPECT_EQ(last().function, "IMK_display_OverlayCreate");
    EXPECT_EQ(last().message, "Failed to create overlay");
    EXPECT_EQ(IMK_display_OverlayGetHandle(display), nullptr);
    // Allocation failure stays switched on for this one create only, and is switched off before
    // the message is checked.
    imk_test_fail_allocation(1);
    EXPECT_EQ(IMK_display_OverlayCreate(display, codes, 1), 0x10060000u);
    imk_test_fail_allocation(0);
    EXPECT_EQ(last().message, "Failed to allocate format buffer");
    // With the window cleared, create fails. The window is restored straight after so the later
    // calls have one.
    IMK_display_set_hWnd(display, nullptr);
    EXPECT_EQ(IMK_display_OverlayCreate(display, codes, 1), 0x10070301u) << "not a window";
    IMK_display_set_hWnd(display, window);
    // With overlays off, create succeeds and leaves a handle, but Start finds none of the
    // requested codes usable.
    uitest::setKnob("overlay", "no");
    ASSERT_EQ(IMK_display_OverlayCreate(display, codes, 1), 0u);
    EXPECT_NE(IMK_display_OverlayGetHandle(display), nullptr);
    uint32_t chosen = 0, pitch = 0;
    void* buffer = nullptr;
    EXPECT_EQ(IMK_display_OverlayStart(display, &chosen, &buffer, &pitch), 0x1007A601u) << "no format matches";
    EXPECT_EQ(last().function, "IMK_display_OverlayStart");
    EXPECT_EQ(last().message, "Failed to start the overlay");
    EXPECT_EQ(IMK_display_OverlayDestroy(display), 0u);
    // Update on a display without an overlay returns 0. Start there returns the same code as the
    // calls on handle 30, which no display holds.
    EXPECT_EQ(IMK_display_OverlayUpdate(display), 0u) << "no overlay";
    EXPECT_EQ(IMK_display_OverlayStart(display, &chosen, &buffer, &pitch), 0x10040000u);
    EXPECT_EQ(IMK_display_OverlayDestroy(30), 0x10040000u);
    EXPECT_EQ(IMK_display_GetScanLine(30, &chosen), 0x10040000u);
    EXPECT_EQ(last().function, "IMK_display_GetScanLine");
}

TEST_F(TkOverlay, FramesOnEachDesktopAloneAndUnderGraphics)
{
    // Every desktop and graphics combination gets a fresh desktop, display and window. The end of
    // each iteration destroys the display and the window.
    for (const char* desk : {"32", "16", "8p"}) {
        for (bool graphics : {false, true}) {
            SCOPED_TRACE(std::string(desk) + (graphics ? " with graphics" : ""));
            ASSERT_TRUE(uitest::setDesktop(std::string("640x480x") + desk));
            make();
            const uint32_t codes[] = {IMK_BGRX32};
            ASSERT_EQ(IMK_display_OverlayCreate(display, codes, 1), 0u);
            uint32_t chosen = 0, pitch = 0;
            void* buffer = nullptr;
            ASSERT_EQ(IMK_display_OverlayStart(display, &chosen, &buffer, &pitch), 0u);
            // The frame is written at the pitch Start returned, not at 160 x 4.
            writeFrame(buffer, pitch);
            ASSERT_EQ(IMK_display_OverlayUpdate(display), 0u);
            uitest::pump();
            if (graphics) {
                // Graphics: a filled box at (30, 25) of 40 x 20, then a 24 x 16 patch whose left
                // 12 columns hold one value and whose right 12 hold another, then text through the
                // overlay's device context.
                const tIMK_OverlayRect box{30, 25, 40, 20};
                ASSERT_EQ(IMK_display_OverlayFillRegion(display, &box, 0xFF, 0x20, 0x20), 0u);
                std::vector<uint32_t> pixels(24 * 16);
                // i % 24 is the column within a 24-pixel row.
                for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = (i % 24) < 12 ? 0x00FFFF00u : 0x000000FFu;
                const tIMK_OverlayRect patch{120, 90, 24, 16};
                ASSERT_EQ(IMK_display_OverlayBitBlt(display, pixels.data(), &patch), 0u);
                HDC dc = static_cast<HDC>(IMK_display_Overlay_Get_hDC(display));
                ASSERT_NE(dc, nullptr);
                SetTextColor(dc, RGB(255, 255, 255));
                SetBkColor(dc, RGB(0, 0, 0x80));
                TextOutA(dc, 8, 100, "IMK 7", 5);
                // The context is released before the capture so the text is part of the picture.
                EXPECT_EQ(IMK_display_Overlay_Release_hDC(display, dc), 0u);
            }
            const uitest::Picture p = windowOnScreen();
            if (graphics) {
                // The text was drawn at region (8, 100), which is window (20 + 8, 15 + 100).
                EXPECT_EQ(uitest::readText(p, 28, 115), "IMK 7");
            }
            // Exact values are checked only on the 32-bit desktop: red 0x40, green = row 50, blue
            // = column 100. The other desktops rely on the golden picture alone.
            const auto video = p.At(20 + 100, 15 + 50); // video pixel (100, 50)
            if (std::string(desk) == "32") {
                EXPECT_EQ(video.r, 0x40);
                EXPECT_EQ(video.g, 50);
                EXPECT_EQ(video.b, 100);
            }
            // "8p" is shortened to "8" through desk[0], e.g. tk_overlay_graphics_8.
            EXPECT_EQ(uitest::compareGolden(
                          p, std::string("tk_overlay_") + (graphics ? "graphics_" : "") + (desk[0] == '8' ? "8" : desk),
                          kGolden),
                      "");
            // A manual clock from 0 makes the scan line depend on the advance alone. 12345 is out
            // of range, so a call that leaves `line` untouched fails.
            QvlClockUseManual(0);
            QvlClockAdvance(8); // half a 60 Hz frame: inside the visible lines
            uint32_t line = 12345;
            EXPECT_EQ(IMK_display_GetScanLine(display, &line), 0u);
            EXPECT_GT(line, 0u);
            EXPECT_LT(line, 480u);
            // The real clock returns before the next iteration and before TearDown.
            QvlClockUseReal();
            ASSERT_EQ(IMK_display_OverlayStop(display), 0u);
            IMK_display_destroy(display); // destroys the overlay too
            // Keeps TearDown from destroying this handle a second time.
            display = 0;
            DestroyWindow(window);
        }
    }
}

TEST_F(TkOverlay, MovingTheRegionMovesTheVideo)
{
    make();
    const uint32_t codes[] = {IMK_BGRX32};
    ASSERT_EQ(IMK_display_OverlayCreate(display, codes, 1), 0u);
    uint32_t chosen = 0, pitch = 0;
    void* buffer = nullptr;
    ASSERT_EQ(IMK_display_OverlayStart(display, &chosen, &buffer, &pitch), 0u);
    writeFrame(buffer, pitch);
    // 80 x 60 is half of the 160 x 120 video, so one region pixel stands for two video pixels in
    // each direction.
    const tIMK_OverlayRect moved{0, 0, 80, 60}; // half size: the video shrinks into it
    ASSERT_EQ(IMK_display_OverlaySetDisplayRegion(display, &moved), 0u);
    uitest::pump();
    ASSERT_EQ(IMK_display_OverlayUpdate(display), 0u);
    // Screen (80, 60) is window (40, 30) and region pixel (40, 30). The expected green and blue
    // give the sampled video row 61 and column 81.
    const auto corner = uitest::capture().At(40 + 40, 30 + 30); // video pixel (81, 61) by nearest neighbour
    EXPECT_EQ(corner.r, 0x40);
    EXPECT_EQ(corner.g, 61);
    EXPECT_EQ(corner.b, 81);
    ASSERT_EQ(IMK_display_OverlayStop(display), 0u);
    // After Stop, Update passes the layer's failure through, unlike the 0 it returns when no
    // overlay was ever created.
    EXPECT_EQ(IMK_display_OverlayUpdate(display), 0x40043E02u) << "the layer's own code";
}

} // namespace
