// Subclassing, window longs holding pointers, properties and atoms and
// their counts, destruction order, classes, and geometry by style.
#include "user_test_support.h"

using namespace usertest;

namespace {

// Destroys, after each test, the top-level windows this thread made and pumps what their
// destruction queued, so the next test starts with no windows or messages of this one. Windows of
// other threads are left alone.
class UserWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        // GetWindowThreadProcessId returns the creating thread's id and writes the process id to
        // pid, so comparing the return value with GetCurrentThreadId picks this thread's windows.
        for (HWND h : uitest::topLevelWindows()) {
            DWORD pid;
            if (GetWindowThreadProcessId(h, &pid) == GetCurrentThreadId()) DestroyWindow(h);
        }
        // Dispatches what the destructions posted, so none of it reaches the next test's log.
        drain();
    }
};

// Subclassing ------------------------------------------------------------------

// A subclass as the display layers install one: keeps the previous
// procedure, passes everything on, and takes itself out only when it is
// still the window's procedure ("undo only if still ours").
struct Subclass {
    // The procedure this layer installs, given by aggregate initialisation, as in Subclass{procA}.
    WNDPROC mine;
    // What the window's procedure was at install time. Every message is forwarded to it, so it
    // must be set before the first message reaches mine.
    WNDPROC previous = nullptr;
    // Counts WM_USER+7 messages handled while the layer has not been removed.
    int seen = 0;
    // Set by remove even when the procedure could not be put back, so a layer left in the chain
    // stops counting but still forwards.
    bool removed = false;

    // SetWindowLongPtrA returns the procedure it replaced. Installing A then B gives A.previous ==
    // recordingProc and B.previous == procA.
    void install(HWND w) { previous = (WNDPROC)SetWindowLongPtrA(w, GWLP_WNDPROC, (LONG_PTR)mine); }
    void remove(HWND w)
    {
        // Restores only when this layer is on top. If another layer sits above, writing previous
        // here would cut that layer out of the chain.
        if ((WNDPROC)GetWindowLongPtrA(w, GWLP_WNDPROC) == mine) SetWindowLongPtrA(w, GWLP_WNDPROC, (LONG_PTR)previous);
        removed = true;
    }
};

// Globals because procA and procB are plain window procedures with no state of their own. Each
// test case reassigns them.
Subclass g_a{nullptr}, g_b{nullptr};

// Counts the test message, then forwards every message, including the counted one, down the chain.
LRESULT CALLBACK procA(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_USER + 7 && !g_a.removed) ++g_a.seen;
    return CallWindowProcA(g_a.previous, h, m, w, l);
}

LRESULT CALLBACK procB(HWND h, UINT m, WPARAM w, LPARAM l)
{
    if (m == WM_USER + 7 && !g_b.removed) ++g_b.seen;
    return CallWindowProcA(g_b.previous, h, m, w, l);
}

// One removal order and the state the chain must be in after it.
struct ChainCase {
    const char* name;
    bool bFirst;        // remove B before A (last in, first out)
    int aAfter, bAfter; // counted by each after both removals
    WNDPROC finalProc;  // the window's procedure at the end
};

TEST_F(UserWindow, SubclassChainsInstallAndRemoveInBothOrders)
{
    // First in, first out traced: A.remove sees procB on top and leaves it. B.remove sees procB
    // and restores B.previous, which is procA. procA stays installed but, being marked removed,
    // only forwards. Last in, first out unwinds both layers back to recordingProc.
    const ChainCase cases[] = {
        {"last in, first out", true, 0, 0, recordingProc},
        // A cannot take itself out under B: it stays in the chain, passing
        // on; B then puts A back, which still reaches the original.
        {"first in, first out", false, 0, 0, procA},
    };
    for (const auto& c : cases) {
        HWND w = makeTop("sub");
        g_a = Subclass{procA};
        g_b = Subclass{procB};
        // The order matters: B must be installed over A for the previous pointers checked next to
        // hold.
        g_a.install(w);
        g_b.install(w);
        EXPECT_EQ(g_a.previous, recordingProc);
        EXPECT_EQ(g_b.previous, procA);
        // Discards the creation messages. Only the procedure counters are checked after this
        // point.
        Log::get().take();
        // 4 passes procB, then procA, then recordingProc, which answers 4 * 2 = 8.
        EXPECT_EQ(SendMessageA(w, WM_USER + 1, 4, 0), 8) << c.name; // reaches the original
        // One message passes both layers, so each counter rises by one.
        SendMessageA(w, WM_USER + 7, 0, 0);
        EXPECT_EQ(g_a.seen, 1) << c.name;
        EXPECT_EQ(g_b.seen, 1) << c.name;
        if (c.bFirst) {
            g_b.remove(w);
            g_a.remove(w);
        } else {
            g_a.remove(w);
            g_b.remove(w);
        }
        EXPECT_EQ((WNDPROC)GetWindowLongPtrA(w, GWLP_WNDPROC), c.finalProc) << c.name;
        // Resets the counters so only the message sent after removal is counted. The removed flags
        // keep both at zero even when procA is still installed.
        g_a.seen = g_b.seen = 0;
        SendMessageA(w, WM_USER + 7, 0, 0);
        EXPECT_EQ(g_a.seen, c.aAfter) << c.name;
        EXPECT_EQ(g_b.seen, c.bAfter) << c.name;
        // 5 * 2 = 10 shows that, in either order, messages still reach the original procedure.
        EXPECT_EQ(SendMessageA(w, WM_USER + 1, 5, 0), 10) << c.name;
        DestroyWindow(w);
    }
}

