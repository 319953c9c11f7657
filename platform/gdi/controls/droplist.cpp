// The popup list of a combo box: a top-level popup that never takes the
// activation, owned by the combo's window, below the combo; a frame scroll
// bar when there are more rows than CB_VISIBLE_ROWS. The list window keeps
// its combo in GWLP_USERDATA (the list is the layer's own window).
// The list needs no message of its own from the queue: it is painted at
// once whenever it changes, and while it is open the combo holds the mouse
// capture and hands the list its clicks. So it works under a loop that
// only takes the messages of the combo's dialog and its children (a
// panel's own loop), as it does under the application's pump.
#include <algorithm>

#include "combo.h"
#include "gdi/user/user_testapi.h"

namespace qvlctl {

namespace {

HWND comboOf(HWND list) { return (HWND)GetWindowLongPtrA(list, GWLP_USERDATA); }

Combo* stateOfList(HWND list)
{
    HWND combo = comboOf(list);
    return combo ? stateOf<Combo>(combo) : nullptr;
}

int topRow(HWND list) { return GetScrollPos(list, SB_VERT); }

void scrollList(HWND list, int code, int position)
{
    SCROLLINFO s{sizeof(SCROLLINFO), SIF_ALL, 0, 0, 0, 0, 0};
    GetScrollInfo(list, SB_VERT, &s);
    int pos = s.nPos;
    switch (code) {
    case SB_LINEUP:
        --pos;
        break;
    case SB_LINEDOWN:
        ++pos;
        break;
    case SB_PAGEUP:
        pos -= (int)s.nPage;
        break;
    case SB_PAGEDOWN:
        pos += (int)s.nPage;
        break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION:
        pos = position;
        break;
    default:
        return;
    }
    SetScrollPos(list, SB_VERT, pos, TRUE);
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
}

void paintList(HWND list, HDC dc, RECT r)
{
    fill(dc, r, COLOR_WINDOW);
    Combo* c = stateOfList(list);
    if (c == nullptr) return;
    int const top = topRow(list);
    for (int row = top; row < (int)c->rows.size() && (row - top) * kRowHeight < r.bottom; ++row) {
        RECT line{0, (row - top) * kRowHeight, r.right, (row - top + 1) * kRowHeight};
        bool const hot = row == c->hot;
        if (hot) fill(dc, line, COLOR_HIGHLIGHT);
        line.left += 2;
        drawText(dc, line, c->rows[(size_t)row].text, DT_LEFT | DT_VCENTER | DT_SINGLELINE,
                 hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    }
}

int rowAt(HWND list, LPARAM lParam) { return topRow(list) + GET_Y_LPARAM(lParam) / kRowHeight; }

RECT screenClientRect(HWND hwnd)
{
    RECT r;
    GetClientRect(hwnd, &r);
    MapWindowPoints(hwnd, nullptr, (LPPOINT)&r, 2);
    return r;
}

// A press at a screen point while the list is open: a row is picked, the
// frame scroll bar is pressed (its tracking then goes on through the
// combo's later mouse messages), a press elsewhere on the list does
// nothing; true when the point is the list's.
bool pressOnList(HWND combo, HWND list, POINT p)
{
    RECT frame;
    GetWindowRect(list, &frame);
    if (!PtInRect(&frame, p)) return false;
    RECT const client = screenClientRect(list);
    if (PtInRect(&client, p)) {
        pickFromList(combo, topRow(list) + (p.y - client.top) / kRowHeight);
        return true;
    }
    bool const onBar = (GetWindowLongA(list, GWL_STYLE) & WS_VSCROLL) && p.x >= client.right &&
                       p.x < client.right + kArrow && p.y >= client.top && p.y < client.bottom;
    if (onBar) {
        SendMessageA(list, WM_NCLBUTTONDOWN, HTVSCROLL, MAKELPARAM(p.x, p.y));
        if (IsWindow(list)) SetCapture(combo); // the bar's tracking took it
    }
    return true;
}

} // namespace

bool listMouse(HWND combo, Combo& c, UINT message, LPARAM lParam)
{
    if (!c.list) return false;
    POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ClientToScreen(combo, &p);
    if (message == WM_LBUTTONDOWN) {
        if (pressOnList(combo, c.list, p)) return true;
        RECT own;
        GetWindowRect(combo, &own);
        if (PtInRect(&own, p)) return false; // the combo's own press closes the list
        closeList(combo, c);
        return true;
    }
    POINT q = p;
    ScreenToClient(c.list, &q);
    SendMessageA(c.list, message, 0, MAKELPARAM(q.x, q.y));
    return true;
}

void openList(HWND combo, Combo& c)
{
    if (c.list) return;
    notifyParent(combo, CBN_DROPDOWN);
    RECT r;
    GetWindowRect(combo, &r);
    int const n = (int)c.rows.size();
    int const shown = std::clamp(n, 1, CB_VISIBLE_ROWS);
    DWORD const style = WS_POPUP | WS_BORDER | (n > CB_VISIBLE_ROWS ? (DWORD)WS_VSCROLL : 0u);
    HWND list = CreateWindowExA(WS_EX_NOACTIVATE | WS_EX_TOPMOST, WC_COMBOLISTA, "", style, r.left, r.bottom,
                                r.right - r.left, shown * kRowHeight + 2, combo, nullptr, nullptr, nullptr);
    if (list == nullptr) return;
    SetWindowLongPtrA(list, GWLP_USERDATA, (LONG_PTR)combo);
    c.list = list;
    c.hot = c.selected;
    SCROLLINFO s{sizeof(SCROLLINFO),
                 SIF_ALL,
                 0,
                 std::max(n - 1, 0),
                 (UINT)CB_VISIBLE_ROWS,
                 std::max(c.selected - CB_VISIBLE_ROWS + 1, 0),
                 0};
    SetScrollInfo(list, SB_VERT, &s, FALSE);
    ShowWindow(list, SW_SHOWNA);
    UpdateWindow(list);
    SetCapture(combo);
    InvalidateRect(combo, nullptr, TRUE);
}

void closeList(HWND combo, Combo& c)
{
    if (!c.list) return;
    HWND const list = c.list;
    c.list = nullptr;
    if (GetCapture() == combo) ReleaseCapture();
    DestroyWindow(list);
    InvalidateRect(combo, nullptr, TRUE);
    notifyParent(combo, CBN_CLOSEUP);
}

void refreshList(Combo& c)
{
    if (!c.list) return;
    SCROLLINFO s{sizeof(SCROLLINFO), SIF_RANGE, 0, std::max((int)c.rows.size() - 1, 0), 0, 0, 0};
    SetScrollInfo(c.list, SB_VERT, &s, FALSE);
    InvalidateRect(c.list, nullptr, TRUE);
    UpdateWindow(c.list);
}

LRESULT CALLBACK comboListProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        paintWith(hwnd, [hwnd](HDC dc, RECT r) { paintList(hwnd, dc, r); });
        return 0;
    case WM_LBUTTONDOWN:
        if (HWND combo = comboOf(hwnd)) pickFromList(combo, rowAt(hwnd, lParam));
        return 0;
    case WM_VSCROLL:
        scrollList(hwnd, LOWORD(wParam), (int)(short)HIWORD(wParam));
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace qvlctl

QVL_PLAT_API HWND QvlUiComboList(HWND combo)
{
    if (!IsWindow(combo)) return nullptr;
    std::vector<HWND> tops(256);
    size_t const n = std::min(QvlUiTopLevelWindows(tops.data(), tops.size()), tops.size());
    char name[32];
    for (size_t i = 0; i < n; ++i) {
        if (GetClassNameA(tops[i], name, sizeof name) <= 0 || std::string(name) != WC_COMBOLISTA) continue;
        if ((HWND)GetWindowLongPtrA(tops[i], GWLP_USERDATA) == combo && IsWindowVisible(tops[i])) return tops[i];
    }
    return nullptr;
}

QVL_PLAT_API BOOL QvlUiListRowRect(HWND list, int row, RECT* screen)
{
    if (screen == nullptr || !IsWindow(list)) return FALSE;
    RECT client;
    GetClientRect(list, &client);
    int const top = GetScrollPos(list, SB_VERT);
    int const shown = (int)client.bottom / qvlctl::kRowHeight;
    if (row < top || row >= top + shown) return FALSE;
    *screen = RECT{0, (row - top) * qvlctl::kRowHeight, client.right, (row - top + 1) * qvlctl::kRowHeight};
    MapWindowPoints(list, nullptr, (LPPOINT)screen, 2);
    return TRUE;
}
