// CWnd's thin members over the window calls.
#include "handle_map.h"

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) const
{
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

// A missing item gives FromHandle a null handle, and the result is whatever FromHandle returns for
// that.
CWnd* CWnd::GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
void CWnd::SetDlgItemText(int id, LPCSTR text) { ::SetDlgItemTextA(m_hWnd, id, text); }

int CWnd::GetDlgItemText(int id, CString& text) const
{
    HWND const item = ::GetDlgItem(m_hWnd, id);
    // The text is emptied before the lookup, so a missing item leaves an empty string and returns
    // 0.
    text.Empty();
    if (item == nullptr) return 0;
    // A temporary CWnd borrows the item's handle so that GetWindowText can be reused without going
    // through the handle map; the handle is cleared again before the probe goes out of scope, so
    // the probe never ends its life holding the item's handle.
    CWnd probe;
    probe.m_hWnd = item;
    probe.GetWindowText(text);
    probe.m_hWnd = nullptr;
    // The count returned is the length of the text read, not a value from the window call.
    return text.GetLength();
}

void CWnd::SetDlgItemInt(int id, UINT value, BOOL isSigned) { ::SetDlgItemInt(m_hWnd, id, value, isSigned); }

UINT CWnd::GetDlgItemInt(int id, BOOL* translated, BOOL isSigned) const
{
    return ::GetDlgItemInt(m_hWnd, id, translated, isSigned);
}

int CWnd::GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
BOOL CWnd::EnableWindow(BOOL enable) { return ::EnableWindow(m_hWnd, enable); }
BOOL CWnd::IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
BOOL CWnd::ShowWindow(int command) { return ::ShowWindow(m_hWnd, command); }
BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
void CWnd::SetWindowText(LPCSTR text) { ::SetWindowTextA(m_hWnd, text); }
int CWnd::GetWindowTextLength() const { return ::GetWindowTextLengthA(m_hWnd); }

void CWnd::GetWindowText(CString& text) const
{
    // The length is asked for first so the buffer can hold the text and its terminator: a title of
    // "abc" gives n = 3, a 4-byte buffer, and got = 3.
    int const n = ::GetWindowTextLengthA(m_hWnd);
    // A length of zero or less covers both an empty title and a failing length call; both leave
    // the string empty.
    if (n <= 0) {
        text.Empty();
        return;
    }
    char* buffer = text.GetBuffer(n + 1);
    int const got = ::GetWindowTextA(m_hWnd, buffer, n + 1);
    // A negative count is clamped to 0, so the string is never released with a negative length.
    text.ReleaseBuffer(got < 0 ? 0 : got);
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint)
{
    ::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

// The rectangle's corners become a size: {10, 20, 110, 70} moves the window to (10, 20) at 100 by
// 50.
void CWnd::MoveWindow(LPCRECT r, BOOL repaint)
{
    ::MoveWindow(m_hWnd, r->left, r->top, r->right - r->left, r->bottom - r->top, repaint);
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    // A null insertAfter passes a null handle, which SetWindowPos takes as HWND_TOP.
    return ::SetWindowPos(m_hWnd, insertAfter ? insertAfter->m_hWnd : nullptr, x, y, cx, cy, flags);
}

void CWnd::GetWindowRect(LPRECT rect) const { ::GetWindowRect(m_hWnd, rect); }
void CWnd::GetClientRect(LPRECT rect) const { ::GetClientRect(m_hWnd, rect); }
void CWnd::ScreenToClient(LPPOINT point) const { ::ScreenToClient(m_hWnd, point); }
void CWnd::ClientToScreen(LPPOINT point) const { ::ClientToScreen(m_hWnd, point); }

// A RECT holds left/top and right/bottom as two consecutive POINT-shaped pairs, so converting each
// pair converts both corners.
void CWnd::ScreenToClient(LPRECT rect) const
{
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&rect->left));
    ::ScreenToClient(m_hWnd, reinterpret_cast<LPPOINT>(&rect->right));
}

