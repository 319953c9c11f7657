// Displays without a camera on the simulated screen: the record's checks,
// the desktop's formats, and buffers painted into the display's own window.
#include "gdi/user/user_testapi.h"
#include "qvs.h"
#include "sim/faults.h"
#include "uitest.h"
#include "uitest_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

struct Report {
    std::string function;
    eStat code;
    std::string message;
};
std::vector<Report> reports;

void Handler(const char* function, eStat code, const char* message)
{
    reports.push_back({function ? function : "", code, message ? message : ""});
}

class DisplayWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        reports.clear();
        ASSERT_TRUE(uitest::setDesktop("640x480x32"));
    }
    void TearDown() override
    {
        if (display != nullptr) {
            EXPECT_EQ(QVS_DisplayDestroy(&display), 0u);
        }
        EXPECT_EQ(uitest::liveDirectDrawObjects(), 0u);
    }

    // A display of its own window, width x height, with buffers of a type.
    void Make(u32 width, u32 height, int buffers = 1, etQvbType type = QVB_TYPE_SYSTEM_CAPTURE)
    {
        ASSERT_EQ(QVS_DisplayCreate(&display, nullptr, 0, Handler), 0u);
        for (int i = 0; i < buffers; ++i) {
            hQvbBuf b = nullptr;
            ASSERT_EQ(QVS_BufferCreate(&b, display, type), 0u);
            this->buffers.push_back(b);
        }
        ASSERT_EQ(QVS_DisplayParameterSet(display, QVS_DISP_WIDTH, &width), 0u);
        ASSERT_EQ(QVS_DisplayParameterSet(display, QVS_DISP_HEIGHT, &height), 0u);
    }

    HWND Window()
    {
        HWND hwnd = nullptr;
        EXPECT_EQ(QVS_DisplayParameterGet(display, QVS_DISP_WINDOW, &hwnd), 0u);
        return hwnd;
    }

    // Fills a 32-bit buffer: pixel (x, y) = x | y << 8 | seed << 16.
    static void Fill(hQvbBuf b, u32 seed)
    {
        uint8_t* at = nullptr;
        u32 stride = 0, width = 0, height = 0;
        ASSERT_EQ(QVS_BufferParameterGet(b, QVB_BUF_ADDRESS, &at), 0u);
        ASSERT_EQ(QVS_BufferParameterGet(b, QVB_BUF_STRIDE, &stride), 0u);
        ASSERT_EQ(QVS_BufferParameterGet(b, QVB_BUF_WIDTH, &width), 0u);
        ASSERT_EQ(QVS_BufferParameterGet(b, QVB_BUF_HEIGHT, &height), 0u);
        for (u32 y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<uint32_t*>(at + size_t(y) * stride);
            for (u32 x = 0; x < width; ++x) line[x] = (x & 0xFF) | (y & 0xFF) << 8 | seed << 16;
        }
    }

    // "" when the window's client area shows the buffer filled with seed
    // from (x0, y0) on.
    std::string Shows(u32 seed, int x0, int y0, int width, int height)
    {
        uitest::Picture p = uitest::capture(Window(), uitest::Capture::Alone);
        for (int y = 0; y < height && y < p.height; ++y)
            for (int x = 0; x < width && x < p.width; ++x) {
                auto c = p.At(x, y);
                if (c.r != seed || c.g != ((y + y0) & 0xFF) || c.b != ((x + x0) & 0xFF))
                    return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        return "";
    }

    tQvsDisp* display = nullptr;
    std::vector<hQvbBuf> buffers;
};

TEST_F(DisplayWindow, APaintedBufferFillsTheClientAreaOfItsOwnWindow)
{
    Make(200, 100, 2);
    ASSERT_EQ(QVS_DisplayInit(display), 0u);
    HWND hwnd = Window();
    ASSERT_NE(hwnd, nullptr);
    EXPECT_EQ(uitest::text(hwnd), "Quorvel Display Window");
    u32 format = 0, bpp = 0;
    QVS_DisplayParameterGet(display, QVS_DISP_FORMAT, &format);
    QVS_DisplayParameterGet(display, QVS_DISP_BYTES_PER_PIXEL, &bpp);
    EXPECT_EQ(format, QVL_DST_FORMAT_BGRX32);
    EXPECT_EQ(bpp, 4u);

    Fill(buffers[0], 0x11);
    Fill(buffers[1], 0x22);
    ASSERT_EQ(QVS_BufferPaint(buffers[0]), 0u);
    EXPECT_EQ(Shows(0x11, 0, 0, 200, 100), "");
    ASSERT_EQ(QVS_BufferPaint(buffers[1]), 0u);
    EXPECT_EQ(Shows(0x22, 0, 0, 200, 100), "");
    EXPECT_TRUE(reports.empty());
}

