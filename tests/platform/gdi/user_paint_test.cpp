// Update regions, erasing, BeginPaint, UpdateWindow, and what the screen
// shows of window buffers: composition, occlusion, children, the desktop
// DC, resizing and mode changes.
#include <atomic>

#include "user_test_support.h"

using namespace usertest;

namespace {

// What the painting class saw.
struct PaintLog {
    // Counts WM_ERASEBKGND messages; the next two fields hold the clip box and the GetClipBox
    // region type of the most recent erase DC.
    int erases = 0;
    RECT eraseClipBox{};
    int eraseClipType = 0;
    // Counts WM_PAINT messages; rcPaint and fErase are copied from the last BeginPaint, so they
    // describe only the latest paint.
    int paints = 0;
    RECT rcPaint{};
    BOOL fErase = FALSE;
};
// Shared by paintingProc and the tests; SetUp and each case reset it, so counts start from zero.
PaintLog g_log;
// When true, WM_ERASEBKGND returns 0 without DefWindowProcA, so the background is reported as not
// erased; SetUp clears it.
bool g_eraseAnswersZero = false;

// Erases with the class brush (white); paints the update area in the
// colour kept in GWLP_USERDATA.
LRESULT CALLBACK paintingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_ERASEBKGND) {
        ++g_log.erases;
        // The clip box is read before the erase is handled, so it shows the clipping of the DC as
        // handed in. The first test compares it with the bounds of the invalidated rectangles.
        g_log.eraseClipType = GetClipBox((HDC)wParam, &g_log.eraseClipBox);
        if (g_eraseAnswersZero) return 0;
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        ++g_log.paints;
        g_log.rcPaint = ps.rcPaint;
        g_log.fErase = ps.fErase;
        // The fill colour is the COLORREF that make stored in GWLP_USERDATA, so each window paints
        // its own test colour.
        HBRUSH brush = CreateSolidBrush((COLORREF)GetWindowLongPtrA(hwnd, GWLP_USERDATA));
        RECT all;
        GetClientRect(hwnd, &all);
        FillRect(dc, &all, brush); // clipped to the update region
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Registers both classes on the first call: one with no class style and one with CS_HREDRAW |
// CS_VREDRAW. Any nonzero style selects the redraw class.
const char* paintingClass(UINT style = 0)
{
    static bool registered = false;
    if (!registered) {
        for (UINT s : {0u, (UINT)(CS_HREDRAW | CS_VREDRAW)}) {
            WNDCLASSA wc{};
            wc.style = s;
            wc.lpfnWndProc = paintingProc;
            // The system-colour form of the brush; DefWindowProcA's erase fills with it.
            wc.hbrBackground = (HBRUSH)(INT_PTR)(COLOR_WINDOW + 1);
            wc.lpszClassName = s ? "UserTestPaintingRedraw" : "UserTestPainting";
            RegisterClassA(&wc);
        }
        // Set whatever RegisterClassA returned, so later calls never register again.
        registered = true;
    }
    return style ? "UserTestPaintingRedraw" : "UserTestPainting";
}

using Rgb = qvl::gdi::Rgb;
Rgb const kWhite{255, 255, 255};
Rgb const kRed{255, 0, 0};
Rgb const kBlue{0, 0, 255};
Rgb const kGreen{0, 255, 0};
COLORREF ref(Rgb c) { return RGB(c.r, c.g, c.b); }

class UserPaint : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Empties the queue before g_log is cleared, so messages left over from an earlier test
        // are not counted.
        drain();
        g_log = PaintLog{};
        g_eraseAnswersZero = false;
    }
    void TearDown() override
    {
        // Only top-level windows are tracked, because destroying a parent destroys its children.
        for (HWND h : made_) DestroyWindow(h);
        drain();
    }
    // Creates a window of the painting class and stores its colour for WM_PAINT. Top-level windows
    // are recorded for TearDown. Callers drain afterwards, so the first paint already sees the
    // colour.
    HWND make(int x, int y, int cx, int cy, Rgb colour, DWORD style = WS_POPUP | WS_VISIBLE, HWND parent = nullptr,
              UINT classStyle = 0)
    {
        HWND w = CreateWindowExA(0, paintingClass(classStyle), "paint", style, x, y, cx, cy, parent, (HMENU)1, nullptr,
                                 nullptr);
        SetWindowLongPtrA(w, GWLP_USERDATA, (LONG_PTR)ref(colour));
        if (!parent) made_.push_back(w);
        return w;
    }
    // One pixel of a whole-screen capture, in screen coordinates.
    static Rgb screenAt(int x, int y) { return uitest::capture().At(x, y); }

    std::vector<HWND> made_;
};

