// Frame windows: a status bar at the bottom and the view over the rest.
#include "mfc_dialogs.h"

IMPLEMENT_DYNCREATE(CFrameWnd, CWnd)

BEGIN_MESSAGE_MAP(CFrameWnd, CWnd)
ON_WM_SIZE()
END_MESSAGE_MAP()

namespace {
// A fixed pixel height for the status bar that RecalcLayout reserves. It does not depend on the
// bar's font.
constexpr int kStatusBarHeight = 20;
} // namespace

BOOL CFrameWnd::Create(LPCSTR className, LPCSTR title, DWORD style, const RECT& rect, CWnd* parent)
{
    // With rect.left at CW_USEDEFAULT, both sizes are passed as CW_USEDEFAULT so the system picks
    // them. Otherwise {10, 20, 410, 320} gives 400 by 300.
    int const width = rect.left == CW_USEDEFAULT ? CW_USEDEFAULT : rect.right - rect.left;
    int const height = rect.left == CW_USEDEFAULT ? CW_USEDEFAULT : rect.bottom - rect.top;
    return CreateEx(0, className, title, style, rect.left, rect.top, width, height, parent ? parent->m_hWnd : nullptr,
                    nullptr);
}

void CFrameWnd::RecalcLayout()
{
    // Before the window exists there are no children to place.
    if (m_hWnd == nullptr) return;
    RECT client{};
    ::GetClientRect(m_hWnd, &client);
    int bottom = client.bottom;
    if (HWND bar = ::GetDlgItem(m_hWnd, AFX_IDW_STATUS_BAR)) {
        // A 300-pixel-high client puts the bar at rows 280–300 and the view at 0–280. At 20 pixels
        // or less the bar takes the whole client and the view gets height 0.
        bottom = client.bottom > kStatusBarHeight ? client.bottom - kStatusBarHeight : 0;
        ::MoveWindow(bar, 0, bottom, client.right, client.bottom - bottom, TRUE);
    }
    // Without a status bar, bottom stays client.bottom and the view fills the client area.
    if (HWND view = ::GetDlgItem(m_hWnd, AFX_IDW_PANE_FIRST)) ::MoveWindow(view, 0, 0, client.right, bottom, TRUE);
}

void CFrameWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // Runs after the base handler, so the children are refitted on every resize.
    RecalcLayout();
}
