// The input router: clicks to the right window in client coordinates,
// capture, disabled windows, activation and focus, keys to the focus
// window with their characters, Tab navigation in dialogs, the close box
// and the caption, palette messages on activation, the cursor record.
#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <string>
#include <vector>

#include "gdi/user/user_testapi.h"
#include "uitest.h"
#include "uitest_windows.h"
#include "user_test_support.h"
#include "winui.h"

namespace {

// One message as inputProc saw it, kept so tests can check the target window and the parameters.
struct Event {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

std::vector<Event>& events()
{
    // A single function-local log shared by every test. SetUp and the tests clear it before each
    // check.
    static std::vector<Event> list;
    return list;
}

// Only the listed messages are logged, so counts in the tests ignore non-client and other traffic.
bool recorded(UINT message)
{
    switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
    case WM_ACTIVATE:
    case WM_QUERYNEWPALETTE:
    case WM_SYSCOMMAND:
    case WM_VSCROLL:
    case WM_COMMAND:
    case WM_CLOSE:
    case WM_DESTROY:
        return true;
    default:
        return false;
    }
}

// A negative value means Shift was down, because GetKeyState sets the SHORT's high bit for a
// pressed key.
SHORT g_shiftAtKey = 0;

LRESULT CALLBACK inputProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (recorded(message)) events().push_back(Event{hwnd, message, wParam, lParam});
    if (message == WM_KEYDOWN) g_shiftAtKey = GetKeyState(VK_SHIFT);
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

const char* inputClass()
{
    // The static initializer runs once, so the class is registered a single time and later calls
    // just return the name.
    static const char* name = [] {
        usertest::registerClass("UserInputTest", inputProc);
        return "UserInputTest";
    }();
    return name;
}

// Each test starts with top_ holding tab-stop children a_ (id 1) and b_ (id 2), side by side in
// its client area.
class UserInput : public usertest::ManualClock {
protected:
    void SetUp() override
    {
        ManualClock::SetUp();
        top_ = make("input", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200, nullptr, 0);
        a_ = make("a", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 10, 10, 60, 30, top_, 1);
        b_ = make("b", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 100, 10, 60, 30, top_, 2);
        // Pumps the creation and show traffic, then clears the log, so each test sees only its own
        // input.
        uitest::pump();
        events().clear();
    }
    void TearDown() override
    {
        // Releases the capture before destroying windows, so no capture carries into the next
        // test.
        ReleaseCapture();
        for (HWND h : uitest::topLevelWindows())
            if (GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) DestroyWindow(h);
        uitest::pump();
        ManualClock::TearDown();
    }
    HWND make(const char* text, DWORD style, int x, int y, int cx, int cy, HWND parent, int id)
    {
        // For a child window the HMENU argument carries the control id, hence the cast through
        // LONG_PTR.
        return CreateWindowExA(0, inputClass(), text, style, x, y, cx, cy, parent, (HMENU)(LONG_PTR)id, nullptr,
                               nullptr);
    }
    static POINT screenOf(HWND hwnd, int x, int y)
    {
        POINT p{x, y};
        ClientToScreen(hwnd, &p);
        return p;
    }
    // The recorded events of one kind, in order.
    static std::vector<Event> of(UINT message)
    {
        std::vector<Event> out;
        for (const Event& e : events())
            if (e.message == message) out.push_back(e);
        return out;
    }
    HWND top_ = nullptr;
    HWND a_ = nullptr;
    HWND b_ = nullptr;
};

TEST_F(UserInput, ClicksReachTheDeepestWindowInClientCoordinates)
{
    struct Case {
        const char* name;
        HWND* window;
        POINT client;
    } const cases[] = {{"child a", &a_, {5, 7}}, {"child b", &b_, {59, 29}}, {"parent between", &top_, {80, 20}}};
    for (const Case& c : cases) {
        events().clear();
        // Clicks are given in screen coordinates, converted from the target's client coordinates.
        uitest::clickAt(screenOf(*c.window, c.client.x, c.client.y));
        auto const downs = of(WM_LBUTTONDOWN);
        auto const ups = of(WM_LBUTTONUP);
        ASSERT_EQ(downs.size(), 1u) << c.name;
        ASSERT_EQ(ups.size(), 1u) << c.name;
        EXPECT_EQ(downs[0].hwnd, *c.window) << c.name;
        EXPECT_EQ(GET_X_LPARAM(downs[0].lParam), c.client.x) << c.name;
        EXPECT_EQ(GET_Y_LPARAM(downs[0].lParam), c.client.y) << c.name;
        EXPECT_EQ(ups[0].hwnd, *c.window) << c.name;
    }
}

TEST_F(UserInput, DisabledWindowsAndWindowsOfADisabledOwnerSwallowClicks)
{
    EnableWindow(a_, FALSE);
    uitest::clickAt(screenOf(a_, 5, 5));
    EXPECT_TRUE(of(WM_LBUTTONDOWN).empty());
    EnableWindow(a_, TRUE);
    EnableWindow(top_, FALSE); // a modal window is up: its children are out of reach too
    uitest::clickAt(screenOf(b_, 5, 5));
    // (80, 80) lies below both children, which end at y 40, so the click lands on the disabled
    // parent itself.
    uitest::clickAt(screenOf(top_, 80, 80));
    EXPECT_TRUE(of(WM_LBUTTONDOWN).empty());
    EnableWindow(top_, TRUE);
    uitest::clickAt(screenOf(a_, 5, 5));
    EXPECT_EQ(of(WM_LBUTTONDOWN).size(), 1u);
}

TEST_F(UserInput, CaptureTakesEveryMouseMessageInItsOwnCoordinates)
{
    SetCapture(a_);
    EXPECT_EQ(GetCapture(), a_);
    uitest::clickAt(screenOf(b_, 5, 5));
    auto const downs = of(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].hwnd, a_);
    // Under capture, lParam is in a_'s client coordinates. b_ sits 90 pixels right of a_, so b_'s
    // (5, 5) arrives as (95, 5).
    POINT expected = screenOf(b_, 5, 5);
    ScreenToClient(a_, &expected);
    EXPECT_EQ(GET_X_LPARAM(downs[0].lParam), expected.x);
    ReleaseCapture();
    EXPECT_EQ(GetCapture(), nullptr);
    DestroyWindow(b_);
    SetCapture(a_);
    DestroyWindow(a_);
    // Destroying the capture window clears the capture.
    EXPECT_EQ(GetCapture(), nullptr); // a dead capture window holds nothing
}

