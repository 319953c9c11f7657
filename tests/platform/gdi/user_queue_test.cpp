// Retrieval order, filters, PM_NOREMOVE, synthesised WM_PAINT and WM_TIMER,
// and messages of destroyed windows.
#include "user_test_support.h"

using namespace usertest;

namespace {

class UserQueue : public ManualClock {
protected:
    void SetUp() override
    {
        ManualClock::SetUp();
        // The window is drained so that its creation leaves nothing queued for the scenarios.
        top_ = makeTop();
        drain();
        Log::get().take();
    }
    void TearDown() override
    {
        DestroyWindow(top_);
        drain();
        ManualClock::TearDown();
    }

    // Sets up what a scenario letter names: p = a posted message,
    // t = a thread message, q = quit, w = a paint, m = a due timer.
    void arrange(char what)
    {
        switch (what) {
        case 'p':
            // The incremented counter gives each posted message a distinct wParam.
            PostMessageA(top_, WM_USER + 5, ++posted_, 0);
            break;
        case 't':
            PostThreadMessageA(GetCurrentThreadId(), WM_USER + 6, ++posted_, 0);
            break;
        case 'q':
            PostQuitMessage(3);
            break;
        case 'w':
            InvalidateRect(top_, nullptr, FALSE);
            break;
        case 'm':
            // A 50 ms period and a 50 ms advance make the timer exactly due.
            SetTimer(top_, 7, 50, nullptr);
            QvlClockAdvance(50);
            break;
        }
    }

    // Retrieves everything, dispatching (so WM_PAINT is validated and the
    // timer restarts), as letters.
    std::string retrieveAll()
    {
        std::string out;
        MSG m;
        // The cap of 20 bounds the loop if a message, such as a WM_PAINT that dispatch left
        // invalid, keeps being returned.
        for (int i = 0; i < 20 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
            switch (m.message) {
            case WM_USER + 5:
                out += 'p';
                break;
            case WM_USER + 6:
                out += 't';
                break;
            case WM_QUIT:
                out += 'q';
                break;
            case WM_PAINT:
                out += 'w';
                break;
            case WM_TIMER:
                out += 'm';
                break;
            default:
                out += '?';
                break;
            }
            // WM_QUIT has no window, so it is recorded but not dispatched.
            if (m.message != WM_QUIT) DispatchMessageA(&m);
        }
        // Kills timer 7 so an 'm' in one case does not stay due into the next.
        KillTimer(top_, 7);
        return out;
    }

