// Acting on controls as a person would (tabs, combo rows, check boxes,
// scroll bars, close boxes) and reading their state through their messages.
#include <algorithm>
#include <climits>
#include <cstring>

#include "gdi/user/user_testapi.h"
#include "uitest_windows.h"

namespace uitest {

namespace {

// Asks for the length first and gives "" when the control answers with a negative value, such as
// CB_ERR for a bad index. The buffer has one extra byte for the terminator.
std::string itemText(HWND hwnd, UINT lengthMessage, UINT textMessage, WPARAM index)
{
    LRESULT const n = SendMessageA(hwnd, lengthMessage, index, 0);
    if (n < 0) return "";
    std::string s((size_t)n + 1, '\0');
    SendMessageA(hwnd, textMessage, index, (LPARAM)s.data());
    // Cuts the string at the first NUL, so an answer shorter than the announced length leaves no
    // trailing zero bytes.
    s.resize(strlen(s.c_str()));
    return s;
}

// Reads into a zeroed 256-byte buffer. A longer label is cut to what the control copies, and a
// failed TCM_GETITEMA leaves "".
std::string tabLabel(HWND tab, int index)
{
    char text[256] = {};
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = (int)sizeof text;
    SendMessageA(tab, TCM_GETITEMA, (WPARAM)index, (LPARAM)&item);
    return text;
}

// Searches depth-first: the window itself first, then each child's subtree in sibling order. It
// returns the first match.
HWND findByClass(HWND parent, const std::string& cls)
{
    if (className(parent) == cls) return parent;
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (HWND found = findByClass(c, cls)) return found;
    return nullptr;
}

} // namespace

// A null sheet gives null without searching.
HWND tabControl(HWND sheet) { return sheet ? findByClass(sheet, WC_TABCONTROLA) : nullptr; }

std::vector<std::string> tabs(HWND sheet)
{
    std::vector<std::string> out;
    HWND tab = tabControl(sheet);
    if (!tab) return out;
    int const n = (int)SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0);
    for (int i = 0; i < n; ++i) out.push_back(tabLabel(tab, i));
    return out;
}

int currentTab(HWND sheet)
{
    HWND tab = tabControl(sheet);
    return tab ? (int)SendMessageA(tab, TCM_GETCURSEL, 0, 0) : -1;
}

// Labels are matched in tab order, so among duplicate labels the first wins. True only means the
// click was sent, not that the selection changed.
bool selectTab(HWND sheet, const std::string& label)
{
    HWND tab = tabControl(sheet);
    std::vector<std::string> const labels = tabs(sheet);
    for (size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] != label) continue;
        RECT r{};
        if (!SendMessageA(tab, TCM_GETITEMRECT, i, (LPARAM)&r)) return false;
        // TCM_GETITEMRECT answers in the tab control's client coordinates. The rectangle's two
        // corner points are mapped to the screen before clicking its centre.
        MapWindowPoints(tab, nullptr, (LPPOINT)&r, 2);
        clickAt(centre(r));
        return true;
    }
    return false;
}

bool selectCombo(HWND combo, int row)
{
    // Every row of an empty combo box is rejected, because the count is 0.
    if (row < 0 || row >= (int)SendMessageA(combo, CB_GETCOUNT, 0, 0)) return false;
    if (!comboOpen(combo)) { // its arrow, which every kind of combo box has
        RECT r = windowRect(combo);
        // Clicks 8 px inside the right edge at mid-height. For a window rect of left 100, right
        // 250, top 40, bottom 61 that is (242, 50).
        clickAt(POINT{r.right - 8, (r.top + r.bottom) / 2});
    }
    HWND list = QvlUiComboList(combo);
    if (!list) return false;
    RECT r;
    // Each step scrolls one line toward the row: up when the row is above the current nPos,
    // otherwise down. A row that never gets a rectangle stops the loop after 100000 steps, and the
    // check after the loop then returns false.
    for (int guard = 0; !QvlUiListRowRect(list, row, &r) && guard < 100000; ++guard) {
        SCROLLINFO s = scrollInfo(list, SB_VERT);
        scroll(list, SB_VERT, row < s.nPos ? SB_LINEUP : SB_LINEDOWN, 1);
    }
    if (!QvlUiListRowRect(list, row, &r)) return false;
    clickAt(centre(r));
    return true;
}

// Picks the first row whose text is exactly equal to the label.
bool selectCombo(HWND combo, const std::string& label)
{
    std::vector<std::string> const rows = comboRows(combo);
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i] == label) return selectCombo(combo, (int)i);
    return false;
}

void check(HWND button, bool on)
{
    // Stops as soon as the state matches, after at most three clicks. A box that never reaches the
    // wanted state is left as it is, with nothing reported.
    for (int i = 0; i < 3 && checked(button) != on; ++i) click(button);
}

