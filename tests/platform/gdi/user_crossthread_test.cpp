// Sends between threads, threads and windows ending under a waiting
// sender, and the pending-message query on another thread's window.
#include <atomic>

#include "user_test_support.h"

using namespace usertest;

namespace {

constexpr UINT kAsk = WM_USER + 1;     // recordingProc answers wParam * 2
// The pending queries below ask for the range WM_USER to WM_USER + 200, so kPanel at WM_USER + 100
// falls inside it and WM_USER + 300 falls outside it.
constexpr UINT kPanel = WM_USER + 100; // the panel's range starts at WM_USER

// Pumps the calling thread until pred holds (real time, bounded).
template <class Pred> bool pumpUntil(Pred pred)
{
    // The loop runs at most 5000 rounds of about a millisecond each, roughly five seconds. The
    // final pred() reports whether the condition was reached, so a timeout returns false instead
    // of hanging.
    for (int i = 0; i < 5000 && !pred(); ++i) {
        uitest::pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

TEST(UserCrossThread, SendRunsOnTheWindowsThreadAndReturnsItsAnswer)
{
    UiThread ui;
    HWND w = nullptr;
    // The window is made on the UiThread, so the SendMessageA below crosses threads.
    ui.run([&] { w = makeTop("target"); });
    // Discards the creation messages so the loop below sees only what the send caused.
    Log::get().take();
    // The pump loop ends only on a nonzero answer. 21 sent gives 42, so the loop stops once the
    // send has returned.
    std::atomic<LRESULT> result{0};
    // The window's thread must be pumping while this thread blocks in SendMessageA, or the sent
    // message would never be handled there.
    ui.start([&] { pumpUntil([&] { return result.load() != 0; }); });
    result = SendMessageA(w, kAsk, 21, 0);
    ui.finish();
    EXPECT_EQ(result.load(), 42);
    bool sawIt = false;
    for (const Seen& s : Log::get().take())
        if (s.message == kAsk) {
            sawIt = true;
            // The handler ran on the window's own thread, not on the sending test thread.
            EXPECT_EQ(s.thread, ui.id());
        }
    EXPECT_TRUE(sawIt);
}

// A window whose kAsk handler sends back to a window of the asking thread.
HWND g_backTo = nullptr;

LRESULT CALLBACK sendsBackProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The nested send targets a window of the thread that is blocked in its own SendMessageA. It
    // completes only if that waiting thread handles incoming sends while it waits.
    if (message == kAsk) return SendMessageA(g_backTo, kAsk, wParam + 1, 0) + 1;
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST(UserCrossThread, ANestedSendBackToTheWaitingSenderIsDelivered)
{
    registerClass("UserTestSendsBack", sendsBackProc);
    HWND mine = makeTop("mine");
    // The window procedure reaches the asking thread's window through this global, because it has
    // no other data to read.
    g_backTo = mine;
    UiThread ui;
    HWND theirs = nullptr;
    std::atomic<bool> done{false};
    ui.run([&] {
        theirs = CreateWindowExA(0, "UserTestSendsBack", "theirs", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    });
    ui.start([&] { pumpUntil([&] { return done.load(); }); });
    // theirs sends kAsk(11) back to mine while this thread waits: 22 + 1.
    EXPECT_EQ(SendMessageA(theirs, kAsk, 10, 0), 23);
    // done is set only after the outer send returns, so the UI thread keeps pumping through the
    // whole nested exchange.
    done = true;
    ui.finish();
    // mine belongs to this thread, so it is destroyed here and its messages drained.
    DestroyWindow(mine);
    drain();
}

// A window whose kAsk handler holds its thread until the test lets it go.
std::atomic<bool> g_holding{false};
std::atomic<bool> g_letGo{false};
std::atomic<bool> g_handled{false};

LRESULT CALLBACK holdingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kAsk) {
        // Set before blocking, so the test knows the handler is running while the queue is already
        // empty.
        g_holding = true;
        while (!g_letGo.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_handled = true;
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A waiter never reads a window half-way through a message: the thread is
// idle once it has handled what it took, not once its queue is empty.
TEST(UserCrossThread, AThreadIsIdleOnlyOnceItHasHandledWhatItTook)
{
    registerClass("UserTestHolding", holdingProc);
    // The flags are globals, so each run resets them before the window can see a kAsk.
    g_holding = g_letGo = g_handled = false;
    UiThread ui;
    HWND w = nullptr;
    std::atomic<bool> done{false};
    ui.run([&] {
        w = CreateWindowExA(0, "UserTestHolding", "held", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
        // Drains the creation messages on the owning thread, so the idle check below starts from a
        // handled state.
        drain();
    });
    EXPECT_TRUE(uitest::idle(ui.id()));
    ui.start([&] { pumpUntil([&] { return done.load(); }); });
    // The message is posted rather than sent, so this thread stays free to observe the UI thread
    // while the handler blocks.
    ASSERT_TRUE(PostMessageA(w, kAsk, 0, 0));
    while (!g_holding.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(uitest::idle(ui.id())) << "its queue is empty, but the thread is still handling the message";
    // Even a short wait for idle must fail while the handler is held.
    EXPECT_FALSE(uitest::waitIdle(ui.id(), 20));
    g_letGo = true;
    // Once released, the handler returns and the thread becomes idle within the long bound.
    EXPECT_TRUE(uitest::waitIdle(ui.id(), 10000));
    EXPECT_TRUE(g_handled.load());
    done = true;
    ui.finish();
}

TEST(UserCrossThread, ASenderIsAnsweredZeroWhenTheTargetThreadEnds)
{
    // The thread is held by unique_ptr so the test can end it mid-way with reset.
    auto ui = std::make_unique<UiThread>();
    HWND w = nullptr;
    ui->run([&] {
        w = makeTop("ending");
        drain();
    });
    // Starts at -1, so a 0 can only come from SendMessageA returning.
    std::atomic<LRESULT> result{-1};
    std::thread sender([&] { result = SendMessageA(w, kAsk, 5, 0); });
    while (uitest::idle(ui->id())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ui.reset(); // the thread ends without pumping: its windows die with it
    // This join returns only because the thread's end released the blocked sender with an answer.
    sender.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(IsWindow(w));
}

TEST(UserCrossThread, ASenderIsAnsweredZeroWhenTheTargetIsDestroyedFirst)
{
    UiThread ui;
    HWND w = nullptr;
    ui.run([&] {
        w = makeTop("destroyed");
        drain(); // idle from here until the send arrives
    });
    Log::get().take();
    std::atomic<LRESULT> result{-1};
    std::thread sender([&] { result = SendMessageA(w, kAsk, 5, 0); });
    while (uitest::idle(ui.id())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // DestroyWindow runs on the owning thread while the send is still pending. The send must then
    // be answered without ever reaching the handler.
    ui.run([&] {
        DestroyWindow(w);
        drain();
    });
    sender.join();
    EXPECT_EQ(result.load(), 0);
    // No kAsk reached any window procedure.
    for (const Seen& s : Log::get().take()) EXPECT_NE(s.message, kAsk);
}

TEST(UserCrossThread, ThreadsEndingDestroyTheirWindowsBeforeTheirHandleIsSignalled)
{
    struct Started {
        HWND hwnd;
    } started{nullptr};
    // The lambda has no captures, so it converts to the plain function pointer CreateThread needs.
    // The window handle comes back through the Started pointer.
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            static_cast<Started*>(p)->hwnd = makeTop("thread's own");
            return 0;
        },
        &started, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread handle is signalled at its end. The checks below require the window to be gone by
    // then.
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    ASSERT_NE(started.hwnd, nullptr);
    EXPECT_FALSE(IsWindow(started.hwnd));
    // The window is also absent from the top-level list, not merely invalid as a handle.
    EXPECT_EQ(uitest::findTopLevel("thread's own"), nullptr);
}

TEST(UserCrossThread, AThreadWhoseFirstCallIsUsersStillDestroysItsWindowsOnItselfAtItsEnd)
{
    Log::get().take();
    HWND made = nullptr;
    DWORD id = 0;
    std::thread([&] {
        KillTimer(nullptr, 1); // fails: but the thread's queue holder is made first
        made = makeTop("std thread's own");
        id = GetCurrentThreadId();
    }).join();
    EXPECT_FALSE(IsWindow(made));
    bool destroyedThere = false;
    for (const Seen& s : Log::get().take())
        if (s.hwnd == made && s.message == WM_DESTROY) destroyedThere = s.thread == id;
    EXPECT_TRUE(destroyedThere);
}

TEST(UserCrossThread, DestroyWindowFromAnotherThreadIsRefused)
{
    UiThread ui;
    HWND w = nullptr;
    ui.run([&] { w = makeTop("not yours"); });
    // Only the owning thread may destroy the window. The refusal leaves it alive and sets
    // ERROR_ACCESS_DENIED.
    EXPECT_FALSE(DestroyWindow(w));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(IsWindow(w));
}

// The pending query --------------------------------------------------------------

struct PendingCase {
    const char* name;
    char arranged; // see arrangePending
    // The result expected from a PM_NOREMOVE peek made from the test thread, which does not own
    // the window.
    BOOL pending;
};

TEST(UserCrossThread, PendingQueryAnswersFromTheWindowsOwnQueue)
{
    const PendingCase cases[] = {
        {"message in range", 'r', TRUE},
        {"message out of range", 'o', FALSE},
        {"message for a child", 'c', TRUE},
        {"message for another window", 'x', FALSE},
        {"message already removed", 'd', FALSE},
        {"only a paint", 'p', FALSE},
        {"only a due timer", 't', FALSE},
        {"only a send in progress", 's', FALSE},
        {"nothing", '-', FALSE},
    };
    // The 't' case advances the clock by exactly the timer's 10, so the timer is due without any
    // real waiting.
    QvlClockUseManual(1);
    for (const auto& c : cases) {
        // Each case gets a fresh thread and windows, so nothing queued by one case leaks into the
        // next.
        UiThread ui;
        HWND w = nullptr, child = nullptr, other = nullptr;
        ui.run([&] {
            w = makeTop("panel");
            child = makeChild(w, 100);
            other = makeTop("other");
            // Creation messages are handled first, so only the arranged message can be pending.
            drain();
        });
        std::thread sender;
        switch (c.arranged) {
        case 'r':
            PostMessageA(w, kPanel, 7, 0);
            break;
        case 'o':
            // WM_USER + 300 lies outside the queried WM_USER..WM_USER + 200.
            PostMessageA(w, WM_USER + 300, 7, 0);
            break;
        case 'c':
            // The query for w also reports a message posted to w's child.
            PostMessageA(child, kPanel, 7, 0);
            break;
        case 'x':
            PostMessageA(other, kPanel, 7, 0);
            break;
        case 'd':
            PostMessageA(w, kPanel, 7, 0);
            // The owning thread removes the posted message before the query, so nothing is left to
            // find.
            ui.run([] { drain(); });
            break;
        case 'p':
            InvalidateRect(w, nullptr, TRUE);
            break;
        case 't':
            ui.run([&] { SetTimer(w, 1, 10, nullptr); });
            QvlClockAdvance(10);
            break;
        case 's':
            // A send in progress is not a posted queue message, so the query reports nothing even
            // though the thread is busy with it.
            sender = std::thread([&] { SendMessageA(w, kPanel, 7, 0); });
            while (uitest::idle(ui.id())) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            break;
        }
        MSG m{};
        // The answer comes from the window's own queue even though the caller is another thread.
        EXPECT_EQ(PeekMessageA(&m, w, WM_USER, WM_USER + 200, PM_NOREMOVE), c.pending) << c.name;
        if (c.pending) {
            EXPECT_EQ(m.message, kPanel) << c.name;
            EXPECT_EQ(m.wParam, 7u) << c.name;
        }
        // Removing from another thread's queue is refused with ERROR_ACCESS_DENIED in every case.
        EXPECT_FALSE(PeekMessageA(&m, w, WM_USER, WM_USER + 200, PM_REMOVE)) << c.name;
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << c.name;
        if (c.pending) { // the query removed nothing
            BOOL still = FALSE;
            ui.run([&] { still = PeekMessageA(&m, w, WM_USER, WM_USER + 200, PM_REMOVE); });
            EXPECT_TRUE(still) << c.name;
        }
        // The sender is still blocked, so draining on the UI thread handles the send and lets join
        // return.
        if (sender.joinable()) {
            ui.run([] { drain(); });
            sender.join();
        }
    }
    // Later tests run on the real clock again.
    QvlClockUseReal();
}

TEST(UserCrossThread, PendingQueryOnADeadThreadsWindowIsFalse)
{
    auto ui = std::make_unique<UiThread>();
    HWND w = nullptr;
    ui->run([&] { w = makeTop("gone"); });
    // The message is posted while the owner is alive. After reset the owner's queue has gone with
    // its thread.
    PostMessageA(w, kPanel, 1, 0);
    ui.reset();
    MSG m;
    EXPECT_FALSE(PeekMessageA(&m, w, WM_USER, WM_USER + 200, PM_NOREMOVE));
}

// The paint rule of the event thread: post only when nothing of the range
// waits. The UI drains at its own pace; nothing may be lost or reordered,
// and never two of them wait at once.
std::atomic<long> g_posted{0};
std::atomic<long> g_received{0};
std::atomic<long> g_overlaps{0};
std::atomic<long> g_outOfOrder{0};

// wParam carries the post's sequence number, so any gap or swap shows as wParam != n. If g_posted
// exceeds n by more than one, a second post was made while one was still waiting: e.g. handling 3
// with g_posted at 5 means 4 and 5 were both posted while 4 waited.
LRESULT CALLBACK drainingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kPanel) {
        long const n = ++g_received;
        if ((long)wParam != n) ++g_outOfOrder;
        if (g_posted.load() - n > 1) ++g_overlaps;
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

TEST(UserCrossThread, PostIfNotPendingUnderStressLosesNothingAndNeverQueuesTwo)
{
    registerClass("UserTestDraining", drainingProc);
    // The counters are globals shared with drainingProc and are reset before the window exists.
    g_posted = g_received = g_overlaps = g_outOfOrder = 0;
    constexpr long kRounds = 20000;
    UiThread ui;
    HWND w = nullptr;
    std::atomic<bool> stop{false};
    ui.run([&] {
        w = CreateWindowExA(0, "UserTestDraining", "live", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    });
    ui.start([&] {
        MSG m;
        // The loop leaves only after the stop flag and once every posted message is received, so
        // nothing in the queue is dropped at the end.
        while (!stop.load() || g_received.load() < g_posted.load()) {
            if (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
        }
    });
    std::thread eventThread([&] {
        MSG m;
        for (long i = 0; i < kRounds; ++i) {
            // The rule under test: skip this round while any message in the range still waits for
            // w.
            if (PeekMessageA(&m, w, WM_USER, WM_USER + 200, PM_NOREMOVE)) continue;
            // The number is taken before posting, so the handler's comparison against g_posted can
            // only overcount and never hide an overlap.
            long const n = ++g_posted;
            ASSERT_TRUE(PostMessageA(w, kPanel, (WPARAM)n, 0));
        }
    });
    eventThread.join();
    // stop is set only after the event thread is done, so the UI loop then drains the rest and
    // exits.
    stop = true;
    ui.finish();
    EXPECT_GT(g_posted.load(), 0);
    EXPECT_EQ(g_received.load(), g_posted.load());
    EXPECT_EQ(g_outOfOrder.load(), 0);
    EXPECT_EQ(g_overlaps.load(), 0);
}

} // namespace
