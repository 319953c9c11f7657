// Combo boxes: the drop-down list (CBS_DROPDOWNLIST) and the drop-down
// combo (CBS_DROPDOWN, whose text is an edit of its own). A click opens a
// popup list of the rows (scrolling past CB_VISIBLE_ROWS), a click on a
// row picks it; Up, Down, Home and End move the selection while the list
// is closed. Only the user's picks notify CBN_SELCHANGE; opening and
// closing notify CBN_DROPDOWN and CBN_CLOSEUP.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "combo.h"

namespace qvlctl {

namespace {

// Child id of the edit that a CBS_DROPDOWN combo creates at WM_CREATE; editOf finds the edit by
// this id. A drop-down list has no edit.
constexpr int kEditId = 1001;

bool dropList(HWND hwnd) { return (styleOf(hwnd) & 3u) == CBS_DROPDOWNLIST; }

HWND editOf(HWND hwnd) { return dropList(hwnd) ? nullptr : GetDlgItem(hwnd, kEditId); }

// The int casts make (WPARAM)-1 and the -1 that means no selection both invalid.
bool valid(const Combo& c, WPARAM row) { return (int)row >= 0 && (int)row < (int)c.rows.size(); }

// The shown text follows the selection.
void showSelection(HWND hwnd, Combo& c)
{
    std::string const text = valid(c, (WPARAM)c.selected) ? c.rows[(size_t)c.selected].text : "";
    if (HWND edit = editOf(hwnd)) SendMessageA(edit, WM_SETTEXT, 0, (LPARAM)text.c_str());
    // Sets the combo's own text through the default procedure directly, because the combo's
    // WM_SETTEXT handling would send it to the edit a second time. With no selection the text is
    // empty.
    DefWindowProcA(hwnd, WM_SETTEXT, 0, (LPARAM)text.c_str());
    InvalidateRect(hwnd, nullptr, TRUE);
}

LRESULT insert(HWND hwnd, Combo& c, WPARAM at, LPARAM text)
{
    if (text == 0) return CB_ERR;
    // A negative position, such as the -1 from CB_ADDSTRING, or a position equal to the count
    // appends the row. Any position past the end fails.
    size_t const index = (int)at < 0 ? c.rows.size() : (size_t)at;
    if (index > c.rows.size()) return CB_ERR;
    c.rows.insert(c.rows.begin() + (long)index, Row{(const char*)text, 0});
    // Keeps the selection on the same row: with row 2 selected, inserting at 1 moves it to 3. An
    // empty selection (-1) never moves.
    if (c.selected >= (int)index) ++c.selected;
    refreshList(c);
    (void)hwnd;
    return (LRESULT)index;
}

LRESULT erase(HWND hwnd, Combo& c, WPARAM row)
{
    if (!valid(c, row)) return CB_ERR;
    c.rows.erase(c.rows.begin() + (long)row);
    // Removing the selected row leaves no selection and clears the shown text. Removing a row
    // above it moves it up one. The result is the number of rows left.
    if (c.selected == (int)row) {
        c.selected = -1;
        showSelection(hwnd, c);
    } else if (c.selected > (int)row) {
        --c.selected;
    }
    refreshList(c);
    return (LRESULT)c.rows.size();
}

LRESULT setSelection(HWND hwnd, Combo& c, WPARAM row)
{
    // An out-of-range row clears the selection and returns CB_ERR. Unlike userSelect, nothing is
    // notified.
    c.selected = valid(c, row) ? (int)row : -1;
    showSelection(hwnd, c);
    return c.selected < 0 ? CB_ERR : c.selected;
}

LRESULT findExact(const Combo& c, WPARAM after, LPARAM text)
{
    if (text == 0 || c.rows.empty()) return CB_ERR;
    size_t const n = c.rows.size();
    // The search ignores case, starts just after the given row and wraps. With 4 rows and after 2
    // it tries rows 3, 0, 1 and 2; -1 or an out-of-range after starts at row 0.
    size_t const first = (int)after < 0 || (size_t)after >= n ? 0 : (size_t)after + 1;
    for (size_t k = 0; k < n; ++k) {
        size_t const i = (first + k) % n;
        if (strcasecmp(c.rows[i].text.c_str(), (const char*)text) == 0) return (LRESULT)i;
    }
    return CB_ERR;
}

LRESULT rowText(const Combo& c, WPARAM row, LPARAM buffer)
{
    if (!valid(c, row) || buffer == 0) return CB_ERR;
    const std::string& t = c.rows[(size_t)row].text;
    // The terminator is copied too; the result is the length without it.
    memcpy((char*)buffer, t.c_str(), t.size() + 1);
    return (LRESULT)t.size();
}

// A pick by the user: the selection, then the notifications.
void userSelect(HWND hwnd, Combo& c, int row)
{
    // Rows outside the list are ignored, such as Return on an open list whose hot row is -1.
    // Picking the selected row again still notifies.
    if (row < 0 || row >= (int)c.rows.size()) return;
    c.selected = row;
    showSelection(hwnd, c);
    notifyParent(hwnd, CBN_SELCHANGE);
}

void keyDown(HWND hwnd, Combo& c, WPARAM vk)
{
    int const last = (int)c.rows.size() - 1;
    // With no rows every key is ignored, whether the list is open or not.
    if (last < 0) return;
    if (c.list) {
        if (vk == VK_RETURN) {
            // The list closes before the pick, so the parent gets CBN_CLOSEUP before
            // CBN_SELCHANGE.
            int const hot = c.hot;
            closeList(hwnd, c);
            userSelect(hwnd, c, hot);
        } else if (vk == VK_ESCAPE) {
            closeList(hwnd, c);
        } else if (vk == VK_UP || vk == VK_DOWN) {
            // While the list is open, Up and Down only move the highlight within the rows, and
            // nothing is selected until Return. From -1, both keys reach row 0.
            c.hot = std::clamp(c.hot + (vk == VK_UP ? -1 : 1), 0, last);
            refreshList(c);
        }
        return;
    }
    int row = c.selected;
    switch (vk) {
    case VK_UP:
        // From no selection, both Up and Down select row 0. Moves stop at either end, and only a
        // real change notifies.
        row = std::max(row - 1, 0);
        break;
    case VK_DOWN:
        row = std::min(row + 1, last);
        break;
    case VK_HOME:
        row = 0;
        break;
    case VK_END:
        row = last;
        break;
    default:
        return;
    }
    if (row != c.selected) userSelect(hwnd, c, row);
}

void paintCombo(HWND hwnd, const Combo& c, HDC dc, RECT r)
{
    sunken(dc, r);
    bool const enabled = IsWindowEnabled(hwnd) != FALSE;
    fill(dc, r, enabled ? COLOR_WINDOW : COLOR_BTNFACE);
    RECT arrow{r.right - kArrow, r.top, r.right, r.bottom};
    // raised shrinks face, while arrow keeps the full button area so the glyph can be centred on
    // it.
    RECT face = arrow;
    raised(dc, face);
    fill(dc, face, COLOR_BTNFACE);
    drawText(dc, arrow, "v", DT_CENTER | DT_VCENTER | DT_SINGLELINE, enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    if (!dropList(hwnd)) return; // the edit shows the text
    RECT text{r.left, r.top, arrow.left, r.bottom};
    bool const focused = c.focused && enabled;
    // Focus shows as a highlight one pixel inside the sunken frame, with the text in the highlight
    // text colour.
    if (focused) fill(dc, RECT{text.left + 1, text.top + 1, text.right - 1, text.bottom - 1}, COLOR_HIGHLIGHT);
    text.left += 2;
    std::string const shown = valid(c, (WPARAM)c.selected) ? c.rows[(size_t)c.selected].text : "";
    drawText(dc, text, shown, DT_LEFT | DT_VCENTER | DT_SINGLELINE,
             focused   ? COLOR_HIGHLIGHTTEXT
             : enabled ? COLOR_WINDOWTEXT
                       : COLOR_GRAYTEXT);
}

void create(HWND hwnd, const CREATESTRUCTA* cs)
{
    if (dropList(hwnd) || cs == nullptr) return;
    // The edit fills the area left of the arrow button, with a 2-pixel margin: a 120 by 24 combo
    // gives a 100 by 20 edit. Both sizes are kept at zero or more.
    CreateWindowExA(0, WC_EDITA, "", WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL, 2, 2, std::max(cs->cx - kArrow - 4, 0),
                    std::max(cs->cy - 4, 0), hwnd, (HMENU)(LONG_PTR)kEditId, nullptr, nullptr);
}

LRESULT rowsMessage(HWND hwnd, Combo& c, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case CB_ADDSTRING:
        return insert(hwnd, c, (WPARAM)-1, lParam);
    case CB_INSERTSTRING:
        return insert(hwnd, c, wParam, lParam);
    case CB_DELETESTRING:
        return erase(hwnd, c, wParam);
    case CB_RESETCONTENT:
        c.rows.clear();
        c.selected = -1;
        showSelection(hwnd, c);
        refreshList(c);
        return CB_OKAY;
    case CB_GETCOUNT:
        return (LRESULT)c.rows.size();
    case CB_GETCURSEL:
        return c.selected < 0 ? CB_ERR : c.selected;
    case CB_SETCURSEL:
        return setSelection(hwnd, c, wParam);
    case CB_GETITEMDATA:
        return valid(c, wParam) ? c.rows[(size_t)wParam].data : CB_ERR;
    case CB_SETITEMDATA:
        if (!valid(c, wParam)) return CB_ERR;
        c.rows[(size_t)wParam].data = lParam;
        return CB_OKAY;
    case CB_GETLBTEXT:
        return rowText(c, wParam, lParam);
    case CB_GETLBTEXTLEN:
        return valid(c, wParam) ? (LRESULT)c.rows[(size_t)wParam].text.size() : CB_ERR;
    case CB_FINDSTRINGEXACT:
        return findExact(c, wParam, lParam);
    default:
        return CB_ERR;
    }
}

LRESULT comboMessage(HWND hwnd, Combo& c, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The row messages form a numeric range that also holds CB_SHOWDROPDOWN and
    // CB_GETDROPPEDSTATE, which are handled below instead. Any other id in the range gets CB_ERR.
    if (message >= CB_ADDSTRING && message <= CB_FINDSTRINGEXACT && message != CB_SHOWDROPDOWN &&
        message != CB_GETDROPPEDSTATE)
        return rowsMessage(hwnd, c, message, wParam, lParam);
    switch (message) {
    case CB_SHOWDROPDOWN:
        if (wParam)
            openList(hwnd, c);
        else
            closeList(hwnd, c);
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return c.list != nullptr;
    case WM_CREATE:
        create(hwnd, (const CREATESTRUCTA*)lParam);
        return 0;
    case WM_SETTEXT:
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH:
        if (HWND edit = editOf(hwnd)) {
            // The combo keeps its own copy of the text, but reads go to the edit, so WM_GETTEXT
            // returns whatever was typed there.
            if (message == WM_SETTEXT) DefWindowProcA(hwnd, message, wParam, lParam);
            return SendMessageA(edit, message, wParam, lParam);
        }
        return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
        // While the list is open these messages go to it; otherwise they take the default path.
        if (!listMouse(hwnd, c, message, lParam)) return DefWindowProcA(hwnd, message, wParam, lParam);
        return 0;
    case WM_LBUTTONDOWN:
        // listMouse handles presses on the list and closes the list on presses elsewhere. Only a
        // press on the combo itself, or any press while the list is closed, reaches the toggle
        // below.
        if (listMouse(hwnd, c, message, lParam)) return 0;
        SetFocus(editOf(hwnd) ? editOf(hwnd) : hwnd);
        if (c.list)
            closeList(hwnd, c);
        else
            openList(hwnd, c);
        return 0;
    case WM_KEYDOWN:
        keyDown(hwnd, c, wParam);
        return 0;
    case WM_GETDLGCODE:
        // The combo always keeps the arrow keys. While the list is open it takes every key, so the
        // dialog leaves Return and Escape to keyDown.
        return DLGC_WANTARROWS | (c.list ? DLGC_WANTALLKEYS : 0);
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        c.focused = message == WM_SETFOCUS;
        // For WM_KILLFOCUS, wParam is the window getting focus, so moving focus into the combo's
        // own edit keeps the list open. The parent is notified on every change, including moves
        // between the combo and its edit.
        if (!c.focused && c.list && (HWND)wParam != editOf(hwnd)) closeList(hwnd, c);
        InvalidateRect(hwnd, nullptr, TRUE);
        notifyParent(hwnd, c.focused ? CBN_SETFOCUS : CBN_KILLFOCUS);
        return 0;
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        if (HWND edit = editOf(hwnd)) EnableWindow(edit, (BOOL)wParam);
        return 0;
    case WM_DESTROY:
        // Destroys the popup along with the combo; CBN_CLOSEUP is still sent.
        closeList(hwnd, c);
        return 0;
    case WM_PAINT:
        paintWith(hwnd, [&](HDC dc, RECT r) { paintCombo(hwnd, c, dc, r); });
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace

// The popup list calls this with the clicked row. The list closes first, then the row is picked
// and notified as a keyboard pick would be. A combo with no state is ignored.
void pickFromList(HWND combo, int row)
{
    Combo* c = stateOf<Combo>(combo);
    if (c == nullptr) return;
    closeList(combo, *c);
    userSelect(combo, *c, row);
}

LRESULT CALLBACK comboProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return withState<Combo>(hwnd, message, wParam, lParam, comboMessage);
}

} // namespace qvlctl
