// CWnd: creation and binding, the window procedure, and thin members over
// the window calls.
#include "handle_map.h"

#include <mutex>

namespace {

// The message being dispatched, kept so Default can resend it unchanged.
struct CurrentMessage {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

thread_local CWnd* creating = nullptr; // bound at its window's first message
// The innermost message being dispatched on this thread. Nested sends save and restore it in
// AfxWndProc.
thread_local CurrentMessage* current = nullptr;

// Decides whether a window of this class passes through AfxWndProc from its first message, or must
// be subclassed after it is created.
bool ClassUsesAfxProc(LPCSTR className)
{
    WNDCLASSA wc{};
    return GetClassInfoA(nullptr, className, &wc) && wc.lpfnWndProc == &AfxWndProc;
}

} // namespace

IMPLEMENT_DYNCREATE(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

LPCSTR AfxRegisterWndClassOnce()
{
    // Registered once per process, however many threads create windows.
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = &AfxWndProc;
        // System-colour index + 1 is the brush form a window class takes for a system colour.
        wc.hbrBackground = (HBRUSH)(ULONG_PTR)(COLOR_BTNFACE + 1);
        wc.lpszClassName = AFX_WND_CLASS;
        RegisterClassA(&wc);
    });
    return AFX_WND_CLASS;
}

LRESULT CALLBACK AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The first message for a window under creation binds it. Clearing creating means only that
    // one window is bound to the object.
    CWnd* w = afxmap::Find(hwnd);
    if (w == nullptr && creating != nullptr) {
        w = creating;
        creating = nullptr;
        w->m_hWnd = hwnd;
        afxmap::Insert(hwnd, w);
    }
    // Windows with no object bound get the default procedure.
    if (w == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
    CurrentMessage here{message, wParam, lParam};
    // Saved and restored so a message sent from inside a handler does not leave Default pointing
    // at the inner message.
    CurrentMessage* const outer = current;
    current = &here;
    LRESULT const result = w->WindowProc(message, wParam, lParam);
    current = outer;
    // Unbound before PostNcDestroy, which may delete w, so nothing after that call touches w.
    if (message == WM_NCDESTROY) {
        afxmap::Erase(hwnd, w);
        w->m_hWnd = nullptr;
        w->m_pfnSuper = nullptr;
        w->PostNcDestroy();
    }
    return result;
}

CWnd::~CWnd()
{
    // A handle that is no longer a window only has its map entry removed.
    if (m_hWnd != nullptr && IsWindow(m_hWnd)) {
        DestroyWindow();
    } else if (m_hWnd != nullptr) {
        afxmap::Erase(m_hWnd, this);
    }
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                    int height, HWND parent, HMENU idOrMenu, LPVOID param)
{
    if (m_hWnd != nullptr) return FALSE;
    if (className == nullptr) className = AfxRegisterWndClassOnce();
    bool const ours = ClassUsesAfxProc(className);
    // Set so AfxWndProc binds this object on the window's first message, before CreateWindowExA
    // returns.
    if (ours) creating = this;
    HWND hwnd =
        CreateWindowExA(exStyle, className, windowName, style, x, y, width, height, parent, idOrMenu, nullptr, param);
    // If no message came through, cleared so a later window is not bound to this object.
    if (ours && creating == this) creating = nullptr;
    if (hwnd == nullptr) {
        // The window was bound during creation but creation then failed, so the binding is undone.
        if (m_hWnd != nullptr) afxmap::Erase(m_hWnd, this);
        m_hWnd = nullptr;
        return FALSE;
    }
    // Other classes are subclassed after the fact, so messages sent during their creation are not
    // seen here.
    if (!ours) Attach(hwnd);
    return TRUE;
}