TEST_F(DisplayWindow, RecordChecksComeBeforeAnyField)
{
    EXPECT_EQ(QVS_DisplayInit(nullptr), 8u);
    EXPECT_EQ(QVS_DisplayPaletteSet(nullptr), 8u);
    std::vector<uint8_t> junk(4096, 0xA5);
    auto* fake = reinterpret_cast<tQvsDisp*>(junk.data());
    u32 v = 0;
    EXPECT_EQ(QVS_DisplayInit(fake), 23u);
    EXPECT_EQ(QVS_DisplayParameterGet(fake, QVS_DISP_WIDTH, &v), 23u);
    EXPECT_EQ(QVS_DisplayParameterSet(fake, QVS_DISP_WIDTH, &v), 23u);
    tQvsDisp* none = nullptr;
    EXPECT_EQ(QVS_DisplayDestroy(&none), 8u);
    EXPECT_EQ(QVS_DisplayDestroy(nullptr), 8u);
    EXPECT_EQ(QVS_DisplayCreate(nullptr, nullptr, 0, Handler), 23u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "Invalid Display Pointer");
}

// The display record is the creation's first allocation, its error record
// the second: without the display the creation fails; without the error
// record the handler hears why and the display goes on, unreported.
TEST_F(DisplayWindow, AFailedAllocationAtCreationIsReported)
{
    struct Row {
        uint32_t nth;
        eStat status;
        const char* function;
        const char* message;
    };
    const Row rows[] = {
        {1, QVL_ERR_MALLOC_FAILED, "QVS_DisplayCreate", "Malloc failed tQvsDisp structure"},
        {2, 0, "QVS_ErrInfoCreate", "(Malloc Failed)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.function);
        reports.clear();
        qvl::sim::ArmCallFault("QVL_MemoryAlloc", row.nth, QVL_ERR_MALLOC_FAILED);
        EXPECT_EQ(QVS_DisplayCreate(&display, nullptr, 0, Handler), row.status);
        qvl::sim::ArmCallFault("QVL_MemoryAlloc", 0, 0);
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].function, row.function);
        EXPECT_EQ(reports[0].code, QVL_ERR_MALLOC_FAILED);
        EXPECT_EQ(reports[0].message, row.message);
        EXPECT_EQ(display != nullptr, row.status == 0);
        if (display == nullptr) continue;
        u32 v = 0;
        EXPECT_EQ(QVS_DisplayParameterSet(display, 99, &v), 2u);
        EXPECT_EQ(reports.size(), 1u) << "a display without its error record reports nothing";
        EXPECT_EQ(QVS_DisplayDestroy(&display), 0u);
    }
}

TEST_F(DisplayWindow, ParametersAndUnknownIds)
{
    Make(64, 48);
    u32 w = 0;
    EXPECT_EQ(QVS_DisplayParameterGet(display, QVS_DISP_WIDTH, &w), 0u);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(QVS_DisplayParameterGet(display, 99, &w), 2u);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(QVS_DisplayParameterSet(display, 99, &w), 2u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].message, "Bad parameter");
    // Id 8 takes the handle itself.
    EXPECT_EQ(QVS_DisplayParameterSet(display, QVS_DISP_CURRENT_BUFFER, buffers[0]), 0u);
}

TEST_F(DisplayWindow, InitialisationWithoutBuffersFails)
{
    ASSERT_EQ(QVS_DisplayCreate(&display, nullptr, 0, Handler), 0u);
    EXPECT_EQ(QVS_DisplayInit(display), 28u);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().message, "No associated display buffers declared");
}

