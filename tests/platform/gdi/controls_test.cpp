// The built-in controls: their messages, and which notifications user input
// and program calls send (user input notifies, programmatic changes do not,
// but WM_SETTEXT on a single-line edit); EM_GETLINE's capacity, CB_ERR
// answers, SB_ENDSCROLL after every scroll action; one picture of the look.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "gdi/user/user_testapi.h"
#include "uitest.h"
#include "uitest_windows.h"
#include "user_test_support.h"
#include "winui.h"

namespace {

// A notification the host received: WM_COMMAND's code, WM_NOTIFY's code,
// or WM_HSCROLL / WM_VSCROLL's code and position.
struct Note {
    // Which of WM_COMMAND, WM_NOTIFY, WM_HSCROLL or WM_VSCROLL brought the note; codes() and
    // count() filter on it.
    UINT message;
    // The control id from LOWORD(wParam) or NMHDR::idFrom; scroll notes always store 0 here.
    int id;
    UINT code;
    // Only scroll notes fill this, from HIWORD(wParam) read as signed; every other note stores 0.
    int position;
    // The sending control from lParam or hwndFrom; for a window's own frame scroll bar lParam is
    // null, so this stays nullptr.
    HWND from;
};

// A function-local static, so the list outlives each test; make() clears it after every control it
// creates, and tests clear it between phases.
std::vector<Note>& notes()
{
    static std::vector<Note> list;
    return list;
}

// What hostProc answers to TCN_SELCHANGING: nonzero refuses the tab change. SetUp sets it back to
// 0 for every test.
LRESULT g_selChangingAnswer = 0;

// Records the notifications children send their parent and passes every other message to
// DefWindowProcA, so the host behaves as a plain window.
LRESULT CALLBACK hostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_COMMAND:
        // For WM_COMMAND the id is in the low word of wParam, the notification code in the high
        // word, and the control handle in lParam.
        notes().push_back(Note{message, LOWORD(wParam), HIWORD(wParam), 0, (HWND)lParam});
        return 0;
    case WM_NOTIFY: {
        const NMHDR* h = (const NMHDR*)lParam;
        notes().push_back(Note{message, (int)h->idFrom, h->code, 0, h->hwndFrom});
        // Only TCN_SELCHANGING gets an answer that matters; every other WM_NOTIFY returns 0.
        return h->code == TCN_SELCHANGING ? g_selChangingAnswer : 0;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
        // Casting the high word through short keeps positions signed, so 0xFFFF reads as -1 and
        // not 65535; the thumb codes carry the position here.
        notes().push_back(Note{message, 0, LOWORD(wParam), (int)(short)HIWORD(wParam), (HWND)lParam});
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

// Each test gets a fresh visible host window that receives its children's notifications through
// hostProc; the window is destroyed again in TearDown.
class Controls : public usertest::ManualClock {
protected:
    void SetUp() override
    {
        ManualClock::SetUp();
        // The static initialiser runs only once per process, so the class is registered before the
        // first host is created and never again.
        static bool registered = [] {
            usertest::registerClass("ControlsTestHost", hostProc);
            return true;
        }();
        (void)registered;
        host_ = CreateWindowExA(0, "ControlsTestHost", "controls", WS_OVERLAPPED | WS_CAPTION | WS_VISIBLE, 40, 40, 420,
                                300, nullptr, nullptr, nullptr, nullptr);
        // Pumping here lets the host's creation messages be handled before the test starts.
        uitest::pump();
        g_selChangingAnswer = 0;
    }
    void TearDown() override
    {
        // Destroying the host also destroys every child that make() created on it.
        DestroyWindow(host_);
        uitest::pump();
        ManualClock::TearDown();
    }
    // Creates a visible child of the host with the given id, pumps, then clears the notes, so
    // whatever creation sent is not counted and counts start at zero for this control. Notes from
    // earlier controls are cleared as well.
    HWND make(const char* cls, const char* text, DWORD style, int x, int y, int cx, int cy, int id)
    {
        HWND h = CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, host_, (HMENU)(LONG_PTR)id,
                                 nullptr, nullptr);
        uitest::pump();
        notes().clear();
        return h;
    }
    // The codes of all recorded notes of one message kind, in the order they arrived.
    static std::vector<UINT> codes(UINT message = WM_COMMAND)
    {
        std::vector<UINT> out;
        for (const Note& n : notes())
            if (n.message == message) out.push_back(n.code);
        return out;
    }
    // How many recorded notes of the given message carry the given code.
    static size_t count(UINT code, UINT message = WM_COMMAND)
    {
        size_t n = 0;
        for (UINT c : codes(message)) n += c == code;
        return n;
    }
    HWND host_ = nullptr;
};

// Buttons ----------------------------------------------------------------------

TEST_F(Controls, ButtonKindsAnswerClicksWithTheirCheckStateAndOneNotification)
{
    // One button style, how many times it is clicked, and the BM_GETCHECK answer expected
    // afterwards.
    struct Case {
        DWORD style;
        int clicks;
        UINT check;
    } const cases[] = {
        {BS_PUSHBUTTON, 1, BST_UNCHECKED}, {BS_DEFPUSHBUTTON, 1, BST_UNCHECKED}, {BS_CHECKBOX, 1, BST_UNCHECKED},
        {BS_AUTOCHECKBOX, 1, BST_CHECKED}, {BS_AUTOCHECKBOX, 2, BST_UNCHECKED},  {BS_AUTO3STATE, 2, BST_INDETERMINATE},
        {BS_AUTO3STATE, 3, BST_UNCHECKED}, {BS_AUTORADIOBUTTON, 2, BST_CHECKED},
    };
    // The plain check box stays unchecked because only the automatic styles change their own
    // state; an automatic three-state box runs through checked, indeterminate and unchecked, so
    // two clicks give indeterminate and three give unchecked.
    for (const Case& c : cases) {
        // Every case uses id 7 again; this is possible because the previous button is destroyed at
        // the end of its loop pass.
        HWND b = make(WC_BUTTONA, "button", c.style | WS_TABSTOP, 10, 10, 100, 24, 7);
        for (int i = 0; i < c.clicks; ++i) uitest::click(b);
        EXPECT_EQ(SendMessageA(b, BM_GETCHECK, 0, 0), (LRESULT)c.check) << c.style;
        // Each click sends exactly one BN_CLICKED, even when it leaves the check state as it was,
        // as it does for a radio button clicked twice.
        EXPECT_EQ(count(BN_CLICKED), (size_t)c.clicks) << c.style;
        // The click gives the button the focus.
        EXPECT_EQ(GetFocus(), b);
        DestroyWindow(b);
    }
}

// BM_SETCHECK changes the state without telling the parent, while BM_CLICK and the space key both
// toggle the state and send BN_CLICKED.
TEST_F(Controls, ProgramChecksDoNotNotifyButBmClickAndSpaceDo)
{
    HWND b = make(WC_BUTTONA, "check", BS_AUTOCHECKBOX, 10, 10, 100, 24, 7);
    SendMessageA(b, BM_SETCHECK, BST_CHECKED, 0);
    EXPECT_TRUE(uitest::checked(b));
    EXPECT_TRUE(notes().empty());
    SendMessageA(b, BM_CLICK, 0, 0);
    EXPECT_FALSE(uitest::checked(b));
    EXPECT_EQ(count(BN_CLICKED), 1u);
    SetFocus(b);
    uitest::key(VK_SPACE, uitest::kNone, ' ');
    EXPECT_TRUE(uitest::checked(b));
    EXPECT_EQ(count(BN_CLICKED), 2u);
    // Unchecking through uitest::check notifies like a click: the count goes from 2 to 3.
    uitest::check(b, false);
    EXPECT_FALSE(uitest::checked(b));
    EXPECT_EQ(count(BN_CLICKED), 3u);
}

// A press that is released outside the button sends no click and still releases the capture; a
// disabled button ignores both the mouse and BM_CLICK.
TEST_F(Controls, AClickNeedsDownAndUpInsideAnEnabledButton)
{
    HWND b = make(WC_BUTTONA, "push", BS_PUSHBUTTON, 10, 10, 100, 24, 7);
    RECT r = uitest::windowRect(b);
    uitest::drag(POINT{r.left + 5, r.top + 5}, POINT{r.right + 30, r.bottom + 30}); // released outside
    EXPECT_EQ(count(BN_CLICKED), 0u);
    EXPECT_EQ(GetCapture(), nullptr);
    EnableWindow(b, FALSE);
    uitest::click(b);
    SendMessageA(b, BM_CLICK, 0, 0);
    EXPECT_EQ(count(BN_CLICKED), 0u);
    EnableWindow(b, TRUE);
    uitest::click(b);
    EXPECT_EQ(count(BN_CLICKED), 1u);
}

// A group runs from a WS_GROUP button up to the next one. Because "d" starts its own group,
// clicking a and then c clears a and b but leaves d checked.
TEST_F(Controls, AutomaticRadioButtonsClearTheirGroupOnly)
{
    HWND a = make(WC_BUTTONA, "a", BS_AUTORADIOBUTTON | WS_GROUP, 10, 10, 80, 20, 1);
    HWND b = make(WC_BUTTONA, "b", BS_AUTORADIOBUTTON, 10, 30, 80, 20, 2);
    HWND c = make(WC_BUTTONA, "c", BS_AUTORADIOBUTTON, 10, 50, 80, 20, 3);
    HWND other = make(WC_BUTTONA, "d", BS_AUTORADIOBUTTON | WS_GROUP, 10, 70, 80, 20, 4);
    uitest::click(other);
    uitest::click(a);
    uitest::click(c);
    EXPECT_FALSE(uitest::checked(a));
    EXPECT_FALSE(uitest::checked(b));
    EXPECT_TRUE(uitest::checked(c));
    EXPECT_TRUE(uitest::checked(other)); // another group
    EXPECT_TRUE(CheckRadioButton(host_, 1, 3, 2));
    EXPECT_EQ(IsDlgButtonChecked(host_, 2), (UINT)BST_CHECKED);
    EXPECT_EQ(IsDlgButtonChecked(host_, 3), (UINT)BST_UNCHECKED);
    // Id 9 lies outside the range 1 to 3, so CheckRadioButton fails.
    EXPECT_FALSE(CheckRadioButton(host_, 1, 3, 9));
}

// Edits --------------------------------------------------------------------------

TEST_F(Controls, EnChangeFollowsUserEditsAndOnlyTheSingleLineSetText)
{
    // A named action on a fresh edit of the given style, and how many EN_CHANGE notifications it
    // must send.
    struct Case {
        const char* name;
        DWORD style;
        std::function<void(HWND)> act;
        size_t changes;
    };
    // Typing sends one change per character, so "abc" gives 3. With ES_NUMBER the letters are
    // refused and "a1b2" gives 2. SetWindowTextA notifies only on a single-line edit.
    // EM_REPLACESEL and EM_SETSEL stay silent. A keystroke that changes nothing, such as backspace
    // at the start, Return in a single line, or any key in a read-only edit, sends nothing.
    std::vector<Case> const cases = {
        {"typing", 0, [](HWND e) { uitest::type(e, "abc"); }, 3},
        {"set text, single line", 0, [](HWND e) { SetWindowTextA(e, "x"); }, 1},
        {"set text, multi-line", ES_MULTILINE, [](HWND e) { SetWindowTextA(e, "x"); }, 0},
        {"replace selection", 0, [](HWND e) { SendMessageA(e, EM_REPLACESEL, 0, (LPARAM) "zz"); }, 0},
        {"set selection", 0, [](HWND e) { SendMessageA(e, EM_SETSEL, 0, -1); }, 0},
        {"backspace at the start", 0, [](HWND e) { uitest::type(e, "\b"); }, 0},
        {"return in a single line", 0, [](HWND e) { uitest::type(e, "\n"); }, 0},
        {"read-only", ES_READONLY, [](HWND e) { uitest::type(e, "abc\b"); }, 0},
        {"digits only", ES_NUMBER, [](HWND e) { uitest::type(e, "a1b2"); }, 2},
    };
    for (const Case& c : cases) {
        // Every case makes a new edit with id 9 and destroys it afterwards, so each count starts
        // at zero.
        HWND e = make(WC_EDITA, "", c.style | WS_BORDER, 10, 10, 200, 40, 9);
        c.act(e);
        EXPECT_EQ(count(EN_CHANGE), c.changes) << c.name;
        DestroyWindow(e);
    }
}

// Home then Delete removes "a" and leaves "bc". End, Left and backspace delete "b" and leave "c".
// Shift+Right from offset 0 selects "c", and typing "Q" replaces the selection.
TEST_F(Controls, EditKeysMoveTheCaretAndDeleteWhole)
{
    HWND e = make(WC_EDITA, "", WS_BORDER, 10, 10, 200, 24, 9);
    uitest::type(e, "abc");
    uitest::key(VK_HOME);
    uitest::key(VK_DELETE);
    EXPECT_EQ(uitest::text(e), "bc");
    uitest::key(VK_END);
    uitest::key(VK_LEFT);
    uitest::typeKeys("\b");
    EXPECT_EQ(uitest::text(e), "c");
    uitest::key(VK_LEFT, uitest::kNone);
    uitest::key(VK_RIGHT, uitest::kShift);
    EXPECT_EQ(uitest::editSelection(e), (std::pair<int, int>{0, 1}));
    uitest::typeKeys("Q");
    EXPECT_EQ(uitest::text(e), "Q");
}

TEST_F(Controls, MultiLineEditsKeepCrLfAndAnswerLineQueries)
{
    HWND e = make(WC_EDITA, "", ES_MULTILINE | ES_WANTRETURN | WS_BORDER, 10, 10, 200, 80, 9);
    uitest::type(e, "one\ntwo words\n\nlast");
    EXPECT_EQ(uitest::text(e), "one\r\ntwo words\r\n\r\nlast");
    EXPECT_EQ(uitest::editLines(e), (std::vector<std::string>{"one", "two words", "", "last"}));
    EXPECT_EQ(SendMessageA(e, EM_GETLINECOUNT, 0, 0), 4);
    EXPECT_EQ(SendMessageA(e, EM_LINEINDEX, 1, 0), 5);
    EXPECT_EQ(SendMessageA(e, EM_LINEINDEX, 9, 0), -1);
    EXPECT_EQ(SendMessageA(e, EM_LINEFROMCHAR, 6, 0), 1);
    // -1: the caret line without a selection; with one, what is left unselected.
    EXPECT_EQ(SendMessageA(e, EM_LINELENGTH, (WPARAM)-1, 0), 4);
    // The selection 7..9 lies inside "two words", which spans 5..14. The unselected parts are 2
    // characters before it and 5 after, and 2 + 5 gives the 7 expected next.
    SendMessageA(e, EM_SETSEL, 7, 9);
    EXPECT_EQ(SendMessageA(e, EM_LINEFROMCHAR, (WPARAM)-1, 0), 1);
    EXPECT_EQ(SendMessageA(e, EM_LINELENGTH, (WPARAM)-1, 0), 7);
    SendMessageA(e, EM_SETSEL, 2, 1000); // clamped to the text
    EXPECT_EQ(uitest::editSelection(e), (std::pair<int, int>{2, 22}));
    // Up from the caret at the end of "last" lands on the empty line, whose only offset is 16.
    uitest::key(VK_UP);
    EXPECT_EQ(uitest::editSelection(e), (std::pair<int, int>{16, 16})); // the empty line
    // Without ES_WANTRETURN, Return types nothing.
    HWND plain = make(WC_EDITA, "", ES_MULTILINE | WS_BORDER, 10, 100, 200, 40, 10);
    uitest::type(plain, "a\nb");
    EXPECT_EQ(uitest::text(plain), "ab");
}

// EM_GETLINE reads its capacity from the first WORD of the buffer and writes no terminator. Each
// case pre-fills the buffer with '#' so that any byte written beyond the count shows up.
TEST_F(Controls, GetLineWritesAtMostTheCapacityAndNoTerminator)
{
    HWND e = make(WC_EDITA, "hello\r\nworld", ES_MULTILINE, 10, 10, 200, 40, 9);
    struct Case {
        WPARAM line;
        WORD capacity;
        LRESULT count;
        const char* bytes;
    } const cases[] = {{0, 3, 3, "hel"}, {1, 10, 5, "world"}, {0, 0, 0, ""}, {2, 10, 0, ""}, {(WPARAM)-1, 10, 0, ""}};
    for (const Case& c : cases) {
        char buffer[16];
        memset(buffer, '#', sizeof buffer);
        memcpy(buffer, &c.capacity, sizeof c.capacity);
        EXPECT_EQ(SendMessageA(e, EM_GETLINE, c.line, (LPARAM)buffer), c.count) << c.line << " " << c.capacity;
        EXPECT_EQ(std::string(buffer, (size_t)c.count), c.bytes);
        // The check looks at index 2 or more, because bytes 0 and 1 held the capacity and are not
        // '#' even when nothing was written.
        EXPECT_EQ(buffer[std::max<size_t>((size_t)c.count, 2)], '#') << "written past the line";
    }
    char small[4] = {};
    // Unlike EM_GETLINE, WM_GETTEXT leaves room for the terminator: with 4 bytes it copies 3
    // characters.
    EXPECT_EQ(SendMessageA(e, WM_GETTEXT, sizeof small, (LPARAM)small), 3);
    EXPECT_STREQ(small, "hel");
}

// With a limit of 3, the "d" in "abcd" is dropped and one EN_MAXTEXT is sent. Inserting at a
// collapsed selection finds no room, so the text stays the same. Replacing one character leaves
// room for one, so only "x" of "xyz" goes in, giving "axc".
TEST_F(Controls, TheLimitCutsTypingAndReplacementAndSaysSo)
{
    HWND e = make(WC_EDITA, "", WS_BORDER, 10, 10, 200, 24, 9);
    SendMessageA(e, EM_LIMITTEXT, 3, 0);
    uitest::type(e, "abcd");
    EXPECT_EQ(uitest::text(e), "abc");
    EXPECT_EQ(count(EN_MAXTEXT), 1u);
    SendMessageA(e, EM_SETSEL, 1, 1);
    SendMessageA(e, EM_REPLACESEL, 0, (LPARAM) "xyz");
    EXPECT_EQ(uitest::text(e), "abc");
    SendMessageA(e, EM_SETSEL, 1, 2);
    SendMessageA(e, EM_REPLACESEL, 0, (LPARAM) "xyz");
    EXPECT_EQ(uitest::text(e), "axc");
}

// Focus notes arrive in order: a gains the focus, a loses it, then b gains it. Clicks change no
// text, so no EN_CHANGE is mixed in.
TEST_F(Controls, EditsTellTheirParentAboutFocus)
{
    HWND a = make(WC_EDITA, "", WS_BORDER, 10, 10, 100, 24, 1);
    HWND b = make(WC_EDITA, "", WS_BORDER, 10, 40, 100, 24, 2);
    uitest::click(a);
    uitest::click(b);
    std::vector<std::pair<int, UINT>> seen;
    for (const Note& n : notes()) seen.push_back({n.id, n.code});
    EXPECT_EQ(seen, (std::vector<std::pair<int, UINT>>{{1, EN_SETFOCUS}, {1, EN_KILLFOCUS}, {2, EN_SETFOCUS}}));
    EXPECT_EQ(uitest::focus(b), b);
}

// Combo boxes ---------------------------------------------------------------------------

TEST_F(Controls, ComboMessagesAnswerRowsAndCbErr)
{
    // The list is not sorted, so CB_ADDSTRING appends and returns the new index. Inserting at 9
    // when there are only 2 rows fails with CB_ERR.
    HWND c = make(WC_COMBOBOXA, "", CBS_DROPDOWNLIST, 10, 10, 150, 22, 5);
    EXPECT_EQ(SendMessageA(c, CB_ADDSTRING, 0, (LPARAM) "Alpha"), 0);
    EXPECT_EQ(SendMessageA(c, CB_ADDSTRING, 0, (LPARAM) "Gamma"), 1);
    EXPECT_EQ(SendMessageA(c, CB_INSERTSTRING, 1, (LPARAM) "Beta"), 1);
    EXPECT_EQ(SendMessageA(c, CB_INSERTSTRING, 9, (LPARAM) "far"), CB_ERR);
    EXPECT_EQ(uitest::comboRows(c), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, 2, 0), 2);
    EXPECT_EQ(uitest::text(c), "Gamma");
    EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, 3, 0), CB_ERR); // out of range clears
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR);
    SendMessageA(c, CB_SETCURSEL, 1, 0);
    EXPECT_EQ(SendMessageA(c, CB_SETCURSEL, (WPARAM)-1, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR);
    // CB_FINDSTRINGEXACT ignores case, so "beta" finds "Beta". Starting after row 1, the search
    // wraps round to row 1. A prefix such as "Bet" is not an exact match.
    EXPECT_EQ(SendMessageA(c, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM) "beta"), 1);
    EXPECT_EQ(SendMessageA(c, CB_FINDSTRINGEXACT, 1, (LPARAM) "beta"), 1); // wraps round
    EXPECT_EQ(SendMessageA(c, CB_FINDSTRINGEXACT, (WPARAM)-1, (LPARAM) "Bet"), CB_ERR);
    EXPECT_EQ(SendMessageA(c, CB_GETLBTEXTLEN, 2, 0), 5);
    EXPECT_EQ(SendMessageA(c, CB_GETLBTEXTLEN, 3, 0), CB_ERR);
    char text[8];
    EXPECT_EQ(SendMessageA(c, CB_GETLBTEXT, 7, (LPARAM)text), CB_ERR);
    // On 64-bit builds the value uses bits above 32, so the round trip proves that item data keeps
    // the full LPARAM width.
    LPARAM const wide = (LPARAM)(sizeof(LPARAM) == 8 ? (LONG_PTR)0x123456789ABCLL : (LONG_PTR)0x12345678);
    EXPECT_EQ(SendMessageA(c, CB_SETITEMDATA, 2, wide), CB_OKAY);
    EXPECT_EQ(SendMessageA(c, CB_GETITEMDATA, 2, 0), wide);
    EXPECT_EQ(SendMessageA(c, CB_GETITEMDATA, 5, 0), CB_ERR);
    // With "Gamma" selected, deleting row 0 returns the 2 rows left, and the selection moves down
    // to 1 with its row. Deleting that selected row clears the selection.
    SendMessageA(c, CB_SETCURSEL, 2, 0);
    EXPECT_EQ(SendMessageA(c, CB_DELETESTRING, 0, 0), 2);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), 1); // follows its row
    EXPECT_EQ(SendMessageA(c, CB_DELETESTRING, 1, 0), 1);
    EXPECT_EQ(SendMessageA(c, CB_GETCURSEL, 0, 0), CB_ERR);
    EXPECT_EQ(SendMessageA(c, CB_DELETESTRING, 4, 0), CB_ERR);
    EXPECT_TRUE(notes().empty()); // nothing of this notifies
}

