// The X11 presenter under Xvfb: the X window shows exactly the scan-out,
// and a click and keys sent through X reach the controls as a person's
// would. The screen as X shows it is kept as a PNG in the build tree.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clock_ticker.h"
#include "gdi/present/presenter.h"
#include "gdi/user/user_testapi.h"
#include "host.h"
#include "outside_tool.h"
#include "qvw.h"
#include "sim/board_dma.h"
#include "sim/machine.h"
#include "uitest.h"
#include "uitest_windows.h"
#include "win32/platform_clock.h"
#include "winui.h"

namespace {

constexpr unsigned kFlushMs = 10000;

// Xvfb on a display it picks itself (-displayfd), 1280x1024x24.
class Xvfb {
public:
    // "" when running, else why not.
    std::string start()
    {
        int fds[2];
        if (pipe(fds) != 0) return "no pipe for Xvfb's display number";
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            std::string const fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                   (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (poll(&p, 1, 20000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (pid_ < 0 || number.empty()) return "Xvfb started but did not name its display";
        display_ = ":" + number;
        return "";
    }
    ~Xvfb()
    {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

struct Note {
    int id;
    UINT code;
};
std::vector<Note>& notes()
{
    static std::vector<Note> list;
    return list;
}

// Colour bars that change with the desktop's depth (16-bit rounding shows).
void paintBars(HWND hwnd)
{
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    static const COLORREF bars[] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(17, 99, 201), RGB(250, 251, 3)};
    for (int i = 0; i < 5; ++i) {
        HBRUSH b = CreateSolidBrush(bars[i]);
        RECT r{i * 60, 100, i * 60 + 60, 240};
        FillRect(dc, &r, b);
        DeleteObject(b);
    }
    EndPaint(hwnd, &ps);
}

LRESULT CALLBACK hostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND) notes().push_back(Note{LOWORD(wParam), HIWORD(wParam)});
    if (message == WM_PAINT) {
        paintBars(hwnd);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

enum : int { kButtonId = 11, kEditId = 12 };

class Present : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!outside::onPath("Xvfb")) {
            skipReason() = "Xvfb is not installed (Debian package xvfb)";
            return;
        }
        XInitThreads(); // this test talks to X from its own thread too
        xvfb() = new Xvfb;
        startError() = xvfb()->start();
        if (!startError().empty()) return;
        setenv("DISPLAY", xvfb()->display().c_str(), 1);
        setenv("QVL_PRESENT", "x11", 1);
        x() = XOpenDisplay(xvfb()->display().c_str());
    }
    static void TearDownTestSuite()
    {
        qvl::ui::StopPresenter(); // before its display goes
        if (x()) XCloseDisplay(x());
        x() = nullptr;
        delete xvfb();
        xvfb() = nullptr;
    }

    void SetUp() override
    {
        if (!skipReason().empty()) GTEST_SKIP() << skipReason();
        ASSERT_EQ(startError(), "");
        ASSERT_NE(x(), nullptr) << "cannot open " << xvfb()->display();
        QvlClockUseManual(1000);
        static bool registered = [] {
            WNDCLASSA wc{};
            wc.lpfnWndProc = hostProc;
            wc.lpszClassName = "PresentTestHost";
            wc.hbrBackground = (HBRUSH)(INT_PTR)(COLOR_WINDOW + 1);
            return RegisterClassA(&wc) != 0;
        }();
        ASSERT_TRUE(registered);
    }
    void TearDown() override
    {
        if (host_) DestroyWindow(host_);
        uitest::pump();
        uitest::setDesktop("1280x1024x32");
        QvlClockUseReal();
    }

    // A captioned window with colour bars, a push button and an edit.
    void makeHost()
    {
        host_ = CreateWindowExA(0, "PresentTestHost", "presented", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                                100, 80, 320, 260, nullptr, nullptr, nullptr, nullptr);
        button_ = CreateWindowExA(0, WC_BUTTONA, "Live", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 10, 10, 100, 24, host_,
                                  (HMENU)(LONG_PTR)kButtonId, nullptr, nullptr);
        edit_ = CreateWindowExA(0, WC_EDITA, "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 50, 200, 24, host_,
                                (HMENU)(LONG_PTR)kEditId, nullptr, nullptr);
        uitest::pump();
        notes().clear();
        qvl::ui::PresenterState const s = qvl::ui::Presenter();
        ASSERT_TRUE(s.running) << s.error;
    }

    // The presenter has routed what X sent and pushed what changed; the UI
    // thread has handled it.
    static void settle()
    {
        XSync(x(), False);
        ASSERT_TRUE(qvl::ui::FlushPresenter(kFlushMs));
        uitest::pump();
        ASSERT_TRUE(qvl::ui::FlushPresenter(kFlushMs));
    }

    // The presenter's window as X shows it.
    static uitest::Picture xPicture()
    {
        Window const w = (Window)qvl::ui::Presenter().window;
        XWindowAttributes a{};
        XGetWindowAttributes(x(), w, &a);
        XImage* image = XGetImage(x(), w, 0, 0, (unsigned)a.width, (unsigned)a.height, AllPlanes, ZPixmap);
        uitest::Picture p;
        if (!image) return p;
        p.width = a.width;
        p.height = a.height;
        p.rgb.resize((size_t)p.width * (size_t)p.height * 3);
        auto channel = [](unsigned long v, unsigned long mask) {
            return (uint8_t)((v & mask) >> __builtin_ctzl(mask));
        };
        uint8_t* out = p.rgb.data();
        for (int y = 0; y < p.height; ++y)
            for (int xx = 0; xx < p.width; ++xx, out += 3) {
                unsigned long const v = XGetPixel(image, xx, y);
                out[0] = channel(v, image->red_mask);
                out[1] = channel(v, image->green_mask);
                out[2] = channel(v, image->blue_mask);
            }
        XDestroyImage(image);
        return p;
    }

    static void sendToPresenter(XEvent& e, long mask)
    {
        Window const w = (Window)qvl::ui::Presenter().window;
        ASSERT_NE(XSendEvent(x(), w, False, mask, &e), 0);
    }

    static void clickAt(POINT p)
    {
        for (int type : {ButtonPress, ButtonRelease}) {
            XEvent e{};
            e.xbutton.type = type;
            e.xbutton.display = x();
            e.xbutton.window = (Window)qvl::ui::Presenter().window;
            e.xbutton.root = DefaultRootWindow(x());
            e.xbutton.x = p.x;
            e.xbutton.y = p.y;
            e.xbutton.x_root = p.x;
            e.xbutton.y_root = p.y;
            e.xbutton.button = Button1;
            e.xbutton.same_screen = True;
            sendToPresenter(e, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask);
        }
    }

    // What a window manager sends when the person closes the X window.
    static void sendDeleteWindow()
    {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = (Window)qvl::ui::Presenter().window;
        e.xclient.message_type = XInternAtom(x(), "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = (long)XInternAtom(x(), "WM_DELETE_WINDOW", False);
        sendToPresenter(e, NoEventMask);
    }

    static void typeKey(KeySym sym)
    {
        for (int type : {KeyPress, KeyRelease}) {
            XEvent e{};
            e.xkey.type = type;
            e.xkey.display = x();
            e.xkey.window = (Window)qvl::ui::Presenter().window;
            e.xkey.root = DefaultRootWindow(x());
            e.xkey.keycode = XKeysymToKeycode(x(), sym);
            e.xkey.same_screen = True;
            sendToPresenter(e, type == KeyPress ? KeyPressMask : KeyReleaseMask);
        }
    }

    static POINT centre(HWND hwnd)
    {
        RECT r;
        GetWindowRect(hwnd, &r);
        return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }

    static std::string& skipReason()
    {
        static std::string s;
        return s;
    }
    static std::string& startError()
    {
        static std::string s;
        return s;
    }
    static Xvfb*& xvfb()
    {
        static Xvfb* v = nullptr;
        return v;
    }
    static Display*& x()
    {
        static Display* d = nullptr;
        return d;
    }

    HWND host_ = nullptr;
    HWND button_ = nullptr;
    HWND edit_ = nullptr;
};

TEST_F(Present, XWindowShowsTheScanoutExactlyOnEachDesktopAndAfterAnExpose)
{
    for (const char* depth : {"32", "16"}) {
        SCOPED_TRACE(depth);
        ASSERT_TRUE(uitest::setDesktop(std::string("1280x1024x") + depth));
        makeHost();
        ASSERT_NO_FATAL_FAILURE(settle());
        uitest::Picture const shown = xPicture();
        EXPECT_TRUE(shown == uitest::capture()) << "the X window differs from the scan-out";
        std::filesystem::create_directories(uitest::pictureOutputFolder());
        qvl::gdi::WritePng(shown, uitest::pictureOutputFolder() + "/present_x11_" + depth + ".png");

        // X forgets the window's contents; the Expose brings all of it back.
        XClearArea(x(), (Window)qvl::ui::Presenter().window, 0, 0, 0, 0, True);
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_TRUE(xPicture() == uitest::capture()) << "an Expose left the X window incomplete";
        DestroyWindow(host_);
        host_ = nullptr;
        uitest::pump();
    }
}

TEST_F(Present, ClickThroughXReachesTheButton)
{
    makeHost();
    clickAt(centre(button_));
    ASSERT_NO_FATAL_FAILURE(settle());
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0].id, kButtonId);
    EXPECT_EQ(notes()[0].code, (UINT)BN_CLICKED);
    EXPECT_TRUE(xPicture() == uitest::capture());
}

// A window that moves its vertical frame bar as the bar reports.
LRESULT CALLBACK ScrollingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_VSCROLL) {
        int const pos = GetScrollPos(hwnd, SB_VERT);
        int const code = LOWORD(wParam);
        if (code == SB_LINEDOWN) SetScrollPos(hwnd, SB_VERT, pos + 1, TRUE);
        if (code == SB_LINEUP) SetScrollPos(hwnd, SB_VERT, pos - 1, TRUE);
        if (code == SB_THUMBPOSITION) SetScrollPos(hwnd, SB_VERT, HIWORD(wParam), TRUE);
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// The frame scroll bars are drawn on X as in the scan-out, and a click on an
// arrow through X scrolls.
TEST_F(Present, FrameScrollBarsWorkThroughX)
{
    makeHost();
    WNDCLASSA wc{};
    wc.lpfnWndProc = ScrollingProc;
    wc.lpszClassName = "PresentTestScrolling";
    RegisterClassA(&wc);
    HWND w = CreateWindowExA(0, "PresentTestScrolling", "scrolling",
                             WS_OVERLAPPED | WS_CAPTION | WS_VSCROLL | WS_HSCROLL | WS_VISIBLE, 480, 80, 200, 160,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 100, 20, 0, 0};
    SetScrollInfo(w, SB_VERT, &info, TRUE);
    SetScrollInfo(w, SB_HORZ, &info, TRUE);
    SetActiveWindow(w);
    uitest::pump();
    RECT client;
    GetClientRect(w, &client);
    POINT arrow{client.right + 8, client.bottom - 8}; // the vertical bar's down arrow
    ClientToScreen(w, &arrow);
    for (int i = 0; i < 3; ++i) {
        clickAt(arrow);
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    EXPECT_EQ(GetScrollPos(w, SB_VERT), 3);
    EXPECT_TRUE(xPicture() == uitest::capture()) << "the bars on X differ from the scan-out";
    DestroyWindow(w);
    uitest::pump();
}

TEST_F(Present, KeysThroughXTypeIntoTheFocusedEdit)
{
    makeHost();
    clickAt(centre(edit_));
    ASSERT_NO_FATAL_FAILURE(settle()); // a person types once the click took the focus
    for (KeySym k : {XK_8, XK_4, XK_BackSpace, XK_x, XK_Home, XK_3}) {
        typeKey(k);
        ASSERT_NO_FATAL_FAILURE(settle()); // at a person's pace: each key handled before the next
    }
    EXPECT_EQ(uitest::text(edit_), "38x");
    EXPECT_TRUE(xPicture() == uitest::capture()) << "the typed text is not shown";
}

// Closing the X window closes the program: its main window (the first of
// its unowned windows) is closed as its close box would close it, whichever
// window is active; windows made later are left to the program.
TEST_F(Present, ClosingTheXWindowClosesTheMainWindowNotTheActiveOne)
{
    makeHost();
    HWND const owned = CreateWindowExA(0, "PresentTestHost", "owned", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                                       500, 100, 200, 120, host_, nullptr, nullptr, nullptr);
    HWND const later = CreateWindowExA(0, "PresentTestHost", "later", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 300, 200,
                                       120, nullptr, nullptr, nullptr, nullptr);
    for (HWND active : {owned, later}) {
        SCOPED_TRACE(active == owned ? "an owned window active" : "a later window active");
        SetActiveWindow(active);
        uitest::pump();
        ASSERT_EQ(GetActiveWindow(), active);
        EXPECT_EQ(QvlUiMainWindow(), host_);
    }
    ShowWindow(host_, SW_MINIMIZE);
    EXPECT_EQ(QvlUiMainWindow(), host_) << "minimised, still the program's main window";
    ShowWindow(host_, SW_RESTORE);
    sendDeleteWindow();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(IsWindow(host_));
    EXPECT_FALSE(IsWindow(owned)) << "owned windows go with their owner";
    EXPECT_TRUE(IsWindow(later));
    host_ = nullptr;
    // The next close finds the next main window.
    sendDeleteWindow();
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_FALSE(IsWindow(later));
}

// The panel on the presented screen, driven only through X: the Configure
// button opens the camera, Live starts it, frames paint and the title shows
// the rate, Freeze stops it.
enum : int { kConfigureId = 17023, kLiveId = 17001, kFreezeId = 17002 };

HWND below(HWND parent, int id)
{
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == id) return c;
        if (HWND deeper = below(c, id)) return deeper;
    }
    return nullptr;
}