// Clicks come faster than a busy thread handles them: each goes where the
// capture and the windows send it when the thread reads it, not when it came.
TEST_F(UserInput, AClickWaitingInTheQueueGoesWhereTheClicksBeforeItLeaveTheCapture)
{
    // A second click on a scroll arrow made while the first is still being
    // handled (its gesture holding the capture) scrolls a line too.
    HWND bars = make("bars", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_VISIBLE, 420, 100, 180, 150, nullptr, 0);
    // A range of 0 to 100 with a page of 10 leaves room to scroll, so the arrows scroll by a line.
    SCROLLINFO const info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE, 0, 100, 10, 0, 0};
    SetScrollInfo(bars, SB_VERT, &info, TRUE);
    uitest::pump();
    RECT bar, thumb;
    ASSERT_TRUE(QvlUiScrollBarParts(bars, SB_VERT, INT_MIN, &bar, &thumb, nullptr));
    // A point near the bottom end of the bar, which the expected SB_LINEDOWN places on its down
    // arrow.
    POINT const arrow{(bar.left + bar.right) / 2, bar.bottom - 8};
    events().clear();
    uitest::mouseDown(arrow);
    uitest::pump();
    ASSERT_EQ(GetCapture(), bars); // the first click's gesture
    // The first click's release and the whole second click queue up while the first gesture holds
    // the capture, then one pump handles them all.
    uitest::mouseUp(arrow);
    uitest::mouseDown(arrow);
    uitest::mouseUp(arrow);
    uitest::pump();
    std::vector<WPARAM> codes;
    for (const Event& e : of(WM_VSCROLL)) codes.push_back(LOWORD(e.wParam));
    // Each click scrolls one line and ends its own gesture.
    EXPECT_EQ(codes, (std::vector<WPARAM>{SB_LINEDOWN, SB_ENDSCROLL, SB_LINEDOWN, SB_ENDSCROLL}));
    EXPECT_TRUE(of(WM_LBUTTONDOWN).empty()) << "a click on the bar reached the client area";
    EXPECT_EQ(GetCapture(), nullptr);

    // A click that came under a capture released before it is read reaches
    // the window under it.
    events().clear();
    SetCapture(a_);
    uitest::mouseDown(screenOf(b_, 5, 5));
    uitest::mouseUp(screenOf(b_, 5, 5));
    // The capture is released before the queued click is read, so the click goes to b_ in b_'s own
    // coordinates.
    ReleaseCapture();
    uitest::pump();
    auto const downs = of(WM_LBUTTONDOWN);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].hwnd, b_);
    EXPECT_EQ(downs[0].lParam, MAKELPARAM(5, 5));
}