// Thirty rows are more than the open list shows, so picking row 27 needs the list to scroll.
TEST_F(Controls, PickingARowOpensTheListAndNotifiesInOrder)
{
    HWND c = make(WC_COMBOBOXA, "", CBS_DROPDOWNLIST | WS_TABSTOP, 10, 10, 150, 22, 5);
    for (int i = 0; i < 30; ++i) SendMessageA(c, CB_ADDSTRING, 0, (LPARAM)("row " + std::to_string(i)).c_str());
    ASSERT_TRUE(uitest::selectCombo(c, 2));
    EXPECT_EQ(codes(), (std::vector<UINT>{CBN_SETFOCUS, CBN_DROPDOWN, CBN_CLOSEUP, CBN_SELCHANGE}));
    EXPECT_EQ(uitest::comboSelection(c), 2);
    EXPECT_FALSE(uitest::comboOpen(c));
    notes().clear();
    ASSERT_TRUE(uitest::selectCombo(c, "row 27")); // past the rows shown: the list scrolls
    EXPECT_EQ(uitest::comboSelection(c), 27);
    EXPECT_EQ(count(CBN_SELCHANGE), 1u);
    notes().clear();
    // Down moves from 27 to 28 and Home moves to 0, two changes in all; the second Home changes
    // nothing and sends nothing.
    uitest::key(VK_DOWN);
    uitest::key(VK_HOME);
    uitest::key(VK_HOME); // already there: no change, no notification
    EXPECT_EQ(uitest::comboSelection(c), 0);
    EXPECT_EQ(count(CBN_SELCHANGE), 2u);
    EXPECT_FALSE(uitest::selectCombo(c, 30));
    EXPECT_FALSE(uitest::selectCombo(c, "missing"));
}

