// What the screen shows of the display layer: video by overlay and by
// blitting on 8-, 16- and 32-bit desktops, graphics and text over the video
// through the colour key, and a key whose red and blue differ.
#include "display_fixture.h"

#include <atomic>
#include <thread>

namespace {

using dtest::DisplayTest;

constexpr const char* kGolden = "tests/toolkit/display/golden";

// A video buffer: 32-bit pixels x | y << 8 | 0x40 << 16, 16-bit pixels of
// the same ramps, or 8-bit indices (x + y).
void fillVideo(const tKVR_DisplayInfo& info, uint32_t bits, uint32_t buffer = 0)
{
    // The buffer index selects a block of video_height lines within buffers[0]; buffer 0 is the
    // top block.
    for (uint32_t y = 0; y < info.video_height; ++y) {
        auto* line = static_cast<uint8_t*>(info.buffers[0]) + size_t(y + buffer * info.video_height) * info.pitch;
        for (uint32_t x = 0; x < info.video_width; ++x) {
            // For rgb32 the layout is blue x × 2, green y × 2 and red 0x40, so pixel (80, 60) is
            // 0x40, 120, 160. For 16 bits, x >> 2 fills the low five bits and y >> 1 the middle
            // six. Eight-bit indices wrap at 256.
            const uint32_t v = bits == 32   ? ((x * 2) & 0xFF) | ((y * 2) & 0xFF) << 8 | 0x40u << 16
                               : bits == 16 ? ((x >> 2) & 0x1F) | ((y >> 1) & 0x3F) << 5 | 0x8u << 11
                                            : (x + y) & 0xFF;
            // The low bits/8 bytes of v are copied into the line.
            std::memcpy(line + x * (bits / 8), &v, bits / 8);
        }
    }
}

// The mode selects the desktop, the name suffixes the golden picture, and bits chooses fillVideo's
// layout.
struct Desktop {
    const char* mode;
    const char* name;
    tKVR_DisplayFormat format; // the off-screen video format matching the desktop
    uint32_t bits;
};

// The palette desktop's video format has 8 bits and no channel masks.
const Desktop kDesktops[] = {
    {"640x480x32", "32", dtest::rgb32(), 32},
    {"640x480x16", "16", dtest::rgb16(), 16},
    {"640x480x8p", "8", {0, 8, 0, 0, 0}, 8},
};

class LayerPicture : public DisplayTest {
protected:
    void TearDown() override
    {
        // This destroys a display that a test left running; tests that destroy their display set
        // the pointer to null to avoid a second destroy.
        if (display != nullptr) {
            EXPECT_EQ(KVR_DisplayDestroy(display), 0u);
        }
        DisplayTest::TearDown();
    }
    // A 200 x 150 window at (40, 30) with a display rectangle of the video's
    // size (160 x 120) at (20, 15) of its client area.
    void start(const tKVR_DisplayFormat& format, bool overlay, bool key)
    {
        formats[0] = format;
        window = makeWindow(40, 30, 200, 150);
        // The display rectangle from (20, 15) to (180, 135) is 160 × 120, the same size as the
        // video.
        ASSERT_EQ(KVR_DisplayCreate(window, 160, 120, 1, 1, formats, &display), 0u);
        ASSERT_EQ(KVR_DisplaySetDisplayRect(display, 20, 15, 180, 135), 0u);
        // Flag 1 is set from overlay and flag 4 from key. Flag 1 is read back after the start to
        // confirm that the overlay choice held.
        ASSERT_EQ(KVR_DisplaySetFlag(display, 1, overlay ? 1 : 0), 0u);
        ASSERT_EQ(KVR_DisplaySetFlag(display, 4, key ? 1 : 0), 0u);
        ASSERT_EQ(KVR_DisplayStart(display, &info), 0u);
        ASSERT_EQ(KVR_DisplayGetFlag(display, 1), overlay ? 1u : 0u);
    }
    // Graphics over the video: a filled box and a line of text.
    void drawGraphics()
    {
        ASSERT_EQ(KVR_DisplayFillRect(display, 30, 25, 70, 45, 0xFF, 0x20, 0x20), 0u);
        tKVR_TextAttributes a{1, 12, 0, 0, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80};
        // The text at (8, 100) of the display lands at (28, 115) of the window, since the display
        // starts at (20, 15).
        ASSERT_EQ(KVR_DisplayText(display, "KVR 42", 8, 100, &a), 0u);
    }
    // The window at (40, 30) that is 200 × 150 covers screen pixels 40 to 240 across and 30 to 180
    // down.
    uitest::Picture windowOnScreen() { return uitest::crop(uitest::capture(), RECT{40, 30, 240, 180}); }