TEST_F(DisplayWindow, DesktopFormatsGiveTheDisplayFormat)
{
    struct Row {
        const char* mode;
        eStat status;
        u32 format;
        u32 bpp;
    };
    const Row rows[] = {
        {"640x480x32", 0, QVL_DST_FORMAT_BGRX32, 4}, {"640x480x24", 0, QVL_DST_FORMAT_RGB24, 3},
        {"640x480x16", 0, QVL_DST_FORMAT_RGB16, 2},  {"640x480x15", 0, QVL_DST_FORMAT_RGB15, 2},
        {"640x480x8p", 0, QVL_DST_FORMAT_MONO8, 1},  {"640x480x4p", 28, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode);
        reports.clear();
        ASSERT_TRUE(uitest::setDesktop(row.mode));
        Make(32, 8);
        EXPECT_EQ(QVS_DisplayInit(display), row.status);
        u32 format = 0, bpp = 0;
        QVS_DisplayParameterGet(display, QVS_DISP_FORMAT, &format);
        QVS_DisplayParameterGet(display, QVS_DISP_BYTES_PER_PIXEL, &bpp);
        EXPECT_EQ(format, row.format);
        EXPECT_EQ(bpp, row.bpp);
        if (row.status != 0) {
            ASSERT_FALSE(reports.empty());
            EXPECT_EQ(reports.back().message, "Unsupported primary display surface format");
        }
        EXPECT_EQ(QVS_DisplayDestroy(&display), 0u);
        buffers.clear();
    }
}

// The library's own window at its default size (640 x 480 outside) shows a
// 640 x 480 picture with both bars; a person scrolls it from the screen,
// and the window's thread moves the picture.
TEST_F(DisplayWindow, ItsOwnWindowScrollsThePictureByItsBars)
{
    ASSERT_TRUE(uitest::setDesktop("1024x768x32")); // the whole window on the screen
    Make(640, 480);
    ASSERT_EQ(QVS_DisplayInit(display), 0u);
    HWND hwnd = Window();
    DWORD const thread = GetWindowThreadProcessId(hwnd, nullptr);
    EXPECT_EQ(GetWindowLongA(hwnd, GWL_STYLE) & (WS_HSCROLL | WS_VSCROLL), WS_HSCROLL | WS_VSCROLL);
    RECT client = uitest::clientRect(hwnd);
    EXPECT_EQ(uitest::scrollInfo(hwnd, SB_HORZ).nPage, static_cast<UINT>(client.right));
    EXPECT_EQ(uitest::scrollInfo(hwnd, SB_VERT).nPage, static_cast<UINT>(client.bottom));
    Fill(buffers[0], 0x55);
    ASSERT_EQ(QVS_BufferPaint(buffers[0]), 0u);

    uitest::scroll(hwnd, SB_VERT, SB_LINEDOWN, 3);
    uitest::scroll(hwnd, SB_HORZ, SB_PAGEDOWN);
    ASSERT_TRUE(uitest::waitIdle(thread, 10000));
    u32 x = 0, y = 0;
    QVS_DisplayParameterGet(display, QVS_DISP_XSCROLL, &x);
    QVS_DisplayParameterGet(display, QVS_DISP_YSCROLL, &y);
    EXPECT_EQ(y, 3u);
    EXPECT_EQ(x, static_cast<u32>(640 - client.right + 1)); // one page reaches the end
    EXPECT_EQ(Shows(0x55, static_cast<int>(x), 3, 640 - static_cast<int>(x), client.bottom), "");

    // The bars are drawn: arrows, and a thumb where the position puts it.
    uitest::Picture screen = uitest::capture();
    RECT bar, thumb;
    ASSERT_TRUE(QvlUiScrollBarParts(hwnd, SB_HORZ, INT_MIN, &bar, &thumb, nullptr));
    auto grey = [&](LONG px, LONG py) { return int(screen.At(px, py).r); };
    EXPECT_EQ(grey((thumb.left + thumb.right) / 2, (thumb.top + thumb.bottom) / 2), 212) << "thumb face";
    EXPECT_EQ(grey(thumb.left - 4, (bar.top + bar.bottom) / 2), 192) << "the track before the thumb";
    EXPECT_EQ(thumb.right, bar.right - 16) << "the thumb at the end of the track";
    EXPECT_EQ(grey(bar.left + 6, (bar.top + bar.bottom) / 2), 0) << "the left arrow's mark";
    EXPECT_EQ(grey(bar.right - 7, (bar.top + bar.bottom) / 2), 0) << "the right arrow's mark";
    EXPECT_TRUE(reports.empty());
}