// Under a loop that takes only the dialog's messages and its children's (a
// panel's own loop), the open list still shows its rows, scrolls and takes
// a click: it is painted at once and the combo hands it the mouse.
TEST_F(Controls, AnOpenListWorksUnderALoopThatTakesOnlyItsDialogsMessages)
{
    HWND c = make(WC_COMBOBOXA, "", CBS_DROPDOWNLIST | WS_TABSTOP, 10, 10, 150, 22, 5);
    for (int i = 0; i < 20; ++i) SendMessageA(c, CB_ADDSTRING, 0, (LPARAM)("row " + std::to_string(i)).c_str());
    // Takes only the messages of the host and its children, as a panel's own loop would, so
    // anything that needs other messages to arrive would stall here.
    auto drain = [this] {
        MSG m;
        while (PeekMessageA(&m, host_, 0, 0, PM_REMOVE)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    };
    // A mouse press and release with the filtered loop run after each half.
    auto press = [&](POINT p) {
        uitest::mouseDown(p);
        drain();
        uitest::mouseUp(p);
        drain();
    };
    RECT r;
    GetWindowRect(c, &r);
    // Pressing near the combo's right edge at its vertical middle opens the list.
    press(POINT{r.right - 8, (r.top + r.bottom) / 2});
    HWND const list = QvlUiComboList(c);
    ASSERT_NE(list, nullptr) << "the list did not open";
    RECT row;
    // Reads six characters drawn at the row's top-left corner, inset by 2 pixels, from a picture
    // of the list alone. It gives "(not shown)" when the row has no rectangle.
    auto rowText = [&](int n) {
        if (!QvlUiListRowRect(list, n, &row)) return std::string("(not shown)");
        POINT at{row.left + 2, row.top + 2};
        ScreenToClient(list, &at);
        return uitest::readText(uitest::capture(list, uitest::Capture::Alone), at.x, at.y, 6);
    };
    EXPECT_EQ(rowText(0), "row 0");
    EXPECT_EQ(rowText(11), "row 11");
    RECT frame;
    GetWindowRect(list, &frame);
    // Nine pixels inside the list frame's lower-right corner is the vertical bar's lower arrow.
    // One line down makes position 1 and brings row 12 into view.
    press(POINT{frame.right - 9, frame.bottom - 9}); // the scroll bar's lower arrow
    EXPECT_EQ(GetScrollPos(list, SB_VERT), 1);
    EXPECT_EQ(rowText(12), "row 12");
    ASSERT_TRUE(QvlUiListRowRect(list, 5, &row));
    // A click on row 5 picks it, closes the list, sends a single CBN_SELCHANGE and releases the
    // mouse capture.
    press(uitest::centre(row));
    EXPECT_EQ(uitest::comboSelection(c), 5);
    EXPECT_FALSE(uitest::comboOpen(c));
    EXPECT_EQ(count(CBN_SELCHANGE), 1u);
    EXPECT_EQ(GetCapture(), nullptr);
    press(POINT{r.right - 8, (r.top + r.bottom) / 2});
    ASSERT_TRUE(uitest::comboOpen(c));
    // A press 200 pixels below the combo falls outside the list, which closes and keeps row 5.
    press(POINT{r.left + 5, r.bottom + 200}); // outside the list: it closes, nothing is picked
    EXPECT_FALSE(uitest::comboOpen(c));
    EXPECT_EQ(uitest::comboSelection(c), 5);
    uitest::pump();
}

// A CBS_DROPDOWN combo has an edit field: picking a row fills it, and SetWindowTextA replaces that
// text freely.
TEST_F(Controls, TheDropDownComboEditsItsText)
{
    HWND c = make(WC_COMBOBOXA, "", CBS_DROPDOWN, 10, 10, 150, 22, 5);
    SendMessageA(c, CB_ADDSTRING, 0, (LPARAM) "first");
    ASSERT_TRUE(uitest::selectCombo(c, 0));
    EXPECT_EQ(uitest::text(c), "first");
    SetWindowTextA(c, "typed");
    EXPECT_EQ(uitest::text(c), "typed");
}

// Tabs and the status bar ---------------------------------------------------------------

TEST_F(Controls, TabClicksAskThenChangeAndProgramSelectionIsSilent)
{
    // Inserting at index 99, past the end, appends each tab.
    HWND t = make(WC_TABCONTROLA, "", 0, 10, 10, 300, 150, 3);
    for (const char* label : {"One", "Two", "Three"}) {
        TCITEMA item{TCIF_TEXT, 0, 0, (LPSTR)label, 0, 0, 0};
        SendMessageA(t, TCM_INSERTITEMA, 99, (LPARAM)&item);
    }
    EXPECT_EQ(uitest::tabs(host_), (std::vector<std::string>{"One", "Two", "Three"}));
    EXPECT_EQ(uitest::currentTab(host_), 0);
    ASSERT_TRUE(uitest::selectTab(host_, "Three"));
    EXPECT_EQ(codes(WM_NOTIFY), (std::vector<UINT>{TCN_SELCHANGING, TCN_SELCHANGE}));
    EXPECT_EQ(uitest::currentTab(host_), 2);
    notes().clear();
    // With the refusal set, a click sends TCN_SELCHANGING but no TCN_SELCHANGE, and the selection
    // stays at 2.
    g_selChangingAnswer = 1; // the page refuses to be left
    uitest::selectTab(host_, "One");
    EXPECT_EQ(uitest::currentTab(host_), 2);
    EXPECT_EQ(codes(WM_NOTIFY), (std::vector<UINT>{TCN_SELCHANGING}));
    notes().clear();
    // TCM_SETCURSEL returns the previous index. An index out of range returns -1 and leaves the
    // selection as it was.
    EXPECT_EQ(SendMessageA(t, TCM_SETCURSEL, 1, 0), 2);
    EXPECT_EQ(SendMessageA(t, TCM_SETCURSEL, 7, 0), -1);
    EXPECT_EQ(uitest::currentTab(host_), 1);
    EXPECT_TRUE(notes().empty());
    EXPECT_TRUE(SendMessageA(t, TCM_DELETEITEM, 0, 0));
    EXPECT_EQ(uitest::currentTab(host_), 0); // "Two" moved down with its index
    EXPECT_FALSE(SendMessageA(t, TCM_DELETEITEM, 5, 0));
}

// At 120 pixels wide, four labels wrap onto more than one row. The display area is measured once
// before the tabs exist and once after, so the extra row shows as a larger top.
TEST_F(Controls, MultiLineTabsWrapAndTheDisplayAreaShrinks)
{
    HWND t = make(WC_TABCONTROLA, "", TCS_MULTILINE, 10, 10, 120, 150, 3);
    RECT single{0, 0, 120, 150};
    SendMessageA(t, TCM_ADJUSTRECT, FALSE, (LPARAM)&single);
    for (const char* label : {"Configure", "Camera", "Sequence", "Display"}) {
        TCITEMA item{TCIF_TEXT, 0, 0, (LPSTR)label, 0, 0, 0};
        SendMessageA(t, TCM_INSERTITEMA, 99, (LPARAM)&item);
    }
    RECT first, last;
    SendMessageA(t, TCM_GETITEMRECT, 0, (LPARAM)&first);
    SendMessageA(t, TCM_GETITEMRECT, 3, (LPARAM)&last);
    EXPECT_GT(last.top, first.top);
    RECT area{0, 0, 120, 150};
    SendMessageA(t, TCM_ADJUSTRECT, FALSE, (LPARAM)&area);
    EXPECT_GT(area.top, single.top);
    RECT back = area;
    // TCM_ADJUSTRECT with TRUE turns a display area back into the control's rectangle, so the
    // round trip returns the original 120 by 150.
    SendMessageA(t, TCM_ADJUSTRECT, TRUE, (LPARAM)&back);
    EXPECT_TRUE(EqualRect(&back, &static_cast<const RECT&>(RECT{0, 0, 120, 150})));
    ASSERT_TRUE(uitest::selectTab(host_, "Display"));
    EXPECT_EQ(uitest::currentTab(host_), 3);
}

TEST_F(Controls, StatusBarPanesHoldTheirTexts)
{
    // Created with zero size; the bar places itself along the bottom of the host's client area at
    // full width.
    HWND s = CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, host_, (HMENU)0xE801, nullptr,
                             nullptr);
    RECT host = uitest::clientRect(host_);
    RECT bar;
    GetWindowRect(s, &bar);
    MapWindowPoints(nullptr, host_, (LPPOINT)&bar, 2);
    EXPECT_EQ(bar.bottom, host.bottom); // placed along the bottom
    EXPECT_EQ(bar.right - bar.left, host.right);
    // The right edges of the three panes; -1 stretches the last pane to the bar's right end.
    int const edges[] = {100, 200, -1};
    EXPECT_TRUE(SendMessageA(s, SB_SETPARTS, 3, (LPARAM)edges));
    EXPECT_TRUE(SendMessageA(s, SB_SETTEXTA, 1, (LPARAM) "middle"));
    // Only panes 0 to 2 exist, so pane 3 is refused; SetWindowTextA writes pane 0.
    EXPECT_FALSE(SendMessageA(s, SB_SETTEXTA, 3, (LPARAM) "none"));
    SetWindowTextA(s, "first");
    EXPECT_EQ(uitest::statusPanes(s), (std::vector<std::string>{"first", "middle", ""}));
    EXPECT_FALSE(SendMessageA(s, SB_SETPARTS, 0, (LPARAM)edges));
    EXPECT_EQ(GetDlgItem(host_, 0xE801), s);
    uitest::pump();
    uitest::Picture const p = uitest::capture(s, uitest::Capture::Alone);
    // The middle pane starts at x 100, and its text is read 6 pixels further in.
    EXPECT_EQ(uitest::readText(p, 106, 5), "middle");
}