TEST_F(UserInput, MovesWaitingForTheSameWindowAreCoalesced)
{
    uitest::mouseMove(screenOf(a_, 1, 1));
    uitest::mouseMove(screenOf(a_, 2, 2));
    // The three moves to a_ wait together and merge into the last one, (3, 4). The move to b_
    // stays separate.
    uitest::mouseMove(screenOf(a_, 3, 4));
    uitest::mouseMove(screenOf(b_, 1, 1));
    uitest::pump();
    auto const moves = of(WM_MOUSEMOVE);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0].hwnd, a_);
    EXPECT_EQ(moves[0].lParam, MAKELPARAM(3, 4));
    EXPECT_EQ(moves[1].hwnd, b_);
}

TEST_F(UserInput, FocusMovesWithKillThenSetAndActivationGivesItBack)
{
    SetFocus(a_);
    events().clear();
    // SetFocus returns the window that held the focus before.
    EXPECT_EQ(SetFocus(b_), a_);
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0].message, (UINT)WM_KILLFOCUS);
    EXPECT_EQ(events()[0].hwnd, a_);
    // WM_KILLFOCUS names the window gaining focus, and WM_SETFOCUS names the one losing it.
    EXPECT_EQ((HWND)events()[0].wParam, b_);
    EXPECT_EQ(events()[1].message, (UINT)WM_SETFOCUS);
    EXPECT_EQ((HWND)events()[1].wParam, a_);
    EXPECT_EQ(GetFocus(), b_);

    HWND other = make("other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 100, 200, 150, nullptr, 0);
    uitest::pump();
    events().clear();
    // The click activates other, so top_ gets WA_INACTIVE before other gets WA_CLICKACTIVE.
    uitest::clickAt(screenOf(other, 20, 20));
    EXPECT_EQ(GetActiveWindow(), other);
    EXPECT_EQ(GetFocus(), other);
    auto const activations = of(WM_ACTIVATE);
    ASSERT_EQ(activations.size(), 2u);
    EXPECT_EQ(activations[0].hwnd, top_);
    EXPECT_EQ(LOWORD(activations[0].wParam), WA_INACTIVE);
    EXPECT_EQ(activations[1].hwnd, other);
    EXPECT_EQ(LOWORD(activations[1].wParam), WA_CLICKACTIVE);
    EXPECT_EQ(uitest::topLevelWindows().front(), other);

    // (200, 150) is clear of both children, which end at x 160 and y 40.
    uitest::clickAt(screenOf(top_, 200, 150)); // the parent's own client area
    EXPECT_EQ(GetActiveWindow(), top_);
    EXPECT_EQ(GetFocus(), b_); // its last focused child
}