// The machine's first board, its camera sending frames only when the test
// pushes them; the board libraries found in the build tree.
void manualCamera(std::shared_ptr<qvl::sim::BoardDma>* dma)
{
    setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
    std::string error;
    if (qvl::sim::Current() == nullptr) {
        ASSERT_TRUE(qvl::sim::BootFromEnvironment(&error)) << error;
    }
    std::shared_ptr<qvl::sim::Machine> machine = qvl::sim::Current();
    ASSERT_NE(machine, nullptr);
    auto board = qvl::sim::BoardDma::Of(*machine->Boards().at(0));
    ASSERT_NE(board, nullptr);
    ASSERT_TRUE(board->Configure(0, qvl::sim::CameraConfig{}));
    *dma = board;
}

TEST_F(Present, PanelOpensAndGoesLiveThroughX)
{
    std::shared_ptr<qvl::sim::BoardDma> dma;
    ASSERT_NO_FATAL_FAILURE(manualCamera(&dma));
    {
        // The panel's settling sleeps and the board's waits pass on a running clock.
        qvltest::ClockTicker ticker(QvlClockNowMs(), qvltest::ClockTicker::Then::StandingClock);
        CQvw panel(nullptr, QVW_PAGES_DEFAULT, nullptr);
        ASSERT_EQ(panel.Exec(QVW_EXEC_MODELESS), QVL_OK);
        HWND sheet = nullptr;
        panel.ParameterGet(QVW_PARAM_WINDOW, &sheet);
        ASSERT_NE(sheet, nullptr);
        ASSERT_NO_FATAL_FAILURE(settle());
        ASSERT_TRUE(qvl::ui::Presenter().running) << qvl::ui::Presenter().error;

        clickAt(centre(below(sheet, kConfigureId)));
        ASSERT_NO_FATAL_FAILURE(settle());
        u32 camera = 0;
        panel.ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
        ASSERT_NE(camera, 0u);
        EXPECT_EQ(uitest::text(sheet), "Quorvel Board 1, Channel A");

        clickAt(centre(below(sheet, kLiveId)));
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_TRUE(IsWindowEnabled(below(sheet, kFreezeId)));
        EXPECT_FALSE(IsWindowEnabled(below(sheet, kLiveId)));
        // Frames until the rate is measured (ten painted); each is handled
        // as it comes, the board's event thread being a thread of its own.
        for (int i = 0; i < 500 && uitest::text(sheet).find(" fps") == std::string::npos; ++i) {
            dma->PushFrame(0);
            usleep(2000);
            ASSERT_NO_FATAL_FAILURE(settle());
        }
        EXPECT_NE(uitest::text(sheet).find(" fps"), std::string::npos) << uitest::text(sheet);
        // The panel alone is the program: its display's own window, made
        // later, is not the main window that closing the X window closes.
        int displayWindows = 0;
        for (HWND top : uitest::topLevelWindows()) displayWindows += uitest::text(top) == "Quorvel Display Window";
        EXPECT_EQ(displayWindows, 1);
        EXPECT_EQ(QvlUiMainWindow(), sheet);
        ASSERT_NO_FATAL_FAILURE(settle());
        uitest::Picture const shown = xPicture();
        EXPECT_TRUE(shown == uitest::capture()) << "the X window differs from the scan-out";
        std::filesystem::create_directories(uitest::pictureOutputFolder());
        qvl::gdi::WritePng(shown, uitest::pictureOutputFolder() + "/present_panel_live.png");

        clickAt(centre(below(sheet, kFreezeId)));
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_TRUE(IsWindowEnabled(below(sheet, kLiveId)));
    }
    uitest::pump();
    unsetenv("QVL_LIBRARY_PATH");
}