void CWnd::ClientToScreen(LPRECT rect) const
{
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&rect->left));
    ::ClientToScreen(m_hWnd, reinterpret_cast<LPPOINT>(&rect->right));
}

// At the dialog font's base units.
void CWnd::MapDialogRect(LPRECT r) const { *r = AfxDialogUnitsToPixels(*r); }

CWnd* CWnd::GetParent() const { return FromHandle(::GetParent(m_hWnd)); }

// The search is depth first: each direct child is checked by id and then searched below before its
// next sibling, so a match deep in an earlier child wins over a later sibling. With onlyPermanent,
// a matching child that has no permanent object is passed over, and the search goes on below it.
CWnd* CWnd::GetDescendantWindow(int id, BOOL onlyPermanent) const
{
    for (HWND c = ::GetWindow(m_hWnd, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
        if (::GetDlgCtrlID(c) == id) {
            CWnd* found = onlyPermanent ? FromHandlePermanent(c) : FromHandle(c);
            if (found != nullptr) return found;
        }
        CWnd probe;
        probe.m_hWnd = c;
        CWnd* below = probe.GetDescendantWindow(id, onlyPermanent);
        probe.m_hWnd = nullptr;
        if (below != nullptr) return below;
    }
    return nullptr;
}

DWORD CWnd::GetStyle() const { return (DWORD)::GetWindowLongPtrA(m_hWnd, GWL_STYLE); }

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags)
{
    // If removing and adding the bits leaves the style as it was, it returns FALSE and neither
    // writes the style nor calls SetWindowPos.
    DWORD const style = GetStyle();
    DWORD const changed = (style & ~remove) | add;
    if (changed == style) return FALSE;
    ::SetWindowLongPtrA(m_hWnd, GWL_STYLE, (LONG_PTR)changed);
    // SWP_NOSIZE, SWP_NOMOVE and SWP_NOZORDER are forced on, so only the caller's other flags take
    // effect, such as a frame change.
    if (flags != 0) ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0, flags | SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER);
    return TRUE;
}

void CWnd::Invalidate(BOOL erase) { ::InvalidateRect(m_hWnd, nullptr, erase); }
void CWnd::UpdateWindow() { ::UpdateWindow(m_hWnd); }

void CWnd::CenterWindow(CWnd* alternateOwner)
{
    // The window to centre on is chosen in this order: the alternate owner, then the parent, then
    // the owner, then the desktop.
    HWND around = alternateOwner ? alternateOwner->m_hWnd : ::GetParent(m_hWnd);
    if (around == nullptr) around = ::GetWindow(m_hWnd, GW_OWNER);
    if (around == nullptr) around = ::GetDesktopWindow();
    RECT outer{};
    RECT mine{};
    ::GetWindowRect(around, &outer);
    ::GetWindowRect(m_hWnd, &mine);
    // The other window's midpoint minus half of this window's size: an outer span of 0..800 and a
    // width of 200 give x = 300.
    int x = (outer.left + outer.right - (mine.right - mine.left)) / 2;
    int y = (outer.top + outer.bottom - (mine.bottom - mine.top)) / 2;
    // A child is positioned in its parent's client coordinates, so the screen point is converted
    // first.
    if (GetStyle() & WS_CHILD) {
        POINT p{x, y};
        ::ScreenToClient(::GetParent(m_hWnd), &p);
        x = p.x;
        y = p.y;
    }
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

int CWnd::MessageBox(LPCSTR text, LPCSTR caption, UINT type)
{
    // A null caption is replaced by an empty string.
    return ::MessageBoxA(m_hWnd, text, caption ? caption : "", type);
}

void CWnd::BeginWaitCursor() { AfxBeginWaitCursor(); }
void CWnd::EndWaitCursor() { AfxEndWaitCursor(); }

// Climbs parents while WS_CHILD is set and returns the first window without it; a null handle, or
// a chain that ends, returns null.
HWND AfxTopLevelOf(HWND hwnd)
{
    while (hwnd != nullptr && (::GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_CHILD)) hwnd = ::GetParent(hwnd);
    return hwnd;
}
