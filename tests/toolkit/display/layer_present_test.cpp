// The display layer's surfaces and presentation: start, update and stop in
// each mode, the presentation rectangles, and what the screen shows.
#include "display_fixture.h"

#include <cstring>

namespace {

using dtest::DisplayTest;

class LayerPresent : public DisplayTest {
protected:
    // Destroys any display a test left live before the base teardown runs, so a test that stops at
    // a failed assertion still frees it. Tests that destroy their own display set the pointer to
    // null so it is not destroyed twice.
    void TearDown() override
    {
        if (display != nullptr) {
            EXPECT_EQ(KVR_DisplayDestroy(display), 0u);
        }
        DisplayTest::TearDown();
    }
    // A display of video width x height over a window at (x, y).
    void make(int x, int y, int windowWidth, int windowHeight, int32_t width, int32_t height, uint32_t buffers = 1)
    {
        window = makeWindow(x, y, windowWidth, windowHeight);
        ASSERT_EQ(KVR_DisplayCreate(window, width, height, buffers, 1, formats, &display), 0u);
    }
    // A return of 1 means nothing is presented. Otherwise the text is the source rectangle, then
    // the destination rectangle, each as left,top,right,bottom.
    std::string presentation()
    {
        RECT s{}, d{};
        const uint32_t r = kvr_test_presentation(display, &s, &d);
        return r == 1 ? "empty" : dtest::rectText(s) + " -> " + dtest::rectText(d);
    }
    // Kept as a member so a test can replace the entry before calling make, as the start-failure
    // test does with a 16-bit format.
    tKVR_DisplayFormat formats[1] = {dtest::rgb32()};
    tKVR_Display* display = nullptr;
    HWND window = nullptr;
    tKVR_DisplayInfo info{};
};

// flagsOn and flagsOff are set or cleared before the start. bufferCount is what the start record
// must report, and overlayInUse is what GetFlag(1) must read after the start.
struct StateCase {
    const char* what;
    bool overlay;
    uint32_t buffers;
    uint32_t flagsOn, flagsOff;
    uint32_t bufferCount; // in the start record
    uint32_t overlayInUse;
};

TEST_F(LayerPresent, StartUpdateAndStopInEachMode)
{
    // A flip chain (flag 8) with two buffers reports two buffers. Two buffers with flag 8 cleared
    // report one, because both are stacked in one surface. Off-screen reports one even when flag 8
    // is asked for, and clearing flag 1 turns the overlay off.
    const StateCase cases[] = {
        {"overlay, 1 buffer", true, 1, 0, 0, 1, 1},
        {"overlay, 2 stacked buffers", true, 2, 0, 8, 1, 1},
        {"overlay, flip chain", true, 2, 8, 0, 2, 1},
        {"overlay, flip chain with bob", true, 2, 8 | 32, 0, 2, 1},
        {"overlay off by flag", true, 1, 0, 1, 1, 0},
        {"off-screen, 1 buffer", false, 1, 0, 0, 1, 0},
        {"off-screen, 2 buffers", false, 2, 0, 0, 1, 0},
        {"off-screen with graphics", false, 2, 4, 0, 1, 0},
        {"off-screen, chains asked", false, 2, 8 | 4, 0, 1, 0},
    };
    for (const StateCase& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty value puts the overlay knob back to its default, which the end of each pass
        // relies on.
        uitest::setKnob("overlay", c.overlay ? "" : "no");
        make(0, 0, 200, 200, 64, 48, c.buffers);
        for (uint32_t f : {1u, 4u, 8u, 32u}) {
            if (c.flagsOn & f) {
                ASSERT_EQ(KVR_DisplaySetFlag(display, f, 1), 0u);
            }
            if (c.flagsOff & f) {
                ASSERT_EQ(KVR_DisplaySetFlag(display, f, 0), 0u);
            }
        }
        // Filling the record with 0xCC lets the check below see that the start leaves slots past
        // the reported count untouched.
        std::memset(&info, 0xCC, sizeof info);
        ASSERT_EQ(KVR_DisplayStart(display, &info), 0u);
        EXPECT_EQ(info.buffer_count, c.bufferCount);
        EXPECT_EQ(info.format_index, 0u);
        EXPECT_EQ(info.video_width, 64u);
        EXPECT_EQ(info.video_height, 48u);
        // The pitch must be at least four bytes for each of the 64 pixels, so at least 256.
        EXPECT_GE(info.pitch, 64u * 4);
        EXPECT_EQ(info.reserved[0] | info.reserved[1], 0u);
        if (c.bufferCount == 2) {
            EXPECT_NE(info.buffers[0], info.buffers[1]);
        }
        EXPECT_EQ(info.buffers[2], reinterpret_cast<void*>(uintptr_t(0xCCCCCCCCCCCCCCCCull)))
            << "slots beyond the count are not written";
        EXPECT_EQ(KVR_DisplayGetFlag(display, 1), c.overlayInUse);
        // Every index below the buffer count is accepted, and the first index past it is refused.
        for (uint32_t b = 0; b < c.buffers; ++b) EXPECT_EQ(KVR_DisplayUpdate(display, b), 0u) << b;
        EXPECT_EQ(KVR_DisplayUpdate(display, c.buffers), 0x40044101u);
        // Stop is allowed twice. After a stop, update answers with the same code as an update
        // before any start.
        EXPECT_EQ(KVR_DisplayStop(display), 0u);
        EXPECT_EQ(KVR_DisplayUpdate(display, 0), 0x40043E02u);
        EXPECT_EQ(KVR_DisplayStop(display), 0u);
        ASSERT_EQ(KVR_DisplayDestroy(display), 0u);
        display = nullptr;
        DestroyWindow(window);
        uitest::setKnob("overlay", "");
    }
}

TEST_F(LayerPresent, StartFailuresHaveTheirCodes)
{
    uitest::setKnob("overlay", "no");
    // The first start fails because the only format entry does not match the desktop.
    formats[0] = dtest::rgb16(); // no entry matches the 32-bit desktop
    make(0, 0, 100, 100, 64, 48);
    EXPECT_EQ(KVR_DisplayStart(display, &info), 0x4003A601u);
    formats[0] = dtest::rgb32();
    uitest::failCall("IDirectDrawSurface::Lock", 1, DDERR_GENERIC);
    // The Lock failure gives its own code, and the display can still be stopped afterwards.
    EXPECT_EQ(KVR_DisplayStart(display, &info), 0x4003C401u);
    // With flag 4 on, the next start also makes the graphics surface, which the CreateSurface
    // failure below targets.
    ASSERT_EQ(KVR_DisplaySetFlag(display, 4, 1), 0u);
    ASSERT_EQ(KVR_DisplayStop(display), 0u);
    uitest::failCall("IDirectDraw::CreateSurface", 2, DDERR_OUTOFMEMORY); // the graphics surface
    EXPECT_EQ(KVR_DisplayStart(display, &info), 0x4003B401u);
    // A start right after the failed one succeeds, so the failure leaves the display ready to
    // start again.
    EXPECT_EQ(KVR_DisplayStart(display, &info), 0u);
}

TEST_F(LayerPresent, AFlipChainBufferThatCannotBeLockedAndAHiddenOverlay)
{
    make(0, 0, 100, 100, 64, 48, 2);
    ASSERT_EQ(KVR_DisplaySetFlag(display, 8, 1), 0u);
    // Flag 8 gives a two-buffer flip chain, and here the second Lock is the one that fails.
    uitest::failCall("IDirectDrawSurface::Lock", 2, DDERR_GENERIC);
    EXPECT_EQ(KVR_DisplayStart(display, &info), 0x4003EA01u);
    ASSERT_EQ(KVR_DisplayStop(display), 0u);
    uitest::failCall("IDirectDrawSurface::UpdateOverlay", 1, DDERR_GENERIC);
    // A failing UpdateOverlay during the start answers with a different code from the Lock
    // failure.
    EXPECT_EQ(KVR_DisplayStart(display, &info), 0x4003FC03u);
}

TEST_F(LayerPresent, AVideoRegionBeyondAFlipChainsBufferIsRefused)
{
    make(0, 0, 100, 100, 64, 48, 2);
    ASSERT_EQ(KVR_DisplaySetFlag(display, 8, 1), 0u);
    ASSERT_EQ(KVR_DisplayStart(display, &info), 0u);
    ASSERT_EQ(info.buffer_count, 2u);
    // Before a start, two stacked buffers allow a height of 96, as the record tests show. Once a
    // flip chain exists, the limit is one buffer's 48 lines.
    EXPECT_EQ(KVR_DisplaySetVideoRoi(display, 0, 0, 64, 96), 0x40029101u) << "each chain buffer is 48 lines";
    EXPECT_EQ(KVR_DisplaySetVideoRoi(display, 0, 0, 64, 48), 0u);
}

TEST_F(LayerPresent, ALostVideoSurfaceFailsUpdatesUntilTheNextStart)
{
    make(0, 0, 100, 100, 64, 48);
    ASSERT_EQ(KVR_DisplayStart(display, &info), 0u);
    uitest::loseSurfaces();
    // After the surfaces are lost, each update fails. A new start rebuilds them and updates work
    // again.
    EXPECT_EQ(KVR_DisplayUpdate(display, 0), 0x40044A03u);
    ASSERT_EQ(KVR_DisplayStart(display, &info), 0u);
    EXPECT_EQ(KVR_DisplayUpdate(display, 0), 0u);
}

// The expectations put the screen's right edge at 640 and its bottom at 480.
struct RectCase {
    const char* what;
    int x, y;             // window position (its size is the display rectangle's right and bottom)
    int32_t rect[4];      // display rectangle
    uint32_t buffers;     // video 160 x 120
    uint32_t current;     // buffer given to the last update
    bool bob;             // flag 32
    const char* expected; // "source -> destination" on screen
};

TEST_F(LayerPresent, PresentationRectangles)
{
    // Overlay hardware is hidden, so every case runs on the same path.
    uitest::setKnob("overlay", "no");
    // Clipped right: the 300-wide destination at x 500 keeps 140 pixels, and 140 × 160 / 300 =
    // 74.67 rounds up to a source width of 75. For bob at the bottom, the even field moves down a
    // line to 481, so it is clipped to 480 and the source loses one line, from 120 to 119. Clipped
    // left and scaled: 50 hidden pixels at twice the scale drop 25 source columns.
    const RectCase cases[] = {
        {"one to one", 100, 50, {0, 0, 160, 120}, 1, 0, false, "0,0,160,120 -> 100,50,260,170"},
        {"inside the client area", 100, 50, {10, 20, 170, 140}, 1, 0, false, "0,0,160,120 -> 110,70,270,190"},
        {"scaled up", 100, 50, {0, 0, 320, 240}, 1, 0, false, "0,0,160,120 -> 100,50,420,290"},
        {"clipped right, ceil", 500, 50, {0, 0, 300, 200}, 1, 0, false, "0,0,75,120 -> 500,50,640,250"},
        {"clipped bottom, ceil", 0, 400, {0, 0, 300, 200}, 1, 0, false, "0,0,160,48 -> 0,400,300,480"},
        {"clipped left", -50, 50, {0, 0, 160, 120}, 1, 0, false, "50,0,160,120 -> 0,50,110,170"},
        {"clipped left, scaled", -50, 50, {0, 0, 320, 240}, 1, 0, false, "25,0,160,120 -> 0,50,270,290"},
        {"off the screen", 700, 50, {0, 0, 160, 120}, 1, 0, false, "empty"},
        {"empty rectangle", 0, 0, {10, 10, 10, 50}, 1, 0, false, "empty"},
        {"stacked, buffer 1", 100, 50, {0, 0, 160, 120}, 2, 1, false, "0,120,160,240 -> 100,50,260,170"},
        {"stacked, buffer 0", 100, 50, {0, 0, 160, 120}, 2, 0, false, "0,0,160,120 -> 100,50,260,170"},
        {"bob, even field down a line", 100, 50, {0, 0, 160, 240}, 2, 0, true, "0,0,160,120 -> 100,51,260,291"},
        {"bob, odd field", 100, 50, {0, 0, 160, 240}, 2, 1, true, "0,120,160,240 -> 100,50,260,290"},
        {"bob at the screen's bottom", 100, 240, {0, 0, 160, 240}, 2, 0, true, "0,0,160,119 -> 100,240,260,480"},
        {"bob off, taller", 100, 50, {0, 0, 160, 240}, 2, 0, false, "0,0,160,120 -> 100,50,260,290"},
    };
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The window's size is the rectangle's right and bottom, never below 1, so the display
        // rectangle fits inside the client area.
        make(c.x, c.y, c.rect[2] > 0 ? c.rect[2] : 1, c.rect[3] > 0 ? c.rect[3] : 1, 160, 120, c.buffers);
        ASSERT_EQ(KVR_DisplaySetDisplayRect(display, c.rect[0], c.rect[1], c.rect[2], c.rect[3]), 0u);
        // Bob is on by default, so cases without bob must clear flag 32 explicitly.
        ASSERT_EQ(KVR_DisplaySetFlag(display, 32, c.bob ? 1 : 0), 0u);
        ASSERT_EQ(KVR_DisplayStart(display, &info), 0u);
        ASSERT_EQ(KVR_DisplayUpdate(display, c.current), 0u);
        EXPECT_EQ(presentation(), c.expected);
        ASSERT_EQ(KVR_DisplayDestroy(display), 0u);
        display = nullptr;
        DestroyWindow(window);
    }
}