enum : int { kRoiYLengthId = 17083, kApplyId = 12321 };

// Live at 640 x 480, then Freeze, a Y length of 240 applied, Live again: the
// view shows the new frames above and its background below them, nothing
// of the taller frames painted before.
void shrinkWhileLive(HWND sheet, HWND view, qvl::sim::BoardDma* dma)
{
    COLORREF const face = GetSysColor(COLOR_BTNFACE);
    qvl::gdi::Rgb const background{GetRValue(face), GetGValue(face), GetBValue(face)};
    auto staleBelow = [&](int top) {
        uitest::Picture const p = uitest::capture(view, uitest::Capture::Alone);
        int n = 0;
        for (int y = top; y < p.height; ++y)
            for (int x = 0; x < std::min(p.width, 640); ++x) n += p.At(x, y) != background;
        return n;
    };
    // Frames until what is awaited shows; each is handled as it comes, the
    // board's event thread being a thread of its own.
    auto framesUntil = [&](auto shown) {
        for (int i = 0; i < 500 && !shown(); ++i) {
            dma->PushFrame(0);
            usleep(2000);
            uitest::pump();
        }
        return shown();
    };
    EXPECT_TRUE(framesUntil([&] { return staleBelow(240) > 0; })) << "the 480-line frames fill the view";
    uitest::click(below(sheet, kFreezeId));
    ASSERT_TRUE(uitest::selectTab(sheet, "ROI"));
    uitest::type(below(sheet, kRoiYLengthId), "\b\b\b\b240");
    ASSERT_EQ(uitest::text(below(sheet, kRoiYLengthId)), "240");
    uitest::click(below(sheet, kApplyId));
    uitest::click(below(sheet, kLiveId));
    uitest::pump();
    ASSERT_TRUE(IsWindowEnabled(below(sheet, kFreezeId))) << "not live";
    EXPECT_TRUE(framesUntil([&] { return staleBelow(240) == 0; })) << "pixels of the old frames below the new ones";
}