TEST_F(UserWindow, SubclassingFromAnotherThreadTakesEffectForTheNextMessage)
{
    HWND w = makeTop("sub");
    g_a = Subclass{procA};
    // Installs from a second thread. The next message sent from this thread already goes through
    // procA.
    std::thread([&] { g_a.install(w); }).join();
    SendMessageA(w, WM_USER + 7, 0, 0);
    EXPECT_EQ(g_a.seen, 1);
    // procA is still on top, so removing it from another thread restores recordingProc.
    std::thread([&] { g_a.remove(w); }).join();
    EXPECT_EQ((WNDPROC)GetWindowLongPtrA(w, GWLP_WNDPROC), recordingProc);
}

TEST_F(UserWindow, SwallowingWindowPosChangedSwallowsSizeAndMove)
{
    HWND w = makeTop("swallow");
    // Static so the captureless lambda, which has to convert to a function pointer, can reach it.
    static WNDPROC previous;
    previous = (WNDPROC)SetWindowLongPtrA(
        w, GWLP_WNDPROC, (LONG_PTR) + [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            // Returns without calling the previous procedure. The test expects WM_SIZE and WM_MOVE
            // to come only from passing WM_WINDOWPOSCHANGED on, so none follow here.
            if (m == WM_WINDOWPOSCHANGED) {
                // Logged by hand because recordingProc is not reached for this message.
                Log::get().add(Seen{h, m, 0, 0});
                return 0;
            }
            return CallWindowProcA(previous, h, m, wp, lp);
        });
    Log::get().take();
    MoveWindow(w, 30, 40, 300, 200, TRUE);
    // names takes the log, so the check after the second move sees only that move's messages.
    EXPECT_EQ(Log::get().names({WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}),
              std::vector<std::string>{"WM_WINDOWPOSCHANGED"});
    // Puts recordingProc back. The next move must then produce WM_SIZE and WM_MOVE, and it uses a
    // new rectangle so the position really changes.
    SetWindowLongPtrA(w, GWLP_WNDPROC, (LONG_PTR)previous);
    MoveWindow(w, 31, 40, 300, 201, TRUE);
    EXPECT_EQ(Log::get().names({WM_WINDOWPOSCHANGED, WM_SIZE, WM_MOVE}),
              (std::vector<std::string>{"WM_WINDOWPOSCHANGED", "WM_SIZE", "WM_MOVE"}));
}

// Longs --------------------------------------------------------------------------

