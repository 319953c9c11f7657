// The status bar: panes by right edges (SB_SETPARTS, -1 = to the end), a
// text per pane (SB_SETTEXT; WM_SETTEXT sets pane 0). Made without a size,
// it places itself along the bottom of its parent. No notifications.
#include <algorithm>
#include <cstring>

#include "controls.h"

namespace qvlctl {

namespace {

// Upper bound for SB_SETPARTS; a count of zero or above this is rejected and the existing panes
// stay as they are.
constexpr int kMaxPanes = 256;

struct Pane {
    // Right edge in client pixels; a negative value makes the pane run to the client's right edge.
    int right = -1;
    std::string text;
    // High byte of the SB_SETTEXT wParam; it is returned by SB_GETTEXTLENGTH and tested for
    // SBT_NOBORDERS when painting.
    UINT type = 0;
};

struct Status {
    // Starts with one pane that reaches the end, so WM_SETTEXT and SB_SETTEXT on pane 0 work
    // before any SB_SETPARTS.
    std::vector<Pane> panes{Pane{}};
};

LRESULT setParts(HWND hwnd, Status& s, WPARAM n, const int* edges)
{
    if (n == 0 || n > kMaxPanes || edges == nullptr) return FALSE;
    // resize keeps the texts of the panes that remain, starts new panes empty and drops panes past
    // n together with their text.
    s.panes.resize(n);
    for (size_t i = 0; i < n; ++i) s.panes[i].right = edges[i];
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

LRESULT getParts(const Status& s, WPARAM capacity, int* edges)
{
    // Copies at most capacity edges but returns the full pane count, so a null buffer or capacity
    // 0 still reports how many panes there are.
    if (edges)
        for (size_t i = 0; i < std::min((size_t)capacity, s.panes.size()); ++i) edges[i] = s.panes[i].right;
    return (LRESULT)s.panes.size();
}

LRESULT setText(HWND hwnd, Status& s, WPARAM wParam, LPARAM text)
{
    // The low byte of wParam selects the pane and the next byte holds the drawing type; for
    // example, wParam 0x0102 sets pane 2 with type 0x0100.
    size_t const pane = wParam & 0xFF;
    if (pane >= s.panes.size()) return FALSE;
    s.panes[pane].text = text ? (const char*)text : "";
    s.panes[pane].type = (UINT)wParam & 0xFF00u;
    InvalidateRect(hwnd, nullptr, TRUE);
    return TRUE;
}

LRESULT textLength(const Status& s, WPARAM pane)
{
    if (pane >= s.panes.size()) return 0;
    // The low word is the text length and the high word is the type; for example, "Ready" with
    // type 0 gives 5.
    return MAKELONG(s.panes[pane].text.size(), s.panes[pane].type);
}

LRESULT getText(const Status& s, WPARAM pane, LPARAM buffer)
{
    if (pane >= s.panes.size()) return 0;
    // Copies the text with its terminator, so the buffer must hold at least the length plus one
    // byte.
    if (buffer) memcpy((char*)buffer, s.panes[pane].text.c_str(), s.panes[pane].text.size() + 1);
    return textLength(s, pane);
}

void paintStatus(HWND hwnd, const Status& s, HDC dc, RECT client)
{
    (void)hwnd;
    fill(dc, client, COLOR_BTNFACE);
    int left = 0;
    for (const Pane& p : s.panes) {
        // Right edges are clamped to the client width, and negative edges reach it; for example,
        // edges {100, -1} on a 300-pixel client give panes 0–100 and 102–300.
        int const right = p.right < 0 ? (int)client.right : std::min(p.right, (int)client.right);
        RECT r{left, 2, right, client.bottom};
        if (!(p.type & SBT_NOBORDERS)) sunken(dc, r);
        r.left += 2;
        drawText(dc, r, p.text, DT_LEFT | DT_VCENTER | DT_SINGLELINE, COLOR_BTNTEXT);
        // Leaves a two-pixel gap before the next pane.
        left = right + 2;
    }
}

void placeAtBottom(HWND hwnd, const CREATESTRUCTA* cs)
{
    // The bar moves itself only when it is created with zero width and height and has a parent; an
    // explicit size is kept.
    if (cs == nullptr || cs->cx != 0 || cs->cy != 0 || cs->hwndParent == nullptr) return;
    RECT parent;
    GetClientRect(cs->hwndParent, &parent);
    // Spans the parent's full client width and sits kStatusHeight pixels above the parent's bottom
    // edge.
    MoveWindow(hwnd, 0, parent.bottom - kStatusHeight, parent.right, kStatusHeight, TRUE);
}

LRESULT statusMessage(HWND hwnd, Status& s, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case SB_SETPARTS:
        return setParts(hwnd, s, wParam, (const int*)lParam);
    case SB_GETPARTS:
        return getParts(s, wParam, (int*)lParam);
    case SB_SETTEXTA:
        return setText(hwnd, s, wParam, lParam);
    case SB_GETTEXTA:
        return getText(s, wParam, lParam);
    case SB_GETTEXTLENGTHA:
        return textLength(s, wParam);
    case WM_SETTEXT:
        // The default procedure updates the window text first, then the same text goes to pane 0
        // with type 0.
        DefWindowProcA(hwnd, message, wParam, lParam);
        return setText(hwnd, s, 0, lParam);
    case WM_CREATE:
        placeAtBottom(hwnd, (const CREATESTRUCTA*)lParam);
        return 0;
    case WM_SIZE:
        InvalidateRect(hwnd, nullptr, TRUE);
        return DefWindowProcA(hwnd, message, wParam, lParam);
    case WM_PAINT:
        paintWith(hwnd, [&](HDC dc, RECT r) { paintStatus(hwnd, s, dc, r); });
        return 0;
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

} // namespace

LRESULT CALLBACK statusBarProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return withState<Status>(hwnd, message, wParam, lParam, statusMessage);
}

} // namespace qvlctl