// The host program on the presented screen, live (its image shrunk on the
// way), closed from X while the panel is the active window: the frame goes,
// the panel with it (acquisition stopped, its display let go), the pump ends
// with status 0 and nothing of the program's windows and DirectDraw objects
// is left.
TEST_F(Present, TheHostShrinksItsImageLiveAndEndsCleanlyWhenTheXWindowCloses)
{
    std::shared_ptr<qvl::sim::BoardDma> dma;
    ASSERT_NO_FATAL_FAILURE(manualCamera(&dma));
    long const windowsBefore = uitest::userCounts().windows;
    size_t const directDrawBefore = uitest::liveDirectDrawObjects();
    {
        qvltest::ClockTicker ticker(QvlClockNowMs(), qvltest::ClockTicker::Then::StandingClock);
        CPanelHostApp app(PanelHostOptions{});
        ASSERT_TRUE(app.InitInstance());
        HWND const frame = app.m_frame->m_hWnd;
        HWND sheet = nullptr;
        app.m_panel->ParameterGet(QVW_PARAM_WINDOW, &sheet);
        ASSERT_NE(sheet, nullptr);
        ASSERT_NO_FATAL_FAILURE(settle());
        clickAt(centre(below(sheet, kConfigureId)));
        ASSERT_NO_FATAL_FAILURE(settle());
        clickAt(centre(below(sheet, kLiveId)));
        ASSERT_NO_FATAL_FAILURE(settle());
        ASSERT_TRUE(IsWindowEnabled(below(sheet, kFreezeId))) << "not live";
        for (int i = 0; i < 5; ++i) {
            dma->PushFrame(0);
            ASSERT_NO_FATAL_FAILURE(settle());
        }
        EXPECT_TRUE(dma->Running(0));
        ASSERT_NO_FATAL_FAILURE(shrinkWhileLive(sheet, app.m_frame->m_view.m_hWnd, dma.get()));
        EXPECT_EQ(GetActiveWindow(), sheet) << "the clicks made the panel active";

        sendDeleteWindow();
        XSync(x(), False);
        ASSERT_TRUE(qvl::ui::FlushPresenter(kFlushMs));
        EXPECT_EQ(app.Run(), 0);
        EXPECT_FALSE(IsWindow(frame));
        EXPECT_FALSE(IsWindow(sheet));
        EXPECT_FALSE(dma->Running(0)) << "acquisition goes on";
        EXPECT_EQ(app.m_panel, nullptr);
    }
    uitest::pump();
    EXPECT_EQ(uitest::userCounts().windows, windowsBefore);
    EXPECT_EQ(uitest::liveDirectDrawObjects(), directDrawBefore);
    unsetenv("QVL_LIBRARY_PATH");
}

} // namespace