TEST_F(UserWindow, PointerSlotsKeepValuesAbove4GiBAnd32BitAccessorsRefuseThem)
{
    HWND w = makeTop("longs");
    // Has bits above the low 32, so on a 64-bit process it does not fit a LONG.
    LONG_PTR const high = (LONG_PTR)0x00007FFA12345678LL;
    // The return value is the previous value, and user data starts at 0.
    EXPECT_EQ(SetWindowLongPtrA(w, GWLP_USERDATA, high), 0);
    // GWL_USERDATA and GWLP_USERDATA name the same slot, so the pointer-sized read returns the
    // full value.
    EXPECT_EQ(GetWindowLongPtrA(w, GWL_USERDATA), high);
    // cbWndExtra is 16, so offsets 8 to 15 can hold an 8-byte pointer.
    EXPECT_EQ(SetWindowLongPtrA(w, 8, high), 0); // extra bytes, pointer size
    EXPECT_EQ(GetWindowLongPtrA(w, 8), high);

    struct Refused {
        int index;
    } const refused[] = {{GWL_USERDATA}, {GWL_WNDPROC}, {GWLP_HINSTANCE}};
    // Chooses the expectation by pointer size.
    if (sizeof(LONG_PTR) == sizeof(LONG)) {
        // A 32-bit process: a pointer fits a LONG, and both accessors reach the slot.
        EXPECT_EQ(GetWindowLongA(w, GWL_USERDATA), high);
    } else {
        // On a 64-bit process the 32-bit accessors refuse pointer slots: both reads and writes
        // return 0 with ERROR_INVALID_INDEX.
        for (const auto& r : refused) {
            // Clears the error first, so a stale ERROR_INVALID_INDEX cannot satisfy the check.
            SetLastError(0);
            EXPECT_EQ(GetWindowLongA(w, r.index), 0) << r.index;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX) << r.index;
            EXPECT_EQ(SetWindowLongA(w, r.index, 1), 0) << r.index;
            EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX) << r.index;
        }
    }
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), high); // untouched by the refused writes

    // Extra bytes end at cbWndExtra (16): a slot reaching past is refused.
    EXPECT_EQ(GetWindowLongPtrA(w, 17 - static_cast<int>(sizeof(LONG_PTR))), 0);
    // On 64-bit, 17 - 8 = 9 asks for bytes 9 to 16, one past the 16 extra bytes. On 32-bit, 13
    // asks for bytes 13 to 16.
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    // Offset 0 with 4 bytes fits, and the previous value returned is 0.
    EXPECT_EQ(SetWindowLongA(w, 0, 77), 0);
    EXPECT_EQ(GetWindowLongA(w, 0), 77);
    // A 4-byte read at 13 covers bytes 13 to 16, one byte past the end.
    EXPECT_EQ(GetWindowLongA(w, 13), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    // -100 is neither a known negative index nor an extra-byte offset.
    EXPECT_EQ(GetWindowLongPtrA(w, -100), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);
    // The refused write leaves recordingProc in place, as the next line checks.
    EXPECT_EQ(SetWindowLongPtrA(w, GWLP_WNDPROC, 0), 0); // a null procedure is refused
    EXPECT_EQ(GetWindowLongPtrA(w, GWLP_WNDPROC), (LONG_PTR)recordingProc);
}

// Properties and atoms -------------------------------------------------------------

TEST_F(UserWindow, AtomsAreCaseInsensitiveCountedAndDeletedOnlyWhenKnown)
{
    ATOM const a = GlobalAddAtomA("UserTest.Display");
    // String atoms are numbered from 0xC000 upward. Values below that are integer atoms.
    ASSERT_GE(a, 0xC000);
    // Text differing only in case maps to the same atom and adds a second reference.
    EXPECT_EQ(GlobalAddAtomA("usertest.display"), a);
    EXPECT_EQ(uitest::atomReferences(a), 2);
    EXPECT_EQ(GlobalFindAtomA("USERTEST.DISPLAY"), a);
    // GlobalDeleteAtom returns 0 on success, and each call drops one reference.
    EXPECT_EQ(GlobalDeleteAtom(a), 0);
    EXPECT_EQ(uitest::atomReferences(a), 1);
    EXPECT_EQ(GlobalDeleteAtom(a), 0);
    EXPECT_EQ(uitest::atomReferences(a), 0);
    // At zero references the atom is gone, so its text no longer finds it.
    EXPECT_EQ(GlobalFindAtomA("UserTest.Display"), 0);
    EXPECT_EQ(GlobalDeleteAtom(a), a);    // unknown: fails, returning the atom
    // "#12" names the integer atom 12 itself, with no table entry.
    EXPECT_EQ(GlobalAddAtomA("#12"), 12); // integer atoms are not counted
    // Empty text and a null pointer both yield 0.
    EXPECT_EQ(GlobalAddAtomA(""), 0);
    EXPECT_EQ(GlobalAddAtomA(nullptr), 0);
}