// Keys that arrive faster than they are handled: each key's character comes
// right after its key-down, before the keys queued behind it (a character is
// a posted message, taken ahead of waiting input).
TEST_F(UserInput, CharactersOfQueuedKeysComeInTheirKeysOrder)
{
    // The click activates top_ so keys have a destination, then the focus moves to b_.
    uitest::click(a_);
    SetFocus(b_);
    events().clear();
    for (char c : std::string("xyz")) {
        // The virtual key is the uppercase letter and the character the lowercase one; e.g. 'y' is
        // sent as key 'Y' with character 'y'. All six events queue before any pump.
        QvlUiKey(UINT(c - 'a' + 'A'), TRUE, UINT(c));
        QvlUiKey(UINT(c - 'a' + 'A'), FALSE, UINT(c));
    }
    uitest::pump();
    std::string order;
    for (const Event& e : events())
        if (e.message == WM_KEYDOWN)
            order += 'D';
        else if (e.message == WM_CHAR)
            order += char(e.wParam);
    EXPECT_EQ(order, "DxDyDz");
}

TEST_F(UserInput, KeysGoToTheFocusWindowWithTheirCharacters)
{
    uitest::click(a_);
    SetFocus(b_);
    events().clear();
    // Seven keys, each with one down and one up. The newline arrives as '\r'.
    uitest::typeKeys("aZ1.\n\t\b");
    std::string typed;
    for (const Event& e : of(WM_CHAR)) {
        EXPECT_EQ(e.hwnd, b_);
        typed += (char)e.wParam;
    }
    EXPECT_EQ(typed, "aZ1.\r\t\b");
    EXPECT_EQ(of(WM_KEYDOWN).size(), 7u);
    EXPECT_EQ(of(WM_KEYUP).size(), 7u);
    // Arrows and Delete type nothing.
    events().clear();
    uitest::key(VK_LEFT);
    uitest::key(VK_DELETE);
    EXPECT_TRUE(of(WM_CHAR).empty());
    EXPECT_EQ(of(WM_KEYDOWN).size(), 2u);
    // Shift is down while a shifted key is handled, up afterwards.
    uitest::key('A', uitest::kShift, 'A');
    // The handler saw Shift pressed, while the state read after the key shows it released.
    EXPECT_LT(g_shiftAtKey, 0);
    EXPECT_GE(GetKeyState(VK_SHIFT), 0);
}

TEST_F(UserInput, KeysWithoutAnActiveWindowGoNowhere)
{
    uitest::click(a_);
    // With top_ gone the thread has no active window, so the key has no destination.
    DestroyWindow(top_);
    uitest::pump();
    events().clear();
    uitest::key('A', uitest::kNone, 'a');
    EXPECT_TRUE(events().empty());
}