// Scroll bars ----------------------------------------------------------------------

TEST_F(Controls, ScrollActionsReportAndEndWithoutMovingTheBar)
{
    HWND bar = make(WC_SCROLLBARA, "", SBS_VERT, 300, 10, 16, 200, 8);
    // Range 0 to 100, page 10, position 20.
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, 100, 10, 20, 0};
    SetScrollInfo(bar, SB_CTL, &info, TRUE);
    struct Case {
        int code;
    } const cases[] = {{SB_LINEUP}, {SB_LINEDOWN}, {SB_PAGEUP}, {SB_PAGEDOWN}};
    // Every action is reported and then followed by SB_ENDSCROLL. hostProc never moves the bar, so
    // the position stays at 20 after each one.
    for (const Case& c : cases) {
        notes().clear();
        uitest::scroll(bar, SB_CTL, c.code);
        EXPECT_EQ(codes(WM_VSCROLL), (std::vector<UINT>{(UINT)c.code, SB_ENDSCROLL})) << c.code;
        EXPECT_EQ(notes().front().from, bar);
        EXPECT_EQ(GetScrollPos(bar, SB_CTL), 20) << "the bar moved itself";
    }
    notes().clear();
    // A thumb drag reports tracking first, then SB_THUMBPOSITION with the final position just
    // before SB_ENDSCROLL, and the bar keeps 60 as its track position.
    uitest::dragThumb(bar, SB_CTL, 60);
    std::vector<UINT> const seen = codes(WM_VSCROLL);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen.front(), (UINT)SB_THUMBTRACK);
    EXPECT_EQ(seen[seen.size() - 2], (UINT)SB_THUMBPOSITION);
    EXPECT_EQ(seen.back(), (UINT)SB_ENDSCROLL);
    EXPECT_EQ(notes()[notes().size() - 2].position, 60);
    EXPECT_EQ(uitest::scrollInfo(bar, SB_CTL).nTrackPos, 60);
}