TEST_F(UserWindow, PropertiesByTextAndAtomAndLeftOnesAreCountedAtDestruction)
{
    ATOM const key = GlobalAddAtomA("UserTest.Prop");
    HWND w = makeTop("props");
    int payload = 0;
    // MAKEINTATOM passes the atom as the key, not text.
    ASSERT_TRUE(SetPropA(w, MAKEINTATOM(key), &payload));
    ASSERT_TRUE(SetPropA(w, "Text.Key", (HANDLE)0x10));
    EXPECT_EQ(GetPropA(w, MAKEINTATOM(key)), &payload);
    // Text lookup finds the atom-keyed property because the text, in any case, resolves to the
    // same atom.
    EXPECT_EQ(GetPropA(w, "usertest.prop"), &payload); // the atom's text names it too
    EXPECT_EQ(GetPropA(w, "TEXT.KEY"), (HANDLE)0x10);
    EXPECT_EQ(GetPropA(w, "missing"), nullptr);
    // RemovePropA hands back the stored handle and drops the entry.
    EXPECT_EQ(RemovePropA(w, "Text.Key"), (HANDLE)0x10);
    EXPECT_EQ(GetPropA(w, "Text.Key"), nullptr);

    // Read before the destruction so leftovers counted by earlier tests do not matter.
    long const before = uitest::userCounts().leakedProperties;
    DestroyWindow(w);
    // Only the atom-keyed property was still on the window when it died, so the count rises by
    // one.
    EXPECT_EQ(uitest::userCounts().leakedProperties, before + 1); // the atom-keyed one was left
    HWND clean = makeTop("clean");
    // A property removed before destruction is not counted, so the count stays at before + 1.
    SetPropA(clean, MAKEINTATOM(key), &payload);
    RemovePropA(clean, MAKEINTATOM(key));
    DestroyWindow(clean);
    EXPECT_EQ(uitest::userCounts().leakedProperties, before + 1);
    // w was destroyed above, so lookups on its handle fail with ERROR_INVALID_WINDOW_HANDLE.
    EXPECT_EQ(GetPropA(w, MAKEINTATOM(key)), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // Releases the reference GlobalAddAtomA took at the start of the test.
    GlobalDeleteAtom(key);
}

// Lifetime -------------------------------------------------------------------------

TEST_F(UserWindow, DestroySendsDestroyParentFirstAndNcDestroyChildrenFirst)
{
    HWND p = makeTop("parent");
    HWND c1 = makeChild(p, 1);
    HWND g = makeChild(c1, 2);
    HWND c2 = makeChild(p, 3);
    Log::get().take();
    // Window count before destruction. p, c1, g and c2 make four.
    long const windows = uitest::userCounts().windows;
    ASSERT_TRUE(DestroyWindow(p));
    // Keeps only the messages whose order is checked.
    std::vector<std::pair<HWND, UINT>> got;
    for (const Seen& s : Log::get().take())
        if (s.message == WM_DESTROY || s.message == WM_NCDESTROY || s.message == WM_WINDOWPOSCHANGED)
            got.push_back({s.hwnd, s.message});
    // Children are kept topmost first: c2 was made after c1.
    std::vector<std::pair<HWND, UINT>> const expected{{p, WM_WINDOWPOSCHANGED}, {p, WM_DESTROY},    {c2, WM_DESTROY},
                                                      {c1, WM_DESTROY},         {g, WM_DESTROY},    {g, WM_NCDESTROY},
                                                      {c1, WM_NCDESTROY},       {c2, WM_NCDESTROY}, {p, WM_NCDESTROY}};
    // Expected order: p is hidden first (WM_WINDOWPOSCHANGED). WM_DESTROY then goes parent first,
    // c2 before c1. WM_NCDESTROY goes in exact reverse, grandchild first and p last.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(uitest::userCounts().windows, windows - 4);
    for (HWND h : {p, c1, g, c2}) EXPECT_FALSE(IsWindow(h));
}

TEST_F(UserWindow, HidingOnDestroyCarriesHideWindowInTheWindowPos)
{
    // Static for the captureless lambda, and reset because statics outlive earlier runs.
    static UINT flags;
    flags = 0;
    HWND w = makeTop("hide");
    static WNDPROC previous;
    previous = (WNDPROC)SetWindowLongPtrA(
        w, GWLP_WNDPROC, (LONG_PTR) + [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
            // Keeps the last WM_WINDOWPOSCHANGED, the one DestroyWindow sends while hiding.
            if (m == WM_WINDOWPOSCHANGED) flags = ((WINDOWPOS*)lp)->flags;
            return CallWindowProcA(previous, h, m, wp, lp);
        });
    DestroyWindow(w);
    EXPECT_TRUE(flags & SWP_HIDEWINDOW);
}

TEST_F(UserWindow, StaleHandlesNeverNameALaterWindow)
{
    HWND first = makeTop("first");
    DestroyWindow(first);
    // Fifty create/destroy rounds, and none of them reuses the dead handle's value.
    for (int i = 0; i < 50; ++i) {
        HWND again = makeTop("again");
        EXPECT_NE(again, first);
        DestroyWindow(again);
    }
    EXPECT_FALSE(IsWindow(first));
    RECT r;
    EXPECT_FALSE(GetWindowRect(first, &r));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
    // A live recordingProc window would answer 1 * 2 = 2, so 0 shows nothing was delivered.
    EXPECT_EQ(SendMessageA(first, WM_USER + 1, 1, 0), 0);
    // A value that was never handed out is not a window either.
    EXPECT_FALSE(IsWindow((HWND)(LONG_PTR)0x7FFFFFFF0000LL));
}

LRESULT CALLBACK refusingProc(HWND h, UINT m, WPARAM w, LPARAM l)
{
    // Returning -1 from WM_CREATE makes CreateWindowExA fail and return null.
    if (m == WM_CREATE) return -1;
    return DefWindowProcA(h, m, w, l);
}

TEST_F(UserWindow, ClassesRefuseDuplicatesAndStayWhileWindowsLive)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = recordingProc;
    wc.lpszClassName = "UserTestClassLife";
    ASSERT_NE(RegisterClassA(&wc), 0);
    // Registering the same name again fails with ERROR_CLASS_ALREADY_EXISTS.
    EXPECT_EQ(RegisterClassA(&wc), 0);
    EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
    // The lowercase name finds the class, so class lookup ignores case.
    HWND w = CreateWindowExA(0, "usertestclasslife", "x", 0, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    // The class reports the spelling it was registered with.
    EXPECT_EQ(uitest::className(w), "UserTestClassLife");
    // Unregistering is refused while a window of the class is alive.
    EXPECT_FALSE(UnregisterClassA("UserTestClassLife", nullptr));
    EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
    DestroyWindow(w);
    EXPECT_TRUE(UnregisterClassA("UserTestClassLife", nullptr));
    // Once the class is unregistered, creating a window of it fails.
    EXPECT_EQ(CreateWindowExA(0, "UserTestClassLife", "x", 0, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr), nullptr);

    wc.lpfnWndProc = refusingProc;
    wc.lpszClassName = "UserTestRefusing";
    // Reuses wc, with only the procedure and name changed.
    RegisterClassA(&wc);
    long const windows = uitest::userCounts().windows;
    EXPECT_EQ(CreateWindowExA(0, "UserTestRefusing", "x", 0, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr), nullptr);
    // A creation refused in WM_CREATE leaves no window behind.
    EXPECT_EQ(uitest::userCounts().windows, windows);
    // A WS_CHILD window with no parent is refused.
    EXPECT_EQ(CreateWindowExA(0, recordingClass(), "x", WS_CHILD, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr),
              nullptr);
}

TEST_F(UserWindow, CreationSendsCreateSizeAndMoveAndTextTravelsByMessage)
{
    Log::get().take();
    // CW_USEDEFAULT for both position and size, without WS_VISIBLE.
    HWND w = CreateWindowExA(0, recordingClass(), "Caption", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    // Creation sends these four, in this order.
    EXPECT_EQ(Log::get().names({WM_NCCREATE, WM_CREATE, WM_SIZE, WM_MOVE}),
              (std::vector<std::string>{"WM_NCCREATE", "WM_CREATE", "WM_SIZE", "WM_MOVE"}));
    RECT r = uitest::windowRect(w);
    // Default size is 640 by 480.
    EXPECT_EQ(r.right - r.left, 640);
    EXPECT_EQ(r.bottom - r.top, 480);
    // Without WS_VISIBLE the window stays hidden, even with default placement.
    EXPECT_FALSE(uitest::visible(w));
    EXPECT_EQ(uitest::text(w), "Caption");
    EXPECT_TRUE(SetWindowTextA(w, "Other"));
    EXPECT_EQ(uitest::text(w), "Other");
    char small[3];
    // A 3-byte buffer takes 2 characters and the terminator, and the return value counts only the
    // 2 copied.
    EXPECT_EQ(GetWindowTextA(w, small, sizeof small), 2);
    EXPECT_STREQ(small, "Ot");
    EXPECT_EQ(uitest::findTopLevel("Other"), w);
}

TEST_F(UserWindow, DialogItemsByIdAndNumbers)
{
    HWND p = makeTop("dialog");
    // The control id travels in the HMENU argument.
    HWND item = makeChild(p, 17023);
    EXPECT_EQ(GetDlgItem(p, 17023), item);
    EXPECT_EQ(GetDlgCtrlID(item), 17023);
    EXPECT_EQ(uitest::findById(p, {17023}), item);
    struct IntCase {
        const char* text;
        BOOL isSigned;
        BOOL ok;
        UINT value;
    } const cases[] = {{"42", FALSE, TRUE, 42},         {" -7", TRUE, TRUE, (UINT)-7},
                       {"-7", FALSE, FALSE, 0},         {"4294967295", FALSE, TRUE, 0xFFFFFFFFu},
                       {"4294967296", FALSE, FALSE, 0}, {"2147483648", TRUE, FALSE, 0},
                       {"12x", FALSE, FALSE, 0},        {"", FALSE, FALSE, 0}};
    for (const auto& c : cases) {
        SetDlgItemTextA(p, 17023, c.text);
        // Preset to -1, so a call that never writes ok matches neither TRUE nor FALSE.
        BOOL ok = -1;
        // In order, the cases show: digits, a leading space allowed before a signed minus, a minus
        // refused when unsigned, UINT max accepted, one past it overflowing, 2147483648 exceeding
        // the signed range, trailing text, and empty text. Every failure returns 0.
        EXPECT_EQ(GetDlgItemInt(p, 17023, &ok, c.isSigned), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    // (UINT)-12 written as signed comes back as the text "-12".
    SetDlgItemInt(p, 17023, (UINT)-12, TRUE);
    EXPECT_EQ(uitest::text(item), "-12");
    EXPECT_EQ(uitest::findByText(p, "-12"), item);
}

// Geometry -------------------------------------------------------------------------

struct FrameCase {
    const char* name;
    DWORD style;
    // Frame widths around the client area on each side. Client size = 300 - left - right by 200 -
    // top - bottom.
    RECT insets; // left, top, right, bottom of the window around the client area
};

TEST_F(UserWindow, WindowRectIsTheClientRectPlusTheFrameOfTheStyle)
{
    // Overlapped: a 4-pixel frame on each side plus 18 pixels of caption gives 22 on top. Scroll
    // bars add 16, so 3 + 16 = 19 on the right and bottom.
    const FrameCase cases[] = {
        {"overlapped window", WS_OVERLAPPEDWINDOW, {4, 22, 4, 4}},
        {"popup with border", WS_POPUP | WS_BORDER, {1, 1, 1, 1}},
        {"dialog frame", WS_POPUP | WS_DLGFRAME, {3, 3, 3, 3}},
        {"caption", WS_POPUP | WS_CAPTION, {3, 21, 3, 3}},
        {"caption and scroll bars", WS_POPUP | WS_CAPTION | WS_HSCROLL | WS_VSCROLL, {3, 21, 19, 19}},
        {"bare popup", WS_POPUP, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        // Every case uses the same 100,50 origin and 300x200 size, so only the insets differ.
        HWND w =
            CreateWindowExA(0, recordingClass(), "f", c.style, 100, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
        RECT const wr = uitest::windowRect(w);
        RECT const cr = uitest::clientRect(w);
        EXPECT_EQ(wr.left, 100) << c.name;
        EXPECT_EQ(wr.right - wr.left, 300) << c.name;
        // The client rect starts at 0,0, so right and bottom are the sizes. For the overlapped
        // case that is 300 - 8 = 292 by 200 - 26 = 174.
        EXPECT_EQ(cr.right, 300 - c.insets.left - c.insets.right) << c.name;
        EXPECT_EQ(cr.bottom, 200 - c.insets.top - c.insets.bottom) << c.name;
        POINT origin{0, 0};
        ClientToScreen(w, &origin);
        // The client origin sits the left and top insets inside the window origin, for example
        // 104,72 for the overlapped case.
        EXPECT_EQ(origin.x, 100 + c.insets.left) << c.name;
        EXPECT_EQ(origin.y, 50 + c.insets.top) << c.name;
        RECT adjusted = cr;
        // Going from client back to window size must give the 300 width used at creation.
        AdjustWindowRectEx(&adjusted, c.style, FALSE, 0);
        EXPECT_EQ(adjusted.right - adjusted.left, 300) << c.name;
        DestroyWindow(w);
    }
}

TEST_F(UserWindow, ChildrenAreInTheirParentsClientCoordinatesAndMovingTheParentSendsThemNothing)
{
    // Window at 10,10, so the client area starts at 10+4, 10+22.
    HWND p = makeTop("parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE); // at 10,10; client at 14,32
    HWND c = CreateWindowExA(0, recordingClass(), "c", WS_CHILD | WS_VISIBLE | WS_BORDER, 20, 30, 60, 40, p, (HMENU)5,
                             nullptr, nullptr);
    RECT r = uitest::windowRect(c);
    // 14 + 20 = 34 and 32 + 30 = 62: child positions are relative to the parent's client area.
    EXPECT_EQ(r.left, 34);
    EXPECT_EQ(r.top, 62);
    POINT pt{0, 0};
    MapWindowPoints(c, p, &pt, 1);
    // Maps the child's client origin. WS_BORDER adds 1, so 20 + 1 = 21 and 30 + 1 = 31.
    EXPECT_EQ(pt.x, 21);
    EXPECT_EQ(pt.y, 31);
    Log::get().take();
    MoveWindow(p, 110, 10, 200, 150, TRUE);
    // Moving the parent 100 to the right sends the child no messages, yet its screen left becomes
    // 34 + 100 = 134.
    for (const Seen& s : Log::get().take()) EXPECT_NE(s.hwnd, c) << UiMessageName(s.message);
    EXPECT_EQ(uitest::windowRect(c).left, 134);
    EXPECT_TRUE(IsChild(p, c));
    EXPECT_EQ(GetParent(c), p);
}

TEST_F(UserWindow, ShowWindowMinimizeMaximizeRestore)
{
    HWND w = makeTop("show", WS_OVERLAPPEDWINDOW);
    // ShowWindow returns the previous visibility: FALSE, since the window was created without
    // WS_VISIBLE.
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    // TRUE because the SW_SHOW above made it visible.
    EXPECT_TRUE(ShowWindow(w, SW_MINIMIZE));
    EXPECT_FALSE(uitest::visible(w));
    EXPECT_TRUE(IsIconic(w));
    ShowWindow(w, SW_MAXIMIZE);
    RECT r = uitest::windowRect(w);
    RECT desk = uitest::windowRect(GetDesktopWindow());
    // Maximizing fills the desktop window's rectangle.
    EXPECT_TRUE(EqualRect(&r, &desk));
    EXPECT_FALSE(IsIconic(w));
    ShowWindow(w, SW_RESTORE);
    r = uitest::windowRect(w);
    // Restore returns to the creation rectangle given by makeTop (left 10, width 200).
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.right - r.left, 200);
    EXPECT_TRUE(uitest::visible(w));
}

TEST_F(UserWindow, OwnedWindowsStayAboveTheirOwnerAndDieFirst)
{
    HWND owner = makeTop("owner");
    // Passing owner as the parent of a popup makes it owned, not a child.
    HWND owned = CreateWindowExA(0, recordingClass(), "owned", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, owner, nullptr,
                                 nullptr, nullptr);
    EXPECT_EQ(GetWindow(owned, GW_OWNER), owner);
    // Bringing the owner to the top still leaves the owned window above it.
    SetWindowPos(owner, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    auto tops = uitest::topLevelWindows();
    // Index in the list topLevelWindows returns. The check reads a lower index as higher in the
    // z-order.
    auto at = [&](HWND h) { return std::find(tops.begin(), tops.end(), h) - tops.begin(); };
    EXPECT_LT(at(owned), at(owner));
    Log::get().take();
    DestroyWindow(owner);
    EXPECT_FALSE(IsWindow(owned));
    auto seen = Log::get().take();
    ASSERT_FALSE(seen.empty());
    // The first WM_DESTROY belongs to the owned window, so it dies before its owner.
    auto firstDestroy = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.message == WM_DESTROY; });
    ASSERT_NE(firstDestroy, seen.end());
    EXPECT_EQ(firstDestroy->hwnd, owned);
}

TEST_F(UserWindow, EnableWindowSendsEnableOnlyOnChange)
{
    HWND w = makeTop("enable");
    Log::get().take();
    // EnableWindow returns whether the window was disabled before the call: FALSE the first time,
    // TRUE on the repeat.
    EXPECT_FALSE(EnableWindow(w, FALSE));
    EXPECT_TRUE(EnableWindow(w, FALSE));
    EXPECT_FALSE(uitest::enabled(w));
    EXPECT_TRUE(EnableWindow(w, TRUE));
    // Only the two real changes send WM_ENABLE. The repeated disable sends nothing.
    EXPECT_EQ(Log::get().names({WM_ENABLE}), (std::vector<std::string>{"WM_ENABLE", "WM_ENABLE"}));
}

TEST_F(UserWindow, CloseDefaultsDestroyTheWindow)
{
    HWND w = makeTop("close");
    // SC_CLOSE through DefWindowProcA leads to WM_CLOSE, whose default destroys the window.
    SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0);
    EXPECT_FALSE(IsWindow(w));
}

} // namespace

namespace {

LRESULT CALLBACK plainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

TEST(UserFaults, CallsFailThroughTheFaultRegistryOnTheirNthCall)
{
    HWND w = usertest::makeTop("faults");
    WNDCLASSA wc{};
    wc.lpfnWndProc = plainProc;
    wc.lpszClassName = "UserTestFaulted";
    WNDCLASSEXA wcx{};
    wcx.cbSize = sizeof wcx;
    wcx.lpfnWndProc = plainProc;
    wcx.lpszClassName = "UserTestFaultedEx";
    struct Case {
        const char* function;
        std::function<LONG_PTR()> call;
    } const cases[] = {
        {"RegisterClassA",
         [&] {
             ATOM a = RegisterClassA(&wc);
             // Unregisters after each success so the next call registers afresh instead of failing
             // as a duplicate.
             if (a) UnregisterClassA(wc.lpszClassName, nullptr);
             return (LONG_PTR)a;
         }},
        {"RegisterClassExA",
         [&] {
             ATOM a = RegisterClassExA(&wcx);
             if (a) UnregisterClassA(wcx.lpszClassName, nullptr);
             return (LONG_PTR)a;
         }},
        {"CreateWindowExA",
         [&] {
             HWND made =
                 CreateWindowExA(0, usertest::recordingClass(), "x", 0, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
             // Destroys each window made, so the calls leave no windows behind.
             if (made) DestroyWindow(made);
             return (LONG_PTR)made;
         }},
        {"GlobalAddAtomA", [] { return (LONG_PTR)GlobalAddAtomA("UserTest.FaultAtom"); }},
        {"SetPropA", [&] { return (LONG_PTR)SetPropA(w, "UserTest.FaultProp", (HANDLE)1); }},
        {"SetTimer", [&] { return (LONG_PTR)SetTimer(w, 3, 100, nullptr); }},
        {"PostMessageA", [&] { return (LONG_PTR)PostMessageA(w, WM_USER + 1, 0, 0); }},
        {"GetDC",
         [&] {
             HDC dc = GetDC(w);
             if (dc) ReleaseDC(w, dc);
             return (LONG_PTR)dc;
         }},
    };
    for (const auto& c : cases) {
        // Armed so that, as the checks below expect, only the second call to the named function
        // fails, with ERROR_GEN_FAILURE, while the first and third work.
        uitest::failCall(c.function, 2, 0);
        EXPECT_NE(c.call(), 0) << c.function << ": the first call works";
        // Clears the error so only the failed call can set ERROR_GEN_FAILURE.
        SetLastError(0);
        EXPECT_EQ(c.call(), 0) << c.function << ": the second is failed";
        EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE) << c.function;
        EXPECT_NE(c.call(), 0) << c.function << ": and the third works again";
    }
    // Cleanup of what the successful calls left: the property, every atom reference, the timer and
    // the window.
    RemovePropA(w, "UserTest.FaultProp");
    ATOM const atom = GlobalFindAtomA("UserTest.FaultAtom");
    while (uitest::atomReferences(atom) > 0) GlobalDeleteAtom(atom);
    KillTimer(w, 3);
    DestroyWindow(w);
    usertest::drain();
}

} // namespace