// A dialog's Tab order is the creation order over visible, enabled
// WS_TABSTOP controls, wrapping; Shift-Tab goes back.
TEST_F(UserInput, TabMovesTheFocusInCreationOrderThroughTheDialogKeys)
{
    HWND dialog = CreateWindowExA(0, WC_DIALOGA, "dialog", WS_POPUP | WS_CAPTION | WS_VISIBLE, 50, 50, 300, 200,
                                  nullptr, nullptr, nullptr, nullptr);
    // Makes buttons 25 pixels apart by id, so id 1 sits at y 35, in creation order.
    auto edit = [&](int id, DWORD extra) {
        return CreateWindowExA(0, WC_BUTTONA, "x", WS_CHILD | WS_VISIBLE | extra, 10, 10 + 25 * id, 80, 20, dialog,
                               (HMENU)(LONG_PTR)id, nullptr, nullptr);
    };
    HWND first = edit(1, WS_TABSTOP);
    HWND skipped = edit(2, 0);
    HWND hidden = edit(3, WS_TABSTOP);
    ShowWindow(hidden, SW_HIDE);
    HWND disabled = edit(4, WS_TABSTOP | WS_DISABLED);
    // Only first and last qualify for Tab: skipped lacks WS_TABSTOP, hidden is hidden and disabled
    // is disabled.
    HWND last = edit(5, WS_TABSTOP);
    (void)skipped;
    (void)disabled;
    uitest::click(first);
    ASSERT_EQ(GetFocus(), first);
    auto pressTab = [&](unsigned modifiers) {
        bool const shift = (modifiers & uitest::kShift) != 0;
        // Shift is held around the Tab, so the key state reads it as down while IsDialogMessageA
        // handles the key.
        if (shift) QvlUiKey(VK_SHIFT, TRUE, 0);
        QvlUiKey(VK_TAB, TRUE, '\t');
        QvlUiKey(VK_TAB, FALSE, '\t');
        MSG m;
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
            // IsDialogMessageA consumes the dialog keys. Anything it leaves is translated and
            // dispatched as usual.
            if (!IsDialogMessageA(dialog, &m)) {
                TranslateMessage(&m);
                DispatchMessageA(&m);
            }
        }
        if (shift) QvlUiKey(VK_SHIFT, FALSE, 0);
    };
    pressTab(uitest::kNone);
    EXPECT_EQ(GetFocus(), last);
    pressTab(uitest::kNone);
    EXPECT_EQ(GetFocus(), first); // wraps
    pressTab(uitest::kShift);
    EXPECT_EQ(GetFocus(), last);
    DestroyWindow(dialog);
}

TEST_F(UserInput, TheCloseBoxClosesAndTheCaptionDrags)
{
    RECT before;
    GetWindowRect(top_, &before);
    // 40 by 10 pixels in from the window's corner lies on the caption. A drag by (30, 20) moves
    // the window by the same amount.
    POINT const grab{before.left + 40, before.top + 10};
    uitest::drag(grab, POINT{grab.x + 30, grab.y + 20});
    RECT after;
    GetWindowRect(top_, &after);
    EXPECT_EQ(after.left, before.left + 30);
    EXPECT_EQ(after.top, before.top + 20);
    EXPECT_EQ(GetCapture(), nullptr);

    events().clear();
    uitest::closeWindow(top_);
    auto const commands = of(WM_SYSCOMMAND);
    ASSERT_EQ(commands.size(), 1u);
    // The low four bits of a system command's wParam are masked off before comparing with
    // SC_CLOSE.
    EXPECT_EQ(commands[0].wParam & 0xFFF0, (WPARAM)SC_CLOSE);
    EXPECT_FALSE(IsWindow(top_));
}

// Pixels of a colour inside a screen rectangle.
int pixelsOf(const uitest::Picture& screen, RECT r, COLORREF colour)
{
    int n = 0;
    // Counts exact colour matches over a half-open rectangle, so the right column and bottom row
    // are excluded.
    for (LONG y = r.top; y < r.bottom; ++y)
        for (LONG x = r.left; x < r.right; ++x)
            n += screen.At(x, y) == qvl::gdi::Rgb{GetRValue(colour), GetGValue(colour), GetBValue(colour)};
    return n;
}