struct AlignCase {
    const char* knob;
    const char* value;
    int windowX;
    int32_t roiLeft;
    const char* expected;
};

// Boundaries lower the left edge, sizes shorten the width; alignments that
// are not powers of two are kept too.
TEST_F(LayerPresent, OverlayRectanglesKeepTheHardwareAlignments)
{
    // With a boundary of 3, x 100 drops to 99 and the width stays 160. With a size of 64, the
    // width 160 becomes 128, so the right edge is 229. A source boundary of 3 moves the left edge
    // from 5 to 3 and keeps the width of 155. A source size of 7 cuts the width of 155 to 154,
    // which is 22 × 7.
    const AlignCase cases[] = {
        {"align-dst-boundary", "4", 100, 0, "0,0,160,120 -> 100,50,260,170"},
        {"align-dst-boundary", "3", 100, 0, "0,0,160,120 -> 99,50,259,170"},
        {"align-dst-size", "64", 101, 0, "0,0,160,120 -> 101,50,229,170"},
        {"align-src-boundary", "3", 101, 5, "3,0,158,120 -> 101,50,261,170"},
        {"align-src-size", "7", 101, 5, "5,0,159,120 -> 101,50,261,170"},
    };
    for (const AlignCase& c : cases) {
        SCOPED_TRACE(std::string(c.knob) + "=" + c.value);
        uitest::setKnob(c.knob, c.value);
        make(c.windowX, 50, 160, 120, 160, 120);
        ASSERT_EQ(KVR_DisplayStart(display, &info), 0u) << "the aligned rectangles pass the hardware's checks";
        ASSERT_EQ(KVR_DisplaySetVideoRoi(display, c.roiLeft, 0, 160, 120), 0u);
        ASSERT_EQ(KVR_DisplayUpdate(display, 0), 0u);
        EXPECT_EQ(presentation(), c.expected);
        ASSERT_EQ(KVR_DisplayDestroy(display), 0u);
        display = nullptr;
        DestroyWindow(window);
        // The knob is reset so the next case sees only its own alignment.
        uitest::setKnob(c.knob, "");
    }
}