TEST_F(Controls, FrameBarsReportToTheirWindowAndScrollInfoKeepsItsRecordSound)
{
    // A window of the host class with its own frame bars; id 0 because it is not a control.
    HWND w = make("ControlsTestHost", "", WS_VSCROLL | WS_HSCROLL | WS_BORDER, 20, 20, 200, 150, 0);
    SCROLLINFO info{sizeof(SCROLLINFO), SIF_RANGE | SIF_PAGE | SIF_POS, 0, 50, 20, 45, 0};
    // Range 0 to 50 with page 20 allows at most 50 - 20 + 1 = 31, so position 45 is clamped to 31.
    EXPECT_EQ(SetScrollInfo(w, SB_VERT, &info, TRUE), 31); // at most max - page + 1
    info.nPage = 500;
    info.fMask = SIF_PAGE;
    SetScrollInfo(w, SB_VERT, &info, FALSE);
    // A page of 500 is clamped to the size of the range: 50 - 0 + 1 = 51.
    EXPECT_EQ(uitest::scrollInfo(w, SB_VERT).nPage, 51u);
    // A cbSize that does not match SCROLLINFO is refused by both the setter and the getter.
    SCROLLINFO bad{sizeof(SCROLLINFO) + 4, SIF_ALL, 0, 0, 0, 0, 0};
    EXPECT_EQ(SetScrollInfo(w, SB_VERT, &bad, FALSE), 0);
    EXPECT_FALSE(GetScrollInfo(w, SB_VERT, &bad));
    // 7 names none of the bar kinds, so GetScrollInfo fails.
    EXPECT_FALSE(GetScrollInfo(w, 7, &info));
    SetScrollRange(w, SB_HORZ, 0, 100, FALSE);
    uitest::scroll(w, SB_HORZ, SB_LINEDOWN);
    std::vector<UINT> const seen = codes(WM_HSCROLL);
    EXPECT_EQ(seen, (std::vector<UINT>{SB_LINEDOWN, SB_ENDSCROLL}));
    // A frame bar's notification carries no control handle.
    EXPECT_EQ(notes().front().from, nullptr);
    RECT before = uitest::clientRect(w);
    // Hiding the vertical bar gives its 16 pixels back to the client area.
    ShowScrollBar(w, SB_VERT, FALSE);
    EXPECT_EQ(uitest::clientRect(w).right, before.right + 16);
}