TEST_F(UserInput, FramesWithASystemMenuShowACloseBoxThatClosesThem)
{
    struct Case {
        const char* name;
        DWORD style;
        bool closeBox;
    };
    Case const cases[] = {
        {"overlapped window", WS_OVERLAPPEDWINDOW, true},
        {"overlapped window with scroll bars", WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL, true},
        {"caption, border and system menu", WS_CAPTION | WS_SYSMENU, true},
        {"dialog frame and system menu", WS_POPUP | WS_CAPTION | WS_DLGFRAME | WS_SYSMENU, true},
        {"caption without a system menu", WS_CAPTION | WS_THICKFRAME, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HWND const w = make("boxed", c.style | WS_VISIBLE, 400, 300, 240, 160, nullptr, 0);
        uitest::pump();
        RECT r;
        GetWindowRect(w, &r);
        // WS_OVERLAPPEDWINDOW includes WS_THICKFRAME, giving 4. WS_CAPTION includes WS_DLGFRAME,
        // so every caption without a thick frame gives 3.
        LONG const frame = c.style & WS_THICKFRAME ? 4 : c.style & WS_DLGFRAME ? 3 : 1;
        // Inside the button's edges (16 x 14 pixels at the caption's right end).
        RECT const box{r.right - frame - 16, r.top + frame + 4, r.right - frame - 4, r.top + frame + 14};
        uitest::Picture const screen = uitest::captureScreen();
        int const cross = pixelsOf(screen, box, GetSysColor(COLOR_BTNTEXT));
        int const face = pixelsOf(screen, box, GetSysColor(COLOR_BTNFACE));
        if (c.closeBox) {
            EXPECT_EQ(cross, 26) << "the cross: two strokes of seven rows, two pixels wide, crossing";
            EXPECT_GT(face, 80) << "the button's face";
        } else {
            EXPECT_EQ(cross, 0);
            EXPECT_EQ(face, 0) << "the caption runs to the frame";
        }

        events().clear();
        uitest::closeWindow(w);
        std::vector<UINT> seen;
        for (const Event& e : events())
            if (e.hwnd == w && (e.message == WM_SYSCOMMAND || e.message == WM_CLOSE || e.message == WM_DESTROY))
                seen.push_back(e.message);
        if (c.closeBox) {
            EXPECT_EQ(seen, (std::vector<UINT>{WM_SYSCOMMAND, WM_CLOSE, WM_DESTROY}));
            EXPECT_EQ(of(WM_SYSCOMMAND).at(0).wParam & 0xFFF0, (WPARAM)SC_CLOSE);
            EXPECT_FALSE(IsWindow(w));
        } else {
            EXPECT_TRUE(seen.empty()) << "a click there is on the caption";
            EXPECT_TRUE(IsWindow(w));
            DestroyWindow(w);
        }
        uitest::pump();
    }
}

TEST_F(UserInput, ActivationOnAPaletteDesktopAsksForTheWindowsPalette)
{
    HWND other = make("other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 500, 100, 200, 150, nullptr, 0);
    uitest::pump();
    // A mode ending in 'p' is the palette desktop, the only one expected to produce
    // WM_QUERYNEWPALETTE.
    for (const char* mode : {"1280x1024x32", "1280x1024x8p"}) {
        ASSERT_TRUE(uitest::setDesktop(mode));
        uitest::pump();
        events().clear();
        // The click alternates between the two windows, so each round changes the activation.
        uitest::click(GetActiveWindow() == other ? top_ : other);
        EXPECT_EQ(of(WM_QUERYNEWPALETTE).size(), std::string(mode).back() == 'p' ? 1u : 0u) << mode;
    }
    // Restores the 32-bit desktop for the following tests.
    ASSERT_TRUE(uitest::setDesktop("1280x1024x32"));
}

TEST_F(UserInput, CursorChangesAreRecorded)
{
    uitest::resetCursorHistory();
    HCURSOR const arrow = LoadCursorA(nullptr, IDC_ARROW);
    HCURSOR const wait = LoadCursorA(nullptr, IDC_WAIT);
    ASSERT_NE(arrow, nullptr);
    ASSERT_NE(wait, arrow);
    // An unknown cursor name yields null.
    EXPECT_EQ(LoadCursorA(nullptr, "no such cursor"), nullptr);
    SetCursor(arrow);
    HCURSOR const before = SetCursor(wait);
    SetCursor(wait); // no change, no record
    EXPECT_EQ(SetCursor(before), wait);
    // before is arrow, so restoring it records arrow. The history holds only wait and arrow, so
    // the first SetCursor(arrow) left no record.
    EXPECT_EQ(uitest::cursorHistory(), (std::vector<HCURSOR>{wait, arrow}));
    // LoadIconA returns a handle even for an arbitrary name, unlike LoadCursorA.
    EXPECT_NE(LoadIconA(nullptr, "anything"), nullptr);
}

} // namespace
