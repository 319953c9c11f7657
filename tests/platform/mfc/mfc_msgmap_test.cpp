// Message maps through base classes, the handle map and its wrappers,
// run-time classes, the application pump's PreTranslateMessage walk, CString
// and the wait cursor.
#include "case_names.h"
#include <gtest/gtest.h>

#include "mfcsub.h"
#include "uitest_windows.h"

#include <string>
#include <vector>

namespace {

// kUnmapped appears in no message map, so only the default procedure sees it.
constexpr UINT kPing = WM_USER + 1;
constexpr UINT kOnlyBase = WM_USER + 2;
constexpr UINT kUnmapped = WM_USER + 3;

// log records which handler ran, so tests can tell a base answer from a derived one.
class BaseWnd : public CWnd {
public:
    std::vector<std::string> log;

protected:
    afx_msg LRESULT OnPing(WPARAM wp, LPARAM)
    {
        log.push_back("base ping");
        // With the row's wParam 4 this would return 5. The derived entry has to shadow it for the
        // expected 42.
        return (LRESULT)wp + 1;
    }
    afx_msg LRESULT OnOnlyBase(WPARAM, LPARAM)
    {
        log.push_back("base only");
        return 7;
    }
    afx_msg void OnFirst() { log.push_back("base 100"); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(BaseWnd, CWnd)
ON_MESSAGE(kPing, OnPing)
ON_MESSAGE(kOnlyBase, OnOnlyBase)
ON_COMMAND(100, OnFirst)
END_MESSAGE_MAP()

class DerivedWnd : public BaseWnd {
    // This, with IMPLEMENT_DYNCREATE, lets RUNTIME_CLASS(DerivedWnd)->CreateObject build an
    // instance.
    DECLARE_DYNCREATE(DerivedWnd)
public:
    UINT lastRangeId = 0;
    UINT sysCommands = 0;

protected:
    afx_msg LRESULT OnPing(WPARAM wp, LPARAM lp)
    {
        log.push_back("derived ping");
        // For the row's values: 4 * 10 + 2 = 42, which is different from the base's 5.
        return (LRESULT)wp * 10 + lp;
    }
    afx_msg void OnRange(UINT id) { lastRangeId = id; }
    // SC_CLOSE is counted and not passed on, so the default close never happens. Every other
    // system command goes to CWnd.
    afx_msg void OnSysCommand(UINT id, LPARAM lp)
    {
        ++sysCommands;
        if (id != SC_CLOSE) CWnd::OnSysCommand(id, lp);
    }
    DECLARE_MESSAGE_MAP()
};

// The run-time base is given as CWnd, so IsKindOf answers true for CWnd and CObject.
IMPLEMENT_DYNCREATE(DerivedWnd, CWnd)

BEGIN_MESSAGE_MAP(DerivedWnd, BaseWnd)
ON_MESSAGE(kPing, OnPing)
ON_COMMAND_RANGE(200, 210, OnRange)
ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

class MsgMap : public ::testing::Test {
protected:
    // This destroys every top-level window this thread still owns. The pump then delivers whatever
    // the destruction posted.
    void TearDown() override
    {
        for (HWND h : uitest::topLevelWindows())
            if (GetWindowThreadProcessId(h, nullptr) == GetCurrentThreadId()) DestroyWindow(h);
        uitest::pump();
    }
    static HWND Popup(CWnd* w, const char* title = "t")
    {
        // This uses EXPECT and not ASSERT, so the function still returns, giving m_hWnd (null if
        // creation failed).
        EXPECT_TRUE(w->CreateEx(0, nullptr, title, WS_POPUP | WS_CAPTION, 10, 10, 200, 100, nullptr, nullptr));
        return w->m_hWnd;
    }
};

} // namespace

namespace {

// Each row: a message sent to a DerivedWnd and what answers it.
struct Route {
    const char* name;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
    const char* logged; // "" = no handler of ours ran
};

// MAKEWPARAM(100, 5) puts notification code 5 in the high word. ON_COMMAND matches only code 0, so
// no handler runs and the result is 0.
const Route kRoutes[] = {
    {"derived entry wins over the base's", kPing, 4, 2, 42, "derived ping"},
    {"base entry found through the chain", kOnlyBase, 0, 0, 7, "base only"},
    {"command handled by the base", WM_COMMAND, MAKEWPARAM(100, 0), 0, 0, "base 100"},
    {"command code must match (not a click)", WM_COMMAND, MAKEWPARAM(100, 5), 0, 0, ""},
    {"unmapped message goes to the default procedure", kUnmapped, 1, 1, 0, ""},
};

class MsgMapRoutes : public MsgMap, public ::testing::WithParamInterface<Route> { };

TEST_P(MsgMapRoutes, SendMessageReachesTheRightHandler)
{
    const Route& r = GetParam();
    DerivedWnd w;
    Popup(&w);
    EXPECT_EQ(w.SendMessage(r.message, r.wParam, r.lParam), r.result);
    std::string const logged = w.log.empty() ? "" : w.log.back();
    EXPECT_EQ(logged, r.logged);
    // At most one entry is allowed, so the base's handler did not also run after the derived one.
    EXPECT_LE(w.log.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, MsgMapRoutes, ::testing::ValuesIn(kRoutes), casenames::ByName());

TEST_F(MsgMap, CommandRangePassesTheIdAndStaysInsideTheRange)
{
    DerivedWnd w;
    Popup(&w);
    // 200, 205 and 210 are in range. 211 and 199 are outside it, so lastRangeId keeps 210, the
    // last id in range.
    for (UINT id : {200u, 205u, 210u, 211u, 199u}) w.SendMessage(WM_COMMAND, MAKEWPARAM(id, 0), 0);
    EXPECT_EQ(w.lastRangeId, 210u);
    // A queued command reaches the same range handler once the pump delivers it.
    w.PostMessage(WM_COMMAND, MAKEWPARAM(203, 0), 0);
    uitest::pump();
    EXPECT_EQ(w.lastRangeId, 203u);
}

TEST_F(MsgMap, SysCommandHandlerCanKeepTheWindowOpen)
{
    DerivedWnd w;
    HWND const h = Popup(&w);
    w.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_TRUE(IsWindow(h));
    EXPECT_EQ(w.sysCommands, 1u);
}

// The default procedure closes the window; the object learns it.
TEST_F(MsgMap, DestroyedWindowUnbindsItsObject)
{
    // This records the map size first so that other windows already bound don't affect the counts.
    size_t const before = AfxHandleMapCount();
    DerivedWnd w;
    HWND const h = Popup(&w);
    EXPECT_EQ(CWnd::FromHandlePermanent(h), &w);
    EXPECT_EQ(AfxHandleMapCount(), before + 1);
    DestroyWindow(h);
    // DestroyWindow clears m_hWnd and removes the map entry without the object being deleted.
    EXPECT_EQ(w.m_hWnd, nullptr);
    EXPECT_EQ(CWnd::FromHandlePermanent(h), nullptr);
    EXPECT_EQ(AfxHandleMapCount(), before);
}

// A window made without the library gets a wrapper, subclassed so that the
// wrapper goes with the window; the window's own procedure keeps working.
LRESULT CALLBACK CountingProc(HWND h, UINT m, WPARAM wp, LPARAM lp)
{
    // It answers kPing with 99, so the test can see the message reach this procedure through the
    // wrapper.
    if (m == kPing) return 99;
    return DefWindowProcA(h, m, wp, lp);
}

TEST_F(MsgMap, ForeignWindowGetsAWrapperDeletedWithTheWindow)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = CountingProc;
    wc.lpszClassName = "MfcTestForeign";
    // The return value is not checked, so the test goes on even if the class is already
    // registered.
    RegisterClassA(&wc);
    size_t const before = AfxHandleMapCount();
    HWND const h =
        CreateWindowExA(0, "MfcTestForeign", "f", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    CWnd* wrapper = CWnd::FromHandle(h);
    ASSERT_NE(wrapper, nullptr);
    // The second lookup returns the same wrapper because it comes from the handle map.
    EXPECT_EQ(CWnd::FromHandle(h), wrapper);
    EXPECT_TRUE(wrapper->IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_EQ(SendMessageA(h, kPing, 0, 0), 99); // passes through to the previous procedure
    EXPECT_EQ(AfxHandleMapCount(), before + 1);
    DestroyWindow(h);
    EXPECT_EQ(AfxHandleMapCount(), before);
    EXPECT_EQ(CWnd::FromHandle(h), nullptr);
}

// The link lives in the map: the application's slot stays free.
TEST_F(MsgMap, UserDataSlotStaysTheApplications)
{
    DerivedWnd w;
    HWND const h = Popup(&w);
    EXPECT_EQ(GetWindowLongPtrA(h, GWLP_USERDATA), 0);
}

TEST_F(MsgMap, RuntimeClassesCreateAndTestKinds)
{
    // CreateObject returns a heap object, so the test has to delete it.
    CObject* made = RUNTIME_CLASS(DerivedWnd)->CreateObject();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(made->IsKindOf(RUNTIME_CLASS(CWinApp)));
    EXPECT_STREQ(made->GetRuntimeClass()->m_lpszClassName, "DerivedWnd");
    delete made;
    // CCmdTarget has no dynamic creation, so CreateObject gives nullptr.
    EXPECT_EQ(RUNTIME_CLASS(CCmdTarget)->CreateObject(), nullptr);
}

// The pump walks from the target up to its top-level window.
class Swallower : public CWnd {
public:
    int seen = 0;
    BOOL PreTranslateMessage(MSG* msg) override
    {
        // Returning TRUE for kPing makes the pump drop the message before it is dispatched.
        if (msg->message != kPing) return FALSE;
        ++seen;
        return TRUE;
    }
};

class Counter : public CWnd {
public:
    int pings = 0;

protected:
    afx_msg LRESULT OnPing(WPARAM, LPARAM)
    {
        ++pings;
        // If this ran, it would post a second quit. The test checks that it never runs.
        PostQuitMessage(3);
        return 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Counter, CWnd)
ON_MESSAGE(kPing, OnPing)
END_MESSAGE_MAP()

TEST_F(MsgMap, AppPumpRunsPreTranslateFromChildToTopLevel)
{
    CWinApp app("test");
    Swallower top;
    Popup(&top);
    Counter child;
    ASSERT_TRUE(child.CreateEx(0, nullptr, "c", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, top.m_hWnd, (HMENU)5));
    // The pump calls PreTranslateMessage on the child and then on its top-level parent. top
    // swallows kPing there, so Counter never sees it.
    child.PostMessage(kPing);
    child.PostMessage(kOnlyBase); // not swallowed: reaches nothing and is dropped
    // WM_QUIT is only retrieved after the messages already posted, so both pings are handled
    // first. Run then returns the exit code 3.
    PostQuitMessage(3);
    EXPECT_EQ(app.Run(), 3);
    EXPECT_EQ(top.seen, 1);
    EXPECT_EQ(child.pings, 0);
    EXPECT_EQ(AfxGetApp(), &app);
}

TEST(MfcString, FormatBufferAndPieces)
{
    CString s;
    s.Format("%s Board %d, Channel %c", "KST TEAK-2PE8", 1, 'A');
    EXPECT_STREQ(s, "KST TEAK-2PE8 Board 1, Channel A");
    // The result is 5001 characters long, so Format must grow the string to whatever size is
    // needed.
    std::string const longText(5000, 'x');
    s.Format("%s!", longText.c_str());
    EXPECT_EQ(s.GetLength(), 5001);
    char* b = s.GetBuffer(300);
    snprintf(b, 300, "abc/def/ghi");
    // ReleaseBuffer takes the length from the terminating NUL, which gives 11 for "abc/def/ghi".
    // The last '/' is at index 7.
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 11);
    EXPECT_EQ(s.ReverseFind('/'), 7);
    EXPECT_STREQ(s.Mid(8), "ghi");
    // A count past the end is clamped to the whole string. A negative count or a start past the
    // end gives an empty string.
    EXPECT_STREQ(s.Right(50), "abc/def/ghi");
    EXPECT_STREQ(s.Left(-1), "");
    EXPECT_STREQ(s.Mid(40), "");
}

TEST(MfcWaitCursor, NestsAndNeverGoesNegative)
{
    EXPECT_EQ(AfxWaitCursorDepth(), 0);
    {
        CWaitCursor outer;
        CWaitCursor inner;
        EXPECT_EQ(AfxWaitCursorDepth(), 2);
    }
    // The two destructors already brought the depth back to 0. This extra end call leaves it at 0.
    AfxEndWaitCursor();
    EXPECT_EQ(AfxWaitCursorDepth(), 0);
}

} // namespace