// The look ---------------------------------------------------------------------------

TEST_F(Controls, APanelOfControlsLooksAsItDid)
{
    // Covers one of each control in typical states: a disabled push button, a checked box, a
    // selected combo row and two tabs. The picture is compared against the stored golden image.
    make(WC_STATICA, "Static text", SS_LEFT, 10, 10, 120, 16, 1);
    HWND sunken = make(WC_STATICA, "&Sunken", SS_SUNKEN | SS_CENTER, 140, 10, 80, 16, 2);
    HWND push = make(WC_BUTTONA, "Push", BS_DEFPUSHBUTTON, 10, 32, 70, 24, 3);
    HWND box = make(WC_BUTTONA, "Check", BS_AUTOCHECKBOX, 90, 32, 70, 24, 4);
    make(WC_BUTTONA, "Group", BS_GROUPBOX, 170, 32, 120, 60, 5);
    make(WC_BUTTONA, "Radio", BS_AUTORADIOBUTTON, 180, 50, 80, 20, 6);
    HWND edit = make(WC_EDITA, "Edit text", WS_BORDER, 10, 64, 150, 20, 7);
    HWND combo = make(WC_COMBOBOXA, "", CBS_DROPDOWNLIST, 10, 92, 150, 22, 8);
    SendMessageA(combo, CB_ADDSTRING, 0, (LPARAM) "Combo row");
    SendMessageA(combo, CB_SETCURSEL, 0, 0);
    SendMessageA(box, BM_SETCHECK, BST_CHECKED, 0);
    HWND tab = make(WC_TABCONTROLA, "", 0, 10, 120, 200, 80, 9);
    for (const char* label : {"First", "Second"}) {
        TCITEMA item{TCIF_TEXT, 0, 0, (LPSTR)label, 0, 0, 0};
        SendMessageA(tab, TCM_INSERTITEMA, 99, (LPARAM)&item);
    }
    make(WC_SCROLLBARA, "", SBS_VERT, 300, 100, 16, 100, 10);
    EnableWindow(push, FALSE);
    (void)edit;
    uitest::pump();
    uitest::Picture const p = uitest::capture(host_, uitest::Capture::Alone);
    EXPECT_EQ(uitest::compareGolden(p, "controls_panel"), "");
    EXPECT_EQ(uitest::readText(p, 11, 10), "Static text");
    // The text keeps its "&" even though the picture shows no ampersand.
    EXPECT_EQ(uitest::text(sunken), "&Sunken"); // the mnemonic mark is kept, not drawn
}

} // namespace