// code is what SetColourKey must return when SetColorKey fails: on the primary surface with the
// overlay on, or on the graphics surface with it off.
struct KeyFailure {
    const char* what;
    bool overlay;
    uint32_t code;
};

TEST_F(LayerPresent, AKeyTheSurfacesRefuseAndAContextThatIsNotTheLayersAreReported)
{
    const KeyFailure cases[] = {
        {"destination key on the primary", true, 0x4006FD03},
        {"source key on the graphics surface", false, 0x40071003},
    };
    for (const KeyFailure& c : cases) {
        SCOPED_TRACE(c.what);
        make(0, 0, 100, 100, 64, 48);
        ASSERT_EQ(KVR_DisplaySetFlag(display, 1, c.overlay ? 1 : 0), 0u);
        // Flag 4 is on so the start makes the graphics surface, whose key and device context are
        // tested below.
        ASSERT_EQ(KVR_DisplaySetFlag(display, 4, 1), 0u);
        ASSERT_EQ(KVR_DisplayStart(display, &info), 0u);
        uitest::failCall("IDirectDrawSurface::SetColorKey", 1, DDERR_GENERIC);
        EXPECT_EQ(KVR_DisplaySetColourKey(display, 1, 2, 3), c.code);
        HDC dc = static_cast<HDC>(KVR_DisplayGetDC(display));
        ASSERT_NE(dc, nullptr);
        if (!c.overlay) { // the graphics surface's context
            HDC other = CreateCompatibleDC(nullptr);
            // A context the display did not hand out is refused, and the display's own context
            // still releases afterwards.
            EXPECT_EQ(KVR_DisplayReleaseDC(display, other), 0x40000003u) << "not the surface's context";
            DeleteDC(other);
        }
        EXPECT_EQ(KVR_DisplayReleaseDC(display, dc), 0u);
        ASSERT_EQ(KVR_DisplayDestroy(display), 0u);
        display = nullptr;
        DestroyWindow(window);
    }
}

} // namespace