TEST_F(DisplayWindow, AClosedWindowTakesPaintsWithoutDrawing)
{
    Make(64, 32);
    ASSERT_EQ(QVS_DisplayInit(display), 0u);
    HWND hwnd = Window();
    ASSERT_TRUE(PostMessageA(hwnd, WM_CLOSE, 0, 0));
    u32 closed = 0;
    for (int i = 0; i < 500 && closed == 0; ++i) {
        QVS_DisplayParameterGet(display, QVS_DISP_CLOSED, &closed);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(closed, 1u);
    Fill(buffers[0], 0x33);
    EXPECT_EQ(QVS_BufferPaint(buffers[0]), 0u);
    EXPECT_TRUE(reports.empty());
}

} // namespace

namespace {

// A window of the client's, 200 x 100 in its client area.
HWND ClientWindow()
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "DisplayTestClient";
    RegisterClassA(&wc);
    HWND hwnd = CreateWindowExA(0, "DisplayTestClient", "client", WS_POPUP | WS_VISIBLE, 10, 10, 200, 100, nullptr,
                                nullptr, nullptr, nullptr);
    return hwnd;
}

class ClientDisplay : public DisplayWindow {
protected:
    void TearDown() override
    {
        DisplayWindow::TearDown();
        if (window != nullptr) DestroyWindow(window);
    }
    void MakeIn(u32 width, u32 height)
    {
        ASSERT_EQ(QVS_DisplayCreate(&display, window, 0, Handler), 0u);
        hQvbBuf b = nullptr;
        ASSERT_EQ(QVS_BufferCreate(&b, display, QVB_TYPE_SYSTEM_CAPTURE), 0u);
        buffers.push_back(b);
        ASSERT_EQ(QVS_DisplayParameterSet(display, QVS_DISP_WIDTH, &width), 0u);
        ASSERT_EQ(QVS_DisplayParameterSet(display, QVS_DISP_HEIGHT, &height), 0u);
        ASSERT_EQ(QVS_DisplayInit(display), 0u);
        Fill(b, 0x44);
    }
    u32 Scroll(u32 id)
    {
        u32 v = 0;
        EXPECT_EQ(QVS_DisplayParameterGet(display, id, &v), 0u);
        return v;
    }
    HWND window = ClientWindow();
};

bool HasStyle(HWND hwnd, DWORD bits) { return (GetWindowLongA(hwnd, GWL_STYLE) & bits) == bits; }