namespace {

// A UI thread of its own running the application pump until WM_QUIT: the
// test drives its controls through the router and reads them back by
// messages and runOn, as a panel running its own loop is driven.
TEST(ControlsOnAnotherThread, ClicksAndTypingReachAnotherThreadsControls)
{
    // Windows created inside ui.run belong to the UI thread, and the loop started by ui.start
    // serves them until WM_QUIT.
    usertest::UiThread ui;
    HWND top = nullptr, button = nullptr, edit = nullptr;
    ui.run([&] {
        top = CreateWindowExA(0, WC_DIALOGA, "remote", WS_POPUP | WS_CAPTION | WS_VISIBLE, 500, 300, 300, 200, nullptr,
                              nullptr, nullptr, nullptr);
        button = CreateWindowExA(0, WC_BUTTONA, "Box", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 10, 10, 100, 24, top,
                                 (HMENU)1, nullptr, nullptr);
        edit = CreateWindowExA(0, WC_EDITA, "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 50, 150, 22, top, (HMENU)2,
                               nullptr, nullptr);
    });
    ui.start([] {
        MSG m;
        while (GetMessageA(&m, nullptr, 0, 0) > 0) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    });
    uitest::click(button);
    EXPECT_TRUE(uitest::checked(button));
    // Typing "12", a backspace and then "3" leaves "13", and the focus stays on the remote edit.
    uitest::type(edit, "12\b3");
    EXPECT_EQ(uitest::text(edit), "13");
    EXPECT_EQ(uitest::focus(edit), edit);
    DWORD owner = 0;
    // The lambda runs on the thread that owns top, so the thread id it records is the UI thread's.
    EXPECT_TRUE(uitest::runOn(top, [&] { owner = GetCurrentThreadId(); }));
    EXPECT_EQ(owner, ui.id());
    // The quit message ends the GetMessageA loop before the thread is finished and stopped.
    PostThreadMessageA(ui.id(), WM_QUIT, 0, 0);
    ui.finish();
    ui.stop();
    EXPECT_FALSE(IsWindow(top)); // its thread ended
}

} // namespace