TEST_F(UserPaint, EraseComesOnlyWhenAskedWithAClipBoxOfTheRegionsBounds)
{
    HWND w = make(100, 100, 200, 100, kRed);
    drain();
    // Each case gives the rectangles to invalidate, the bErase flag used for all of them, the
    // expected erase count, and the clip box and region type. The last case clips
    // (190,90)-(400,400) to the 200x100 client area, which leaves (190,90)-(200,100).
    struct Case {
        const char* name;
        std::vector<RECT> rects;
        BOOL erase;
        int erases;
        RECT box;
        int type;
    } const cases[] = {
        {"one rectangle, erased", {{10, 10, 30, 20}}, TRUE, 1, {10, 10, 30, 20}, SIMPLEREGION},
        {"two rectangles: the bounding box",
         {{10, 10, 30, 20}, {50, 40, 60, 70}},
         TRUE,
         1,
         {10, 10, 60, 70},
         COMPLEXREGION},
        {"no erase asked", {{0, 0, 5, 5}}, FALSE, 0, {}, 0},
        {"clipped to the client area", {{190, 90, 400, 400}}, TRUE, 1, {190, 90, 200, 100}, SIMPLEREGION},
    };
    for (const auto& c : cases) {
        g_log = PaintLog{};
        // Invalidations accumulate: two rectangles form a complex region whose bounds are
        // (10,10)-(60,70).
        for (const RECT& r : c.rects) InvalidateRect(w, &r, c.erase);
        RECT bounds;
        // The bounds are read before drain because the paint empties the update region.
        ASSERT_TRUE(GetUpdateRect(w, &bounds, FALSE)) << c.name;
        drain();
        EXPECT_EQ(g_log.paints, 1) << c.name;
        EXPECT_EQ(g_log.erases, c.erases) << c.name;
        EXPECT_TRUE(EqualRect(&g_log.rcPaint, &bounds)) << c.name;
        // With no erase the log's clip fields stay at their reset values, so they are checked only
        // when an erase is expected.
        if (c.erases) {
            EXPECT_TRUE(EqualRect(&g_log.eraseClipBox, &c.box)) << c.name;
            EXPECT_EQ(g_log.eraseClipType, c.type) << c.name;
        }
        // BeginPaint validated the region, so nothing may remain after the paint.
        EXPECT_FALSE(GetUpdateRect(w, nullptr, FALSE)) << c.name;
    }
}

// An erase handler that returns 0 has not erased, so BeginPaint must still report fErase for the
// paint code.
TEST_F(UserPaint, AnEraseAnsweredZeroLeavesFEraseSet)
{
    HWND w = make(0, 0, 50, 50, kRed);
    drain();
    g_log = PaintLog{};
    g_eraseAnswersZero = true;
    InvalidateRect(w, nullptr, TRUE);
    drain();
    EXPECT_EQ(g_log.erases, 1);
    EXPECT_TRUE(g_log.fErase);
}

TEST_F(UserPaint, InvalidationsUniteAndValidationSubtracts)
{
    HWND w = make(0, 0, 200, 200, kRed);
    drain();
    RECT a{10, 10, 20, 20}, b{100, 50, 120, 60}, r;
    InvalidateRect(w, &a, FALSE);
    InvalidateRect(w, &b, FALSE);
    ASSERT_TRUE(GetUpdateRect(w, &r, FALSE));
    // The bounds span both rectangles: left 10 comes from a and bottom 60 comes from b.
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.bottom, 60);
    ValidateRect(w, &a);
    ASSERT_TRUE(GetUpdateRect(w, &r, FALSE));
    EXPECT_TRUE(EqualRect(&r, &b));
    ValidateRect(w, nullptr);
    EXPECT_FALSE(GetUpdateRect(w, &r, FALSE));
}