    HWND top_ = nullptr;
    WPARAM posted_ = 0;
};

struct OrderCase {
    const char* arranged;
    const char* retrieved;
};

TEST_F(UserQueue, RetrievalOrderPutsPostedFirstThenQuitPaintAndTimer)
{
    // Posted messages come first, then quit, then paint, then timer. So "mwqp" arranged is
    // retrieved as "pqwm".
    const OrderCase cases[] = {
        {"mwqp", "pqwm"}, // whatever the arrival, the kinds come in their order
        {"pmp", "ppm"},   // posted messages pass a due timer
        {"wtp", "tpw"},   // thread and window messages keep arrival order
        {"ptp", "ptp"},   {"mw", "wm"}, {"qm", "qm"},
    };
    for (const auto& c : cases) {
        for (const char* a = c.arranged; *a; ++a) arrange(*a);
        EXPECT_EQ(retrieveAll(), c.retrieved) << "arranged " << c.arranged;
    }
}

TEST_F(UserQueue, PostedMessagesKeepTheirOrderAndParameters)
{
    // Each message carries wParam i and lParam 3i, so any reordering or change of parameters shows
    // up.
    for (WPARAM i = 1; i <= 50; ++i) ASSERT_TRUE(PostMessageA(top_, WM_USER + 9, i, (LPARAM)(i * 3)));
    MSG m;
    for (WPARAM i = 1; i <= 50; ++i) {
        ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(m.hwnd, top_);
        EXPECT_EQ(m.wParam, i);
        EXPECT_EQ(m.lParam, (LPARAM)(i * 3));
    }
    // All 50 were taken and nothing else is queued.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

struct FilterCase {
    const char* name;
    int filterWindow; // 0 parent, 1 child, 2 other, 3 null, 4 (HWND)-1
    UINT min, max;
    const char* retrievable; // of P(arent), C(hild), O(ther), T(hread) posted in that order
};

TEST_F(UserQueue, FiltersMatchDescendantsRangesAndThreadMessages)
{
    const FilterCase cases[] = {
        {"parent takes its descendants", 0, 0, 0, "PC"},
        {"child alone", 1, 0, 0, "C"},
        {"other window", 2, 0, 0, "O"},
        {"null takes all", 3, 0, 0, "PCOT"},
        {"-1 takes thread messages", 4, 0, 0, "T"},
        {"range on null", 3, WM_USER + 2, WM_USER + 3, "CO"},
        {"range on parent", 0, WM_USER + 2, WM_USER + 2, "C"},
        {"empty range", 3, WM_USER + 50, WM_USER + 60, ""},
    };
    for (const auto& c : cases) {
        // The child and other window are made fresh for each case and destroyed at its end, so
        // every case sees the same four messages.
        HWND child = makeChild(top_, 10);
        HWND other = makeTop("other");
        drain();
        PostMessageA(top_, WM_USER + 1, 'P', 0);
        PostMessageA(child, WM_USER + 2, 'C', 0);
        PostMessageA(other, WM_USER + 3, 'O', 0);
        PostThreadMessageA(GetCurrentThreadId(), WM_USER + 4, 'T', 0);
        // Indexed by filterWindow: parent, child, other, null, then -1 for thread messages only.
        HWND const filters[] = {top_, child, other, nullptr, (HWND)(LONG_PTR)-1};
        std::string got;
        MSG m;
        while (PeekMessageA(&m, filters[c.filterWindow], c.min, c.max, PM_REMOVE)) got += (char)m.wParam;
        // The range WM_USER+2..+3 on null admits C and O. On the parent it admits only C, as the
        // child is its descendant.
        EXPECT_EQ(got, c.retrievable) << c.name;
        DestroyWindow(child);
        DestroyWindow(other);
        // Removes whatever the filter left, so the next case starts with an empty queue.
        while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) { }
    }
}

TEST_F(UserQueue, NoRemoveLeavesTheMessageAndPaintStaysUntilValidated)
{
    PostMessageA(top_, WM_USER + 1, 1, 0);
    MSG m;
    // PM_NOREMOVE reports the message but keeps it, so the removing peek returns the same one.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
    ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, (UINT)WM_USER + 1);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));

    InvalidateRect(top_, nullptr, FALSE);
    // Without dispatch nothing validates the window, so WM_PAINT is returned again on each
    // retrieval.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "retrieval " << i;
        EXPECT_EQ(m.message, (UINT)WM_PAINT);
    }
    ValidateRect(top_, nullptr);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(UserQueue, HiddenWindowsGetNoPaintAndShowingPaintsThem)
{
    ShowWindow(top_, SW_HIDE);
    InvalidateRect(top_, nullptr, TRUE);
    MSG m;
    // Invalid but hidden: no WM_PAINT is generated.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    ShowWindow(top_, SW_SHOW);
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_PAINT, WM_PAINT, PM_NOREMOVE));
    EXPECT_EQ(m.hwnd, top_);
}

TEST_F(UserQueue, MessagesOfDestroyedWindowsAreDropped)
{
    HWND child = makeChild(top_, 3);
    HWND grandchild = makeChild(child, 4);
    PostMessageA(child, WM_USER + 1, 1, 0);
    PostMessageA(grandchild, WM_USER + 1, 2, 0);
    PostMessageA(top_, WM_USER + 1, 3, 0);
    SetTimer(child, 1, 10, nullptr);
    // Destroying child also destroys grandchild, so both posted messages and child's timer must
    // go.
    ASSERT_TRUE(DestroyWindow(child));
    // Passes the 10 ms period; a live timer would now be due.
    QvlClockAdvance(20);
    MSG m;
    // Only top_'s message, wParam 3, survives.
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_USER, WM_USER + 10, PM_REMOVE));
    EXPECT_EQ(m.wParam, 3u);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PostMessageA(child, WM_USER + 1, 0, 0));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(UserQueue, TimersRestartOnRetrievalAndKillingDropsADueOne)
{
    ASSERT_EQ(SetTimer(top_, 5, 100, nullptr), 5u);
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    QvlClockAdvance(250); // two and a half periods: still one WM_TIMER
    ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    EXPECT_EQ(m.wParam, 5u);
    // Only one WM_TIMER is generated for the overdue timer, however many periods passed.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    // The timer restarted at retrieval, so it is due exactly 100 ms later: not at 99, but at 100.
    QvlClockAdvance(99);
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    QvlClockAdvance(1);
    EXPECT_TRUE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_NOREMOVE));
    ASSERT_TRUE(KillTimer(top_, 5));
    // Killing a due timer also drops the WM_TIMER it would have produced.
    EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
    // A second kill fails because the timer no longer exists.
    EXPECT_FALSE(KillTimer(top_, 5));
}