    tKVR_DisplayFormat formats[1] = {dtest::rgb32()};
    tKVR_Display* display = nullptr;
    HWND window = nullptr;
    tKVR_DisplayInfo info{};
};

TEST_F(LayerPicture, OffScreenVideoWithGraphicsMergedOnEachDesktop)
{
    // With the overlay knob off, the video is blitted from off-screen.
    uitest::setKnob("overlay", "no");
    for (const Desktop& desk : kDesktops) {
        SCOPED_TRACE(desk.mode);
        ASSERT_TRUE(uitest::setDesktop(desk.mode));
        start(desk.format, false, true);
        fillVideo(info, desk.bits);
        drawGraphics();
        // The display is updated before and after the pending messages run, so the captured
        // picture follows any paint the window received.
        ASSERT_EQ(KVR_DisplayUpdate(display, 0), 0u);
        uitest::pump();
        ASSERT_EQ(KVR_DisplayUpdate(display, 0), 0u);
        const uitest::Picture p = windowOnScreen();
        EXPECT_EQ(uitest::readText(p, 28, 115), "KVR 42");
        EXPECT_EQ(uitest::compareGolden(p, std::string("layer_offscreen_") + desk.name, kGolden), "");
        ASSERT_EQ(KVR_DisplayDestroy(display), 0u);
        // The pointer is cleared so that TearDown does not destroy the display again.
        display = nullptr;
        DestroyWindow(window);
    }
}

TEST_F(LayerPicture, OverlayAloneAndWithKeyedGraphicsOnEachDesktop)
{
    for (const Desktop& desk : kDesktops) {
        for (bool graphics : {false, true}) {
            SCOPED_TRACE(std::string(desk.mode) + (graphics ? " with graphics" : ""));
            ASSERT_TRUE(uitest::setDesktop(desk.mode));
            // The overlay always takes 32-bit video, whatever the desktop's depth.
            start(dtest::rgb32(), true, true);
            fillVideo(info, 32);
            ASSERT_EQ(KVR_DisplayUpdate(display, 0), 0u);
            InvalidateRect(window, nullptr, TRUE);
            uitest::pump();
            // The graphics are drawn after the overlay is up and the window has been repainted.
            if (graphics) drawGraphics();
            const uitest::Picture p = windowOnScreen();
            if (graphics) {
                EXPECT_EQ(uitest::readText(p, 28, 115), "KVR 42");
            }
            EXPECT_EQ(uitest::compareGolden(
                          p, std::string("layer_overlay_") + (graphics ? "graphics_" : "") + desk.name, kGolden),
                      "");
            ASSERT_EQ(KVR_DisplayDestroy(display), 0u);
            display = nullptr;
            DestroyWindow(window);
        }
    }
}

TEST_F(LayerPicture, AKeyWhoseRedAndBlueDifferStillShowsTheOverlay)
{
    start(dtest::rgb32(), true, true);
    fillVideo(info, 32);
    // The key colour has red 0x10 and blue 0x30, so a key that swapped red and blue would not
    // match.
    ASSERT_EQ(KVR_DisplaySetColourKey(display, 0x10, 0x20, 0x30), 0u);
    InvalidateRect(window, nullptr, TRUE);
    uitest::pump();
    ASSERT_EQ(KVR_DisplayUpdate(display, 0), 0u);
    // The window paints the key colour; the screen shows the video there.
    const auto painted = uitest::capture(window, uitest::Capture::Alone).At(100, 75);
    EXPECT_EQ(painted.r, 0x10);
    EXPECT_EQ(painted.g, 0x20);
    EXPECT_EQ(painted.b, 0x30);
    // The screen point is the window at (40, 30) plus the display offset (20, 15) plus video pixel
    // (80, 60): red 0x40, green 120 and blue 160.
    const auto shown = uitest::capture().At(40 + 100, 30 + 75); // video pixel (80, 60)
    EXPECT_EQ(shown.r, 0x40);
    EXPECT_EQ(shown.g, 120);
    EXPECT_EQ(shown.b, 160);
}

TEST_F(LayerPicture, AStoppedDisplayHasNothingToDrawOn)
{
    uitest::setKnob("overlay", "no");
    start(dtest::rgb32(), false, true);
    ASSERT_EQ(KVR_DisplayStop(display), 0u);
    // Stopped: the graphics surface is gone, so nothing can be drawn.
    EXPECT_EQ(KVR_DisplayGetDC(display), nullptr);
    // Filling fails with an error code after the stop, while text returns 0.
    EXPECT_EQ(KVR_DisplayFillRect(display, 30, 25, 70, 45, 1, 2, 3), 0x4007E602u);
    EXPECT_EQ(KVR_DisplayText(display, "x", 0, 0, nullptr), 0u) << "no context: nothing drawn, no failure";
}

TEST_F(LayerPicture, TheFontIsMadeOnlyWhenItsAttributesChange)
{
    uitest::setKnob("overlay", "no");
    start(dtest::rgb32(), false, true);
    // Changing only the colour keeps the font. Changing the height replaces it, so the font count
    // stays one above the start.
    const size_t fonts = uitest::liveGdiObjects(OBJ_FONT);
    tKVR_TextAttributes a{1, 16, 2, 0x20, 0xFF, 0xFF, 0xFF, 0, 0, 0};
    ASSERT_EQ(KVR_DisplayText(display, "bold", 0, 0, &a), 0u);
    EXPECT_EQ(uitest::liveGdiObjects(OBJ_FONT), fonts + 1);
    a.text_red = 0; // colours only
    ASSERT_EQ(KVR_DisplayText(display, "bold", 0, 0, &a), 0u);
    EXPECT_EQ(uitest::liveGdiObjects(OBJ_FONT), fonts + 1);
    a.height = 24;
    ASSERT_EQ(KVR_DisplayText(display, "big", 0, 0, &a), 0u);
    EXPECT_EQ(uitest::liveGdiObjects(OBJ_FONT), fonts + 1) << "the old font is deleted";
    // When font or brush creation is made to fail, text and fill each return their own error code.
    uitest::failCall("CreateFontIndirectA", 1, 0);
    a.height = 36;
    EXPECT_EQ(KVR_DisplayText(display, "none", 0, 0, &a), 0x40085902u);
    uitest::failCall("CreateSolidBrush", 1, 0);
    EXPECT_EQ(KVR_DisplayFillRect(display, 30, 25, 70, 45, 1, 2, 3), 0x4007EC02u);
}

TEST_F(LayerPicture, ThePresentMessageBlitsTheCurrentBuffer)
{
    uitest::setKnob("overlay", "no");
    // The key is off here, so the present message alone puts the video into the window.
    start(dtest::rgb32(), false, false);
    fillVideo(info, 32);
    uitest::pump(); // the pending paint first, which erases to the key colour
    ASSERT_TRUE(PostMessageA(window, KVR_WM_PRESENT, 0, 0));
    uitest::pump();
    const auto shown = uitest::capture(window, uitest::Capture::Alone).At(20 + 80, 15 + 60);
    EXPECT_EQ(shown.r, 0x40);
    EXPECT_EQ(shown.g, 120);
    EXPECT_EQ(shown.b, 160);
}

TEST_F(LayerPicture, TheOverlayFollowsItsWindowAndHidesWithIt)
{
    start(dtest::rgb32(), true, true);
    fillVideo(info, 32);
    uitest::pump();
    // After the move, video pixel (80, 60) sits at (240 + 20 + 80, 200 + 15 + 60) on the screen.
    ASSERT_TRUE(MoveWindow(window, 240, 200, 200, 150, TRUE));
    uitest::pump();
    auto at = uitest::capture().At(240 + 20 + 80, 200 + 15 + 60);
    EXPECT_EQ(at.g, 120) << "the video moved with the window";
    EXPECT_EQ(at.b, 160);
    ShowWindow(window, SW_HIDE);
    uitest::pump();
    at = uitest::capture().At(240 + 20 + 80, 200 + 15 + 60);
    // Once the window is hidden, that screen point no longer shows the video's blue of 160.
    EXPECT_NE(at.b, 160) << "hidden with the window";
}

TEST_F(LayerPicture, PaletteMessagesRealiseTheGreyPalette)
{
    ASSERT_TRUE(uitest::setDesktop("640x480x8p"));
    uitest::setKnob("overlay", "no");
    start({0, 8, 0, 0, 0}, false, false);
    // Realising the palette returns 1.
    EXPECT_EQ(SendMessageA(window, WM_QUERYNEWPALETTE, 0, 0), 1);
    EXPECT_EQ(SendMessageA(window, WM_PALETTECHANGED, reinterpret_cast<WPARAM>(window), 0), 0)
        << "its own change goes to the window's procedure";
    PALETTEENTRY entries[256]{};
    HDC dc = GetDC(window);
    ASSERT_EQ(GetSystemPaletteEntries(dc, 0, 256, entries), 256u);
    ReleaseDC(window, dc);
    // Sampled entries 10, 100 and 245 each have red, green and blue equal to their index.
    for (int i : {10, 100, 245}) {
        EXPECT_EQ(entries[i].peRed, i);
        EXPECT_EQ(entries[i].peGreen, i);
        EXPECT_EQ(entries[i].peBlue, i);
    }
}

// The display's lock is shared by the exports and the window procedure: a
// source updating from its own thread while the window's thread paints and
// presents neither deadlocks nor tears a call.
TEST_F(LayerPicture, UpdatesFromAnotherThreadWhileTheWindowPaints)
{
    uitest::setKnob("overlay", "no");
    start(dtest::rgb32(), false, true);
    fillVideo(info, 32);
    std::atomic<bool> done{false};
    // The other thread runs 200 updates and fills, while this thread keeps invalidating, posting
    // present messages and pumping until the other thread finishes.
    std::thread source([&] {
        for (int i = 0; i < 200; ++i) {
            EXPECT_EQ(KVR_DisplayUpdate(display, 0), 0u);
            EXPECT_EQ(KVR_DisplayFillRect(display, 30, 25, 70, 45, uint8_t(i), 0x20, 0x20), 0u);
        }
        done = true;
    });
    while (!done) {
        InvalidateRect(window, nullptr, TRUE);
        PostMessageA(window, KVR_WM_PRESENT, 0, 0);
        uitest::pump();
    }
    source.join();
    uitest::pump();
    // After the join, one more update must still show video pixel (80, 60) with a blue of 160.
    ASSERT_EQ(KVR_DisplayUpdate(display, 0), 0u);
    const auto video = uitest::capture(window, uitest::Capture::Alone).At(20 + 80, 15 + 60);
    EXPECT_EQ(video.b, 160);
}

} // namespace