TEST_F(UserPaint, UpdateWindowPaintsNowAndOnlyWhenSomethingIsPending)
{
    HWND w = make(0, 0, 50, 50, kRed);
    drain();
    g_log = PaintLog{};
    // With nothing pending, UpdateWindow still succeeds but sends no WM_PAINT.
    EXPECT_TRUE(UpdateWindow(w));
    EXPECT_EQ(g_log.paints, 0);
    InvalidateRect(w, nullptr, FALSE);
    // UpdateWindow paints at once, so no drain is needed before the count is checked.
    UpdateWindow(w);
    EXPECT_EQ(g_log.paints, 1);
    ShowWindow(w, SW_HIDE);
    InvalidateRect(w, nullptr, FALSE);
    UpdateWindow(w);
    EXPECT_EQ(g_log.paints, 1); // hidden windows get no WM_PAINT
    // Validates the hidden window's pending update so that nothing is left for TearDown's drain.
    RedrawWindow(w, nullptr, nullptr, RDW_VALIDATE);
}

TEST_F(UserPaint, ResizingInvalidatesTheNewAreaOrAllWithRedrawStyles)
{
    struct Case {
        UINT classStyle;
        RECT expected;
    } const cases[] = {{0, {100, 0, 150, 80}}, {CS_HREDRAW | CS_VREDRAW, {0, 0, 150, 80}}};
    for (const auto& c : cases) {
        HWND w = make(0, 0, 100, 80, kRed, WS_POPUP | WS_VISIBLE, nullptr, c.classStyle);
        drain();
        MoveWindow(w, 0, 0, 150, 80, TRUE);
        RECT r;
        ASSERT_TRUE(GetUpdateRect(w, &r, FALSE)) << c.classStyle;
        EXPECT_TRUE(EqualRect(&r, &c.expected)) << c.classStyle;
        // Paints this case's window before the next case makes its own.
        drain();
    }
}

TEST_F(UserPaint, TheScreenShowsWindowBuffersInZOrderAndKeepsCoveredContent)
{
    HWND below = make(100, 100, 100, 100, kRed);
    HWND above = make(150, 150, 100, 100, kBlue);
    drain();
    // (120,120) lies only in below, because above starts at 150.
    EXPECT_EQ(screenAt(120, 120), kRed);
    EXPECT_EQ(screenAt(160, 160), kBlue); // the overlap shows the top window
    EXPECT_EQ(screenAt(240, 240), kBlue);
    // (5,1000) lies outside both windows. Later checks compare with this sample rather than a
    // fixed colour.
    Rgb const desk = screenAt(5, 1000);
    // The covered part of the lower window is kept: moving the upper one
    // away shows it without a paint.
    int const paints = g_log.paints;
    MoveWindow(above, 400, 400, 100, 100, TRUE);
    EXPECT_EQ(screenAt(160, 160), kRed);
    EXPECT_EQ(screenAt(240, 240), desk);
    EXPECT_EQ(g_log.paints, paints);
    // A window alone is exact whatever covers it.
    SetWindowPos(above, HWND_TOP, 150, 150, 0, 0, SWP_NOSIZE);
    // Alone captures below's own buffer; every ninth pixel must be red even though above covers
    // part of it.
    auto alone = uitest::capture(below, uitest::Capture::Alone);
    ASSERT_EQ(alone.width, 100);
    for (int y = 0; y < 100; y += 9)
        for (int x = 0; x < 100; x += 9) ASSERT_EQ(alone.At(x, y), kRed) << x << "," << y;
    auto seen = uitest::capture(below);
    // The default capture shows what the screen shows: below's (60,60) is screen (160,160), under
    // above.
    EXPECT_EQ(seen.At(60, 60), kBlue);
}

TEST_F(UserPaint, DrawingOnAParentNeverCoversItsChildren)
{
    HWND parent = make(300, 300, 200, 200, kRed);
    HWND child = make(20, 20, 50, 50, kGreen, WS_CHILD | WS_VISIBLE, parent);
    drain();
    HDC dc = GetDC(parent);
    HBRUSH blue = CreateSolidBrush(ref(kBlue));
    RECT all{0, 0, 200, 200};
    FillRect(dc, &all, blue);
    DeleteObject(blue);
    // ReleaseDC returns 1 when the DC was released.
    EXPECT_EQ(ReleaseDC(parent, dc), 1);
    // Screen (330,330) is parent client (30,30), inside the child at (20,20)-(70,70).
    EXPECT_EQ(screenAt(300 + 30, 300 + 30), kGreen);
    EXPECT_EQ(screenAt(300 + 100, 300 + 100), kBlue);
    // A child is clipped to its parent's client area.
    MoveWindow(child, 180, 180, 50, 50, TRUE);
    drain();
    EXPECT_EQ(screenAt(300 + 190, 300 + 190), kGreen);
    EXPECT_NE(screenAt(300 + 210, 300 + 210), kGreen);
}