namespace {

// The screen point a person clicks for a scroll code.
POINT partPoint(const RECT& bar, const RECT& thumb, bool vertical, int code)
{
    // Arrows are taken as 8 px from each end, and page areas as halfway between the arrow's inner
    // edge (16 px) and the thumb. Any code other than the three named gives page down. For a
    // vertical bar from 0 to 200 with its thumb at 80..120: line up is y=8, line down y=192, page
    // up (0+16+80)/2=48, page down (120+200-16)/2=152.
    POINT const c = centre(bar);
    int const arrow = 8;
    switch (code) {
    case SB_LINEUP:
        return vertical ? POINT{c.x, bar.top + arrow} : POINT{bar.left + arrow, c.y};
    case SB_LINEDOWN:
        return vertical ? POINT{c.x, bar.bottom - arrow} : POINT{bar.right - arrow, c.y};
    case SB_PAGEUP:
        return vertical ? POINT{c.x, (bar.top + 16 + thumb.top) / 2} : POINT{(bar.left + 16 + thumb.left) / 2, c.y};
    default:
        return vertical ? POINT{c.x, (thumb.bottom + bar.bottom - 16) / 2}
                        : POINT{(thumb.right + bar.right - 16) / 2, c.y};
    }
}

} // namespace

void scroll(HWND hwnd, int bar, int code, int n)
{
    for (int i = 0; i < n; ++i) {
        RECT r, thumb;
        BOOL vertical;
        // The parts are read again before every click, since each click moves the thumb. If they
        // cannot be read, the remaining clicks are dropped.
        if (!QvlUiScrollBarParts(hwnd, bar, INT_MIN, &r, &thumb, &vertical)) return;
        clickAt(partPoint(r, thumb, vertical != FALSE, code));
    }
}

void dragThumb(HWND hwnd, int bar, int position)
{
    RECT r, from, to;
    BOOL vertical;
    if (!QvlUiScrollBarParts(hwnd, bar, INT_MIN, &r, &from, &vertical)) return;
    // The same query given the target position yields the thumb's rectangle there. The drag then
    // moves the current thumb's centre by the offset between the two thumb rectangles.
    QvlUiScrollBarParts(hwnd, bar, position, nullptr, &to, nullptr);
    drag(centre(from), POINT{centre(from).x + to.left - from.left, centre(from).y + to.top - from.top});
}

void closeWindow(HWND hwnd)
{
    RECT r;
    if (!GetWindowRect(hwnd, &r)) return;
    RECT in{0, 0, 0, 0};
    // Adjusting an empty rectangle for the window's style makes -left the frame thickness. With a
    // frame of 4 and a window whose right edge is 500 and top is 100, the click lands at (488,
    // 113).
    AdjustWindowRectEx(&in, (DWORD)GetWindowLongA(hwnd, GWL_STYLE), FALSE, 0);
    int const frame = -in.left;
    clickAt(POINT{r.right - frame - 8, r.top + frame + 9});
}

// Only BST_CHECKED counts, so an indeterminate box reads as false.
bool checked(HWND button) { return SendMessageA(button, BM_GETCHECK, 0, 0) == BST_CHECKED; }

std::vector<std::string> comboRows(HWND combo)
{
    std::vector<std::string> out;
    int const n = (int)SendMessageA(combo, CB_GETCOUNT, 0, 0);
    for (int i = 0; i < n; ++i) out.push_back(itemText(combo, CB_GETLBTEXTLEN, CB_GETLBTEXT, (WPARAM)i));
    return out;
}

int comboSelection(HWND combo) { return (int)SendMessageA(combo, CB_GETCURSEL, 0, 0); }

bool comboOpen(HWND combo) { return SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0) != 0; }

std::vector<std::string> editLines(HWND edit)
{
    std::vector<std::string> out;
    int const n = (int)SendMessageA(edit, EM_GETLINECOUNT, 0, 0);
    for (int i = 0; i < n; ++i) {
        // EM_LINELENGTH takes a character index, not a line number, so the line's first index is
        // fetched first.
        int const index = (int)SendMessageA(edit, EM_LINEINDEX, (WPARAM)i, 0);
        int const length = (int)SendMessageA(edit, EM_LINELENGTH, (WPARAM)index, 0);
        // EM_GETLINE reads its maximum character count from the buffer's first WORD. The buffer
        // holds at least one character plus that WORD, so empty lines are handled too. Only `got`
        // characters are kept, with no terminator relied on.
        std::vector<char> buffer((size_t)std::max(length, 1) + sizeof(WORD), '\0');
        *(WORD*)buffer.data() = (WORD)std::max(length, 1);
        int const got = (int)SendMessageA(edit, EM_GETLINE, (WPARAM)i, (LPARAM)buffer.data());
        out.emplace_back(buffer.data(), (size_t)std::max(got, 0));
    }
    return out;
}

std::pair<int, int> editSelection(HWND edit)
{
    DWORD start = 0, end = 0;
    SendMessageA(edit, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    return {(int)start, (int)end};
}

SCROLLINFO scrollInfo(HWND hwnd, int bar)
{
    // Asks for every field. If GetScrollInfo fails, everything after the size and mask stays 0.
    SCROLLINFO s{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(hwnd, bar, &s);
    return s;
}

std::vector<std::string> statusPanes(HWND statusBar)
{
    std::vector<std::string> out;
    // SB_GETPARTS with a count of 0 returns the number of parts.
    int const n = (int)SendMessageA(statusBar, SB_GETPARTS, 0, 0);
    for (int i = 0; i < n; ++i) {
        LRESULT const length = SendMessageA(statusBar, SB_GETTEXTLENGTHA, (WPARAM)i, 0);
        // Only the low word of the answer is the text length, so the buffer is sized from it and
        // trimmed back to it.
        std::string s((size_t)LOWORD(length) + 1, '\0');
        SendMessageA(statusBar, SB_GETTEXTA, (WPARAM)i, (LPARAM)s.data());
        s.resize(LOWORD(length));
        out.push_back(s);
    }
    return out;
}

} // namespace uitest