BOOL CWnd::Create(LPCSTR className, LPCSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                  LPVOID param)
{
    // Always adds WS_CHILD; the id travels in the HMENU argument.
    return CreateEx(0, className, windowName, style | WS_CHILD, rect.left, rect.top, rect.right - rect.left,
                    rect.bottom - rect.top, parent ? parent->m_hWnd : nullptr, (HMENU)(UINT_PTR)id, param);
}

BOOL CWnd::DestroyWindow()
{
    if (m_hWnd == nullptr) return FALSE;
    HWND const hwnd = m_hWnd;
    BOOL const done = ::DestroyWindow(hwnd);
    // A window whose procedure is not ours any more never told us.
    if (done && m_hWnd == hwnd) {
        // For our own class, AfxWndProc has already unbound the window at WM_NCDESTROY, so m_hWnd
        // is null and this is skipped.
        afxmap::Erase(hwnd, this);
        m_hWnd = nullptr;
    }
    return done;
}

BOOL CWnd::Attach(HWND hwnd)
{
    if (hwnd == nullptr || m_hWnd != nullptr) return FALSE;
    // Fails when the handle already has an object in the map.
    if (!afxmap::Insert(hwnd, this)) return FALSE;
    m_hWnd = hwnd;
    // Only a window not already running AfxWndProc is subclassed, so m_pfnSuper never points back
    // at AfxWndProc.
    if ((WNDPROC)GetWindowLongPtrA(hwnd, GWLP_WNDPROC) != &AfxWndProc)
        m_pfnSuper = (WNDPROC)SetWindowLongPtrA(hwnd, GWLP_WNDPROC, (LONG_PTR)&AfxWndProc);
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND const hwnd = m_hWnd;
    if (hwnd == nullptr) return nullptr;
    // Undo the subclass only while it is still ours.
    if (m_pfnSuper && (WNDPROC)GetWindowLongPtrA(hwnd, GWLP_WNDPROC) == &AfxWndProc)
        SetWindowLongPtrA(hwnd, GWLP_WNDPROC, (LONG_PTR)m_pfnSuper);
    m_pfnSuper = nullptr;
    afxmap::Erase(hwnd, this);
    m_hWnd = nullptr;
    return hwnd;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    HWND const control = parent ? ::GetDlgItem(parent->m_hWnd, (int)id) : nullptr;
    if (control == nullptr) return FALSE;
    CWnd* const old = afxmap::Find(control);
    // A temporary wrapper is dropped so this object can take the handle; Attach would otherwise
    // fail on the mapped handle.
    if (old != nullptr && AfxHandleMapAccess::Temporary(old)) {
        old->Detach();
        delete old;
    }
    return Attach(control);
}

void CWnd::PostNcDestroy()
{
    // Temporary wrappers delete themselves once their window is gone.
    if (m_temporary) delete this;
}

BOOL CWnd::PreTranslateMessage(MSG*) { return FALSE; }

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    if (OnWndMsg(message, wParam, lParam, &result)) return result;
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Subclassed windows chain to the procedure they had before Attach.
    if (m_pfnSuper != nullptr) return CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam);
    return ::DefWindowProcA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const AFX_MSGMAP_ENTRY* entry = AfxFindMessageEntry(GetMessageMap(), message, wParam, lParam);
    if (entry == nullptr) return FALSE;
    *result = entry->pfn(this, wParam, lParam);
    return TRUE;
}

LRESULT CWnd::Default()
{
    // Outside a dispatch there is no message to resend, so the result is 0.
    if (current == nullptr) return 0;
    return DefWindowProc(current->message, current->wParam, current->lParam);
}

void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }
void CWnd::OnSetFocus(CWnd*) { Default(); }
void CWnd::OnHScroll(UINT, UINT, CScrollBar*) { Default(); }
void CWnd::OnVScroll(UINT, UINT, CScrollBar*) { Default(); }
void CWnd::OnDestroy() { Default(); }
void CWnd::OnClose() { Default(); }
void CWnd::OnPaint() { Default(); }
void CWnd::OnSize(UINT, int, int) { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