TEST_F(UserPaint, FramesAreComposedAroundTheClientArea)
{
    // WS_OVERLAPPEDWINDOW adds a frame and caption, so the client area is smaller than 200x120.
    HWND w = make(500, 100, 200, 120, kRed, WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    drain();
    // The third argument takes the whole window rectangle, frame included, which the 200x120
    // asserts confirm.
    auto framed = uitest::capture(w, uitest::Capture::AsSeen, true);
    ASSERT_EQ(framed.width, 200);
    ASSERT_EQ(framed.height, 120);
    EXPECT_EQ(framed.At(0, 0), (Rgb{0, 0, 0}));      // the frame's outer line
    EXPECT_EQ(framed.At(100, 10), (Rgb{0, 0, 128})); // the caption
    EXPECT_EQ(framed.At(100, 60), kRed);             // the client area
    EXPECT_EQ(uitest::readText(framed, 4 + 4, 4 + 3), "paint");
}

TEST_F(UserPaint, TheDesktopDcWritesIntoTheBuffersOfTheWindowsShowingThere)
{
    HWND w = make(600, 600, 100, 100, kRed);
    drain();
    HDC screen = GetDC(nullptr);
    ASSERT_NE(screen, nullptr);
    HBRUSH green = CreateSolidBrush(ref(kGreen));
    RECT across{550, 650, 650, 660}; // half on the desktop, half on the window
    FillRect(screen, &across, green);
    DeleteObject(green);
    ReleaseDC(nullptr, screen);
    // (620,655) is window client (20,55); (560,655) lies on the desktop left of the window.
    EXPECT_EQ(screenAt(620, 655), kGreen);
    EXPECT_EQ(screenAt(560, 655), kGreen);
    // The pixels live in the window's buffer and in the desktop's: they
    // stay through a composition of the area.
    auto alone = uitest::capture(w, uitest::Capture::Alone);
    EXPECT_EQ(alone.At(20, 55), kGreen);
    EXPECT_EQ(alone.At(20, 45), kRed);
    // Creating and destroying a window on top of the band recomposes the area. Green must come
    // back from both buffers.
    HWND cover = make(540, 640, 200, 40, kBlue);
    DestroyWindow(cover);
    EXPECT_EQ(screenAt(620, 655), kGreen);
    EXPECT_EQ(screenAt(560, 655), kGreen);
}

TEST_F(UserPaint, AModeChangeRepaintsEveryWindowInTheNewFormat)
{
    HWND w = make(50, 50, 80, 60, kRed);
    drain();
    ASSERT_TRUE(uitest::setDesktop("1280x1024x16"));
    // The mode change leaves the window with a pending update.
    EXPECT_TRUE(GetUpdateRect(w, nullptr, FALSE));
    EXPECT_EQ(screenAt(60, 60), kRed); // converted buffers show at once
    drain();
    EXPECT_EQ(screenAt(60, 60), kRed);
    // Restores the 32-bit desktop for later tests, and drains the repaint it causes.
    ASSERT_TRUE(uitest::setDesktop("1280x1024x32"));
    drain();
}

TEST_F(UserPaint, DestroyingAWindowUncoversWhatLiesBelow)
{
    HWND below = make(700, 100, 100, 100, kGreen);
    HWND above = make(720, 120, 40, 40, kBlue);
    drain();
    EXPECT_EQ(screenAt(730, 130), kBlue);
    DestroyWindow(above);
    // above was the last window pushed, so popping it keeps TearDown from destroying it twice.
    made_.pop_back();
    EXPECT_EQ(screenAt(730, 130), kGreen);
    (void)below;
}

} // namespace

