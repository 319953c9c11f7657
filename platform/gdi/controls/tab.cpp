// The tab control: a row of tabs (more rows with TCS_MULTILINE) above a
// display area. A click on a tab, or Left and Right while it has the focus,
// selects it: WM_NOTIFY TCN_SELCHANGING (a non-zero answer keeps the
// current tab), then TCN_SELCHANGE. TCM_SETCURSEL never notifies.
#include <algorithm>
#include <cstring>

#include "controls.h"

namespace qvlctl {

namespace {

// Horizontal space added to each label's measured width.
constexpr int kTabPadding = 12;

struct Item {
    std::string text;
    LPARAM param = 0;
};

struct Tabs {
    std::vector<Item> items;
    // Index into items, or -1 when there are no tabs or the selected tab has been deleted.
    int selected = -1;
    // Changed only by WM_SETFOCUS and WM_KILLFOCUS, and used only to decide whether the focus mark
    // is drawn.
    bool focused = false;
};

// Tab rectangles in client coordinates: left to right, wrapping to a new
// row below when the style is multi-line and the width is used up.
std::vector<RECT> layout(HWND hwnd, const Tabs& t)
{
    RECT client;
    GetClientRect(hwnd, &client);
    bool const wrap = (styleOf(hwnd) & TCS_MULTILINE) != 0;
    std::vector<RECT> out;
    int x = 0;
    int row = 0;
    for (const Item& item : t.items) {
        int const w = labelWidth(item.text) + kTabPadding;
        // The x > 0 test keeps the first tab of a row in place even if it alone is wider than the
        // client, so every row holds at least one tab; without TCS_MULTILINE, tabs simply run past
        // the right edge.
        if (wrap && x > 0 && x + w > client.right) {
            x = 0;
            ++row;
        }
        out.push_back(RECT{x, row * kTabHeight, x + w, (row + 1) * kTabHeight});
        x += w;
    }
    return out;
}

int rowsOf(HWND hwnd, const Tabs& t)
{
    std::vector<RECT> const r = layout(hwnd, t);
    // Counts rows from the last tab's bottom edge; for example, three rows end at 3 * kTabHeight.
    // With no tabs the control still counts one row, so the display area keeps its place below the
    // strip.
    return r.empty() ? 1 : (int)(r.back().bottom / kTabHeight);
}

LPARAM notify(HWND hwnd, UINT code)
{
    // The control ID fills NMHDR.idFrom and is also passed as the WM_NOTIFY wParam.
    NMHDR header{hwnd, (UINT_PTR)GetDlgCtrlID(hwnd), code};
    return SendMessageA(GetParent(hwnd), WM_NOTIFY, header.idFrom, (LPARAM)&header);
}

// A selection by the user.
void userSelect(HWND hwnd, Tabs& t, int index)
{
    // Indices out of range, such as -1 from a missed click or Left on the first tab, and
    // re-selecting the current tab send no notification at all.
    if (index < 0 || index >= (int)t.items.size() || index == t.selected) return;
    // The parent can veto before any state changes, so a refusal leaves both the selection and the
    // display untouched.
    if (notify(hwnd, TCN_SELCHANGING) != 0) return;
    t.selected = index;
    InvalidateRect(hwnd, nullptr, TRUE);
    // TCN_SELCHANGE is sent after selected is updated, so a parent that asks TCM_GETCURSEL while
    // handling it sees the new tab.
    notify(hwnd, TCN_SELCHANGE);
}

LRESULT insert(HWND hwnd, Tabs& t, WPARAM at, const TCITEMA* item)
{
    if (item == nullptr) return -1;
    // A position past the end appends; for example, inserting at 99 into three items lands at
    // index 3, which is also the value returned.
    size_t const index = std::min((size_t)at, t.items.size());
    Item x;
    if ((item->mask & TCIF_TEXT) && item->pszText) x.text = item->pszText;
    if (item->mask & TCIF_PARAM) x.param = item->lParam;
    t.items.insert(t.items.begin() + (long)index, x);
    // The first tab added to an empty control becomes selected; inserting at or before the
    // selected tab shifts the index so the same tab stays selected.
    if (t.selected < 0)
        t.selected = 0;
    else if ((int)index <= t.selected)
        ++t.selected;
    InvalidateRect(hwnd, nullptr, TRUE);
    return (LRESULT)index;
}

LRESULT erase(HWND hwnd, Tabs& t, WPARAM at)
{
    if (at >= t.items.size()) return FALSE;
    t.items.erase(t.items.begin() + (long)at);
    // Deleting the selected tab leaves nothing selected, while deleting a tab before it shifts the
    // index down to keep the same tab.
    if (t.selected == (int)at)
        t.selected = -1;
    else if (t.selected > (int)at)
        --t.selected;
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

LRESULT getItem(const Tabs& t, WPARAM at, TCITEMA* item)
{
    if (item == nullptr || at >= t.items.size()) return FALSE;
    const Item& x = t.items[at];
    if ((item->mask & TCIF_TEXT) && item->pszText && item->cchTextMax > 0) {
        // Truncates to cchTextMax - 1 characters and always terminates; for example, "Options"
        // with cchTextMax 4 yields "Opt".
        size_t const n = std::min(x.text.size(), (size_t)item->cchTextMax - 1);
        memcpy(item->pszText, x.text.data(), n);
        item->pszText[n] = '\0';
    }
    if (item->mask & TCIF_PARAM) item->lParam = x.param;
    return TRUE;
}

// Display area from window rectangle (larger FALSE), or the reverse.
LRESULT adjust(HWND hwnd, const Tabs& t, BOOL larger, RECT* r)
{
    if (r == nullptr) return 0;
    // The strip height comes from the current layout, so in multi-line style the result depends on
    // the control's width.
    int const top = rowsOf(hwnd, t) * kTabHeight;
    // With larger FALSE the rectangle shrinks by 2 pixels on the left, right and bottom and by the
    // strip height plus 2 at the top; TRUE grows it by the same amounts. For example, with one
    // row, {0,0,200,100} becomes {2, kTabHeight+2, 198, 98}.
    int const s = larger ? -1 : 1;
    r->left += 2 * s;
    r->right -= 2 * s;
    r->top += (top + 2) * s;
    r->bottom -= 2 * s;
    return 0;
}

void paintTabs(HWND hwnd, const Tabs& t, HDC dc, RECT client)
{
    fill(dc, client, COLOR_BTNFACE);
    RECT area = client;
    adjust(hwnd, t, FALSE, &area);
    // Adds back the 2-pixel border so the raised frame surrounds the display area.
    InflateRect(&area, 2, 2);
    raised(dc, area);
    std::vector<RECT> const rects = layout(hwnd, t);
    bool const enabled = IsWindowEnabled(hwnd) != FALSE;
    for (size_t i = 0; i < rects.size(); ++i) {
        RECT r = rects[i];
        bool const current = (int)i == t.selected;
        if (current) r.bottom += 2; // joins the display area
        raised(dc, r);
        fill(dc, r, COLOR_BTNFACE);
        // The label is drawn in the unextended rectangle so that the selected tab's text is not
        // shifted down.
        drawText(dc, rects[i], t.items[i].text, DT_CENTER | DT_VCENTER | DT_SINGLELINE,
                 enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
        if (current && t.focused) {
            RECT mark = rects[i];
            InflateRect(&mark, -3, -3);
            focusMark(dc, mark);
        }
    }
}

int tabAt(HWND hwnd, const Tabs& t, LPARAM lParam)
{
    // Signed coordinates let clicks above or to the left of the client give negative values, which
    // match no tab.
    POINT const p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    std::vector<RECT> const rects = layout(hwnd, t);
    for (size_t i = 0; i < rects.size(); ++i)
        if (PtInRect(&rects[i], p)) return (int)i;
    return -1;
}

LRESULT tabMessage(HWND hwnd, Tabs& t, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case TCM_GETITEMCOUNT:
        return (LRESULT)t.items.size();
    case TCM_INSERTITEMA:
        return insert(hwnd, t, wParam, (const TCITEMA*)lParam);
    case TCM_DELETEITEM:
        return erase(hwnd, t, wParam);
    case TCM_DELETEALLITEMS:
        t.items.clear();
        t.selected = -1;
        InvalidateRect(hwnd, nullptr, TRUE);
        return TRUE;
    case TCM_GETCURSEL:
        return t.selected;
    case TCM_SETCURSEL: {
        // wParam is unsigned, so a negative index wraps to a large value and is rejected; no
        // notifications are sent, and the previous selection is returned.
        if (wParam >= t.items.size()) return -1;
        int const old = t.selected;
        t.selected = (int)wParam;
        InvalidateRect(hwnd, nullptr, TRUE);
        return old;
    }
    case TCM_GETITEMRECT: {
        std::vector<RECT> const rects = layout(hwnd, t);
        // The layout is built first so the index is checked against the number of tab rectangles.
        if (lParam == 0 || wParam >= rects.size()) return FALSE;
        *(RECT*)lParam = rects[wParam];
        return TRUE;
    }
    case TCM_ADJUSTRECT:
        return adjust(hwnd, t, (BOOL)wParam, (RECT*)lParam);
    case TCM_GETITEMA:
        return getItem(t, wParam, (TCITEMA*)lParam);
    case WM_LBUTTONDOWN:
        // The control takes the focus even when the click misses every tab.
        SetFocus(hwnd);
        userSelect(hwnd, t, tabAt(hwnd, t, lParam));
        return 0;
    case WM_KEYDOWN:
        // Arrow keys go through userSelect, so they notify the parent just like clicks and stop at
        // either end without wrapping.
        if (wParam == VK_LEFT || wParam == VK_RIGHT) userSelect(hwnd, t, t.selected + (wParam == VK_LEFT ? -1 : 1));
        return 0;
    case WM_GETDLGCODE:
        // Asks the dialog manager to pass arrow keys to the control instead of using them to move
        // between controls.
        return DLGC_WANTARROWS;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        t.focused = message == WM_SETFOCUS;
        InvalidateRect(hwnd, nullptr, TRUE);
        return 0;
    case WM_SIZE:
    case WM_ENABLE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_PAINT:
        paintWith(hwnd, [&](HDC dc, RECT r) { paintTabs(hwnd, t, dc, r); });
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace

LRESULT CALLBACK tabProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return withState<Tabs>(hwnd, message, wParam, lParam, tabMessage);
}

} // namespace qvlctl
