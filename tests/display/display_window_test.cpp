// Displays without a camera on the simulated screen: the record's checks,
// the desktop's formats, and buffers painted into the display's own window.
#include "qvs.h"
#include "uitest.h"
#include "uitest_windows.h"

#include <gtest/gtest.h>

#include <chrono>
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

TEST_F(ClientDisplay, ScrollingMovesThePictureAndStopsAtTheImageEnd)
{
    ASSERT_NE(window, nullptr);
    MakeIn(250, 160);
    ASSERT_EQ(QVS_BufferPaint(buffers[0]), 0u);
    EXPECT_EQ(Shows(0x44, 0, 0, 200, 100), "");

    struct Step {
        UINT message;
        WPARAM wParam;
        u32 x, y;
    };
    const Step steps[] = {
        {WM_HSCROLL, 1 /* line down */, 1, 0},
        {WM_VSCROLL, 3 /* page down */, 1, 60},
        {WM_HSCROLL, 4 | 49u << 16 /* thumb */, 49, 60},
        {WM_HSCROLL, 1, 50, 60}, // at the end: kept there
        {WM_HSCROLL, 1, 50, 60},
        {WM_VSCROLL, 2 /* page up */, 50, 0},
        {WM_VSCROLL, 0 /* line up */, 50, 0},
    };
    for (const Step& s : steps) {
        SendMessageA(window, s.message, s.wParam, 0);
        EXPECT_EQ(Scroll(QVS_DISP_XSCROLL), s.x);
        EXPECT_EQ(Scroll(QVS_DISP_YSCROLL), s.y);
        // The scroll repaints the current buffer at the new position.
        EXPECT_EQ(Shows(0x44, s.x, s.y, 200, 100), "") << s.x << ", " << s.y;
    }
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