// The bars' ranges are the image, their pages the client area; a bar shows
// only while its page is smaller than the image.
TEST_F(ClientDisplay, BarsShowWhereThePictureIsLargerThanTheClientArea)
{
    ASSERT_NE(window, nullptr);
    MakeIn(250, 160); // a 200 x 100 window: both bars, the client area 184 x 84
    EXPECT_TRUE(HasStyle(window, WS_HSCROLL | WS_VSCROLL));
    RECT client = uitest::clientRect(window);
    EXPECT_EQ(client.right, 184);
    EXPECT_EQ(client.bottom, 84);
    SCROLLINFO h = uitest::scrollInfo(window, SB_HORZ), v = uitest::scrollInfo(window, SB_VERT);
    EXPECT_EQ(h.nMin, 0);
    EXPECT_EQ(h.nMax, 250);
    EXPECT_EQ(h.nPage, 184u);
    EXPECT_EQ(h.nPos, 0);
    EXPECT_EQ(v.nMax, 160);
    EXPECT_EQ(v.nPage, 84u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(ClientDisplay, APictureThatFitsHasNoBars)
{
    ASSERT_NE(window, nullptr);
    MakeIn(150, 60);
    EXPECT_FALSE(HasStyle(window, WS_HSCROLL));
    EXPECT_FALSE(HasStyle(window, WS_VSCROLL));
    // A page larger than the range is held to the range, as the platform does.
    EXPECT_EQ(uitest::scrollInfo(window, SB_HORZ).nPage, 151u);
    EXPECT_EQ(uitest::scrollInfo(window, SB_VERT).nPage, 61u);
}

// Clicks on the bars' arrows and tracks and a drag of a thumb move the
// picture: a line is one pixel, a page the client area, the thumb where it
// is dropped; the bar stops where the last part of the picture shows.
TEST_F(ClientDisplay, ClicksAndDragsOnTheBarsMoveThePicture)
{
    ASSERT_NE(window, nullptr);
    MakeIn(250, 300); // client 184 x 84: x runs 0 .. 250 - 184 + 1, y 0 .. 300 - 84 + 1
    ASSERT_EQ(QVS_BufferPaint(buffers[0]), 0u);
    EXPECT_EQ(Shows(0x44, 0, 0, 184, 84), "");

    struct Step {
        const char* what;
        int bar;
        int code; // -1: drag the thumb to x or y
        int x, y;
    };
    const Step steps[] = {
        {"right arrow", SB_HORZ, SB_LINEDOWN, 1, 0},
        {"down track", SB_VERT, SB_PAGEDOWN, 1, 84},
        {"down track again", SB_VERT, SB_PAGEDOWN, 1, 168},
        {"thumb", SB_HORZ, -1, 40, 168},
        {"right track to the end", SB_HORZ, SB_PAGEDOWN, 67, 168},
        {"right arrow at the end", SB_HORZ, SB_LINEDOWN, 67, 168},
        {"down track to the end", SB_VERT, SB_PAGEDOWN, 67, 217},
        {"down arrow at the end", SB_VERT, SB_LINEDOWN, 67, 217},
        {"up track", SB_VERT, SB_PAGEUP, 67, 133},
        {"up arrow", SB_VERT, SB_LINEUP, 67, 132},
        {"left arrow", SB_HORZ, SB_LINEUP, 66, 132},
        {"vertical thumb", SB_VERT, -1, 66, 30},
        {"vertical thumb to the top", SB_VERT, -1, 66, 0},
        {"up arrow at the top", SB_VERT, SB_LINEUP, 66, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        int x = s.x, y = s.y;
        if (s.code < 0) {
            int const target = s.bar == SB_HORZ ? s.x : s.y;
            uitest::dragThumb(window, s.bar, target);
            // The thumb moves by whole pixels: the drop gives the nearest
            // position a pixel stands for, which the bar reports.
            int const dropped = uitest::scrollInfo(window, s.bar).nTrackPos;
            EXPECT_LE(std::abs(dropped - target), 1);
            (s.bar == SB_HORZ ? x : y) = dropped;
        } else {
            uitest::scroll(window, s.bar, s.code);
        }
        uitest::pump();
        EXPECT_EQ(Scroll(QVS_DISP_XSCROLL), static_cast<u32>(x));
        EXPECT_EQ(Scroll(QVS_DISP_YSCROLL), static_cast<u32>(y));
        EXPECT_EQ(uitest::scrollInfo(window, s.bar).nPos, s.bar == SB_HORZ ? x : y);
        // The scroll repaints the current buffer at the new position.
        EXPECT_EQ(Shows(0x44, x, y, std::min(184, 250 - x), std::min(84, 300 - y)), "");
    }
    EXPECT_TRUE(reports.empty());
}

// A resize reaches the bars through WM_SIZE: its low word is the new client
// width, its high word the height.
TEST_F(ClientDisplay, AResizeSetsEachBarFromItsOwnSide)
{
    ASSERT_NE(window, nullptr);
    MakeIn(250, 160);
    uitest::scroll(window, SB_HORZ, SB_PAGEDOWN);
    uitest::pump();
    ASSERT_EQ(Scroll(QVS_DISP_XSCROLL), 67u);
    struct Row {
        int width, height;    // the window's new size
        bool across, down;    // bars shown
        int clientW, clientH; // the client area left
    };
    const Row rows[] = {
        {300, 120, false, true, 284, 120}, // wide and low: only the vertical bar
        {230, 200, true, false, 230, 184}, // narrow and tall: only the horizontal bar
        {120, 300, true, false, 120, 284},
        {400, 400, false, false, 400, 400},
        // A client area of the image's own size needs no bar; one pixel less does.
        {250, 160, false, false, 250, 160},
        {249, 400, true, false, 249, 384},
        {400, 159, false, true, 384, 159},
        {150, 90, true, true, 134, 74},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.width) + " x " + std::to_string(r.height));
        ASSERT_TRUE(MoveWindow(window, 10, 10, r.width, r.height, TRUE));
        uitest::pump();
        EXPECT_EQ(HasStyle(window, WS_HSCROLL), r.across);
        EXPECT_EQ(HasStyle(window, WS_VSCROLL), r.down);
        RECT client = uitest::clientRect(window);
        EXPECT_EQ(client.right, r.clientW);
        EXPECT_EQ(client.bottom, r.clientH);
        // The page is the client area, held to the range (0 .. 250, 0 .. 160).
        EXPECT_EQ(uitest::scrollInfo(window, SB_HORZ).nPage, static_cast<UINT>(std::min(r.clientW, 251)));
        EXPECT_EQ(uitest::scrollInfo(window, SB_VERT).nPage, static_cast<UINT>(std::min(r.clientH, 161)));
    }
    // The last size keeps the position the bar holds.
    uitest::scroll(window, SB_HORZ, SB_PAGEDOWN);
    uitest::pump();
    EXPECT_EQ(Scroll(QVS_DISP_XSCROLL), 117u); // 250 - 134 + 1
    ASSERT_TRUE(MoveWindow(window, 10, 10, 200, 100, TRUE));
    uitest::pump();
    EXPECT_EQ(Scroll(QVS_DISP_XSCROLL), 67u); // the larger page leaves less to scroll
    EXPECT_EQ(uitest::scrollInfo(window, SB_HORZ).nPos, 67);
    EXPECT_TRUE(reports.empty());
}

// A smaller image than the one painted before (a new display of the window
// after the geometry changed) leaves nothing of the old one: the client area
// right of and below the image shows the window's background brush.
TEST_F(ClientDisplay, AroundASmallerImageTheClientAreaShowsTheBackground)
{
    static bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = DefWindowProcA;
        wc.lpszClassName = "DisplayTestView";
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
        return RegisterClassA(&wc) != 0;
    }();
    ASSERT_TRUE(registered);
    DestroyWindow(window);
    window = CreateWindowExA(0, "DisplayTestView", "view", WS_POPUP | WS_VISIBLE, 10, 10, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    MakeIn(280, 180);
    ASSERT_EQ(QVS_BufferPaint(buffers[0]), 0u);
    ASSERT_EQ(Shows(0x44, 0, 0, 280, 180), "");
    ASSERT_EQ(QVS_DisplayDestroy(&display), 0u);
    buffers.clear();

    MakeIn(200, 90);
    ASSERT_EQ(QVS_BufferPaint(buffers[0]), 0u);
    EXPECT_EQ(Shows(0x44, 0, 0, 200, 90), "");
    COLORREF const face = GetSysColor(COLOR_BTNFACE);
    qvl::gdi::Rgb const background{GetRValue(face), GetGValue(face), GetBValue(face)};
    uitest::Picture const p = uitest::capture(window, uitest::Capture::Alone);
    ASSERT_EQ(p.width, 300);
    ASSERT_EQ(p.height, 200);
    int stale = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = y < 90 ? 200 : 0; x < p.width; ++x) stale += p.At(x, y) != background;
    EXPECT_EQ(stale, 0) << "pixels outside the image that are not the background";
    EXPECT_TRUE(reports.empty());
}

TEST_F(ClientDisplay, AWindowWithItsUserWordSetIsLeftAlone)
{
    ASSERT_NE(window, nullptr);
    SetWindowLongPtrA(window, GWLP_USERDATA, 1234);
    MakeIn(250, 160);
    SendMessageA(window, WM_HSCROLL, 1, 0);
    EXPECT_EQ(Scroll(QVS_DISP_XSCROLL), 0u);
    EXPECT_EQ(QVS_DisplayDestroy(&display), 0u);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 1234);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC)), DefWindowProcA);
}

TEST_F(ClientDisplay, DestroyPutsTheWindowBack)
{
    ASSERT_NE(window, nullptr);
    MakeIn(64, 32);
    EXPECT_NE(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC)), DefWindowProcA);
    EXPECT_EQ(QVS_DisplayDestroy(&display), 0u);
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_USERDATA), 0);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC)), DefWindowProcA);
}

} // namespace