namespace {

// Atomic because paletteProc runs on the test thread and on the UiThread.
std::atomic<int> g_paletteChanged{0};
std::atomic<HWND> g_paletteRealiser{nullptr};

// Counts each WM_PALETTECHANGED and records the realising window from wParam.
LRESULT CALLBACK paletteProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PALETTECHANGED) {
        ++g_paletteChanged;
        g_paletteRealiser = (HWND)wParam;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// Builds a 256-entry palette: red is the index, green is the index plus shift wrapped at 256, and
// blue is 0. With shift 3, entry 253 has green 0.
HPALETTE warmRamp(int shift)
{
    // LOGPALETTE declares a single entry, so the buffer is sized for the header plus 256 entries.
    std::vector<uint8_t> storage(sizeof(LOGPALETTE) + 256 * sizeof(PALETTEENTRY));
    auto* log = reinterpret_cast<LOGPALETTE*>(storage.data());
    log->palVersion = 0x300;
    log->palNumEntries = 256;
    for (int i = 0; i < 256; ++i) log->palPalEntry[i] = {uint8_t(i), uint8_t((i + shift) & 0xFF), 0, 0};
    return CreatePalette(log);
}

TEST(UserPalette, ARealisationThatChangesTheSystemPaletteReachesEveryTopLevelWindowOnce)
{
    uitest::installWindowHooks();
    ASSERT_TRUE(uitest::setDesktop("320x240x8p"));
    usertest::registerClass("UserTestPalette", paletteProc);
    HWND mine = CreateWindowExA(0, "UserTestPalette", "mine", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                                nullptr, nullptr);
    usertest::UiThread ui;
    HWND theirs = nullptr;
    ui.run([&] {
        theirs = CreateWindowExA(0, "UserTestPalette", "theirs", WS_POPUP | WS_VISIBLE, 60, 0, 50, 50, nullptr, nullptr,
                                 nullptr, nullptr);
        usertest::drain();
    });
    usertest::drain();
    g_paletteChanged = 0;
    HPALETTE palette = warmRamp(3);
    HDC dc = GetDC(mine);
    SelectPalette(dc, palette, FALSE);
    // The realisation changes system palette entries, so a positive count is expected.
    EXPECT_GT(RealizePalette(dc), 0u);
    EXPECT_EQ(g_paletteChanged.load(), 1); // mine, at once: a send on the own thread
    ui.run([] { usertest::drain(); });     // theirs, notified: no wait
    EXPECT_EQ(g_paletteChanged.load(), 2);
    // wParam names the window whose realisation changed the palette, for both receivers.
    EXPECT_EQ(g_paletteRealiser.load(), mine);
    EXPECT_EQ(RealizePalette(dc), 0u); // nothing changed: no broadcast, no ping-pong
    ui.run([] { usertest::drain(); });
    EXPECT_EQ(g_paletteChanged.load(), 2);
    ReleaseDC(mine, dc);
    DeleteObject(palette);
    // theirs belongs to the UiThread, so it is destroyed there.
    ui.run([&] { DestroyWindow(theirs); });
    DestroyWindow(mine);
    usertest::drain();
    ASSERT_TRUE(uitest::setDesktop("1280x1024x32"));
}

} // namespace

namespace {

TEST(UserReparent, SetParentMovesTheWindowOnTheScreenAtOnce)
{
    HWND a = CreateWindowExA(0, usertest::recordingClass(), "a", WS_POPUP | WS_VISIBLE, 900, 100, 100, 100, nullptr,
                             nullptr, nullptr, nullptr);
    HWND b = CreateWindowExA(0, usertest::recordingClass(), "b", WS_POPUP | WS_VISIBLE, 900, 300, 100, 100, nullptr,
                             nullptr, nullptr, nullptr);
    HWND c = CreateWindowExA(0, usertest::recordingClass(), "c", WS_CHILD | WS_VISIBLE, 10, 10, 20, 20, a, (HMENU)1,
                             nullptr, nullptr);
    usertest::drain();
    HDC dc = GetDC(c);
    RECT all{0, 0, 20, 20};
    HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
    FillRect(dc, &all, green);
    DeleteObject(green);
    ReleaseDC(c, dc);
    // a is at (900,100) and c at (10,10) within it, so (915,115) is inside c.
    EXPECT_EQ(uitest::capture().At(915, 115), (qvl::gdi::Rgb{0, 255, 0}));
    // SetParent returns the old parent. c keeps its position relative to the new parent, which
    // puts it at screen (910,310).
    EXPECT_EQ(SetParent(c, b), a);
    auto screen = uitest::capture();
    EXPECT_NE(screen.At(915, 115), (qvl::gdi::Rgb{0, 255, 0}));
    EXPECT_EQ(screen.At(915, 315), (qvl::gdi::Rgb{0, 255, 0}));
    // b is now c's parent, which makes b an ancestor of c.
    EXPECT_EQ(SetParent(b, c), nullptr); // never under its own descendant
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    DestroyWindow(a);
    DestroyWindow(b);
    usertest::drain();
}

} // namespace