int g_timerProcCalls = 0;

void CALLBACK countingTimerProc(HWND, UINT, UINT_PTR, DWORD) { ++g_timerProcCalls; }

TEST_F(UserQueue, DispatchCallsOnlyALiveTimersProcedure)
{
    g_timerProcCalls = 0;
    // A timer with no window gets an id chosen by the call, which must be nonzero.
    UINT_PTR const id = SetTimer(nullptr, 0, 20, countingTimerProc);
    ASSERT_NE(id, 0u);
    QvlClockAdvance(20);
    MSG m;
    // The -1 filter takes messages without a window, which includes this timer's WM_TIMER.
    ASSERT_TRUE(PeekMessageA(&m, (HWND)(LONG_PTR)-1, 0, 0, PM_REMOVE));
    EXPECT_EQ(m.message, (UINT)WM_TIMER);
    DispatchMessageA(&m);
    EXPECT_EQ(g_timerProcCalls, 1);
    ASSERT_TRUE(KillTimer(nullptr, id));
    DispatchMessageA(&m); // the timer is gone: its procedure is not called
    EXPECT_EQ(g_timerProcCalls, 1);
}

TEST_F(UserQueue, GetMessageWaitsOnThePlatformClockForATimer)
{
    UiThread ui;
    HWND w = nullptr;
    ui.run([&] {
        w = makeTop("timed");
        drain();
        // The timer belongs to the UiThread, which therefore receives its WM_TIMER.
        SetTimer(w, 9, 500, nullptr);
    });
    MSG got{};
    ui.start([&] {
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0) > 0 && m.message != WM_TIMER) DispatchMessageA(&m);
        got = m;
    });
    // Waits until one thread sleeps on the manual clock, so the advance reaches a GetMessageA that
    // is already waiting.
    QvlClockAwaitSleepers(1);
    QvlClockAdvance(500);
    ui.finish();
    EXPECT_EQ(got.message, (UINT)WM_TIMER);
    EXPECT_EQ(got.wParam, 9u);
}

TEST_F(UserQueue, GetMessageReturnsZeroForQuitWithTheExitCode)
{
    PostQuitMessage(42);
    MSG m;
    EXPECT_EQ(GetMessageA(&m, nullptr, 0, 0), FALSE);
    EXPECT_EQ(m.message, (UINT)WM_QUIT);
    EXPECT_EQ(m.wParam, 42u);
    // A null MSG pointer makes GetMessageA return -1.
    EXPECT_EQ(GetMessageA(nullptr, nullptr, 0, 0), -1);
    // The filters do not hold it back.
    PostQuitMessage(5);
    // A window filter and a range that excludes WM_QUIT still return the quit.
    ASSERT_TRUE(PeekMessageA(&m, top_, WM_USER, WM_USER, PM_REMOVE));
    EXPECT_EQ(m.message, (UINT)WM_QUIT);
    EXPECT_EQ(m.wParam, 5u);
}

TEST_F(UserQueue, TranslateMessagePostsTheCharacterOfTheKey)
{
    struct KeyCase {
        WPARAM key;
        char character;
        bool posts;
    } const cases[] = {{'A', 'a', true},      {VK_RETURN, '\r', true}, {VK_BACK, '\b', true},
                       {VK_ESCAPE, 27, true}, {VK_TAB, '\t', true},    {0x25 /* left arrow */, 0, false}};
    for (const auto& c : cases) {
        // Puts the case's character in bits 16 to 23 of lParam with a repeat count of 1.
        MSG key{top_, WM_KEYDOWN, c.key, (LPARAM)(((unsigned char)c.character) << 16 | 1), 0, {0, 0}};
        // posts says whether the key should produce a WM_CHAR; the left arrow must not.
        EXPECT_EQ(TranslateMessage(&key) != FALSE, c.posts) << c.key;
        MSG m;
        bool const got = PeekMessageA(&m, nullptr, WM_CHAR, WM_CHAR, PM_REMOVE);
        EXPECT_EQ(got, c.posts) << c.key;
        if (got) {
            EXPECT_EQ(m.wParam, (WPARAM)(unsigned char)c.character);
        }
    }
}

} // namespace
