// CDialog: modeless and modal dialogs built from templates, and the
// dialog keyboard.
#include "mfc_dialogs.h"

#include "handle_map.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

namespace {

// Every popup dialog gets a caption and a system menu, whatever its template says.
constexpr DWORD kPopupStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;

} // namespace

SIZE AfxDialogBaseUnits()
{
    // The units are measured once; when no DC or no metrics can be had, 6 by 12 is used.
    static const SIZE units = [] {
        SIZE s{6, 12};
        HDC dc = CreateCompatibleDC(nullptr);
        if (dc == nullptr) return s;
        HGDIOBJ const old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
        TEXTMETRICA tm{};
        if (GetTextMetricsA(dc, &tm)) s = SIZE{tm.tmAveCharWidth, tm.tmHeight};
        SelectObject(dc, old);
        DeleteDC(dc);
        return s;
    }();
    return units;
}

RECT AfxDialogUnitsToPixels(const RECT& units)
{
    SIZE const b = AfxDialogBaseUnits();
    // A horizontal unit is a quarter of the average char width and a vertical unit an eighth of
    // the char height: with 6 by 12, 100 by 50 units become 150 by 75 pixels.
    return RECT{units.left * b.cx / 4, units.top * b.cy / 8, units.right * b.cx / 4, units.bottom * b.cy / 8};
}

SIZE AfxDialogPixelSize(const DLGTEMPLATE_QVL* dlg)
{
    RECT const r = AfxDialogUnitsToPixels(RECT{0, 0, dlg->cx, dlg->cy});
    return SIZE{r.right, r.bottom};
}

BOOL CDialog::CreateFromTemplate(const DLGTEMPLATE_QVL* dlg, HWND parent)
{
    SIZE const size = AfxDialogPixelSize(dlg);
    bool const child = (dlg->style & WS_CHILD) != 0;
    // WS_VISIBLE is removed in both cases, so the dialog stays hidden until it is shown; child
    // templates also lose the caption and popup styles.
    DWORD const style = child ? (dlg->style & ~(WS_CAPTION | WS_VISIBLE | WS_POPUP)) | WS_CHILD
                              : (dlg->style & ~(WS_VISIBLE | WS_CHILD)) | kPopupStyle;
    RECT outer{0, 0, size.cx, size.cy};
    // The client size is grown by the frame and caption, so the controls get the full template
    // area.
    AdjustWindowRectEx(&outer, style, FALSE, 0);
    int x = 0;
    int y = 0;
    if (!child) {
        x = CW_USEDEFAULT;
        y = CW_USEDEFAULT;
    }
    // A popup is owned by the top-level window of its parent, not by a child of it.
    HWND const owner = child ? parent : AfxTopLevelOf(parent);
    if (!CreateEx(0, nullptr, dlg->caption, style, x, y, outer.right - outer.left, outer.bottom - outer.top, owner,
                  child ? (HMENU)(UINT_PTR)dlg->id : nullptr))
        return FALSE;
    // If any control cannot be made, the half-built window is destroyed.
    if (!AfxBuildDialogControls(m_hWnd, dlg)) {
        DestroyWindow();
        return FALSE;
    }
    // WM_INITDIALOG is sent only after the controls exist, so OnInitDialog and UpdateData can find
    // them.
    SendMessage(WM_INITDIALOG, 0, 0);
    return TRUE;
}

BOOL CDialog::Create(UINT templateId, CWnd* parent)
{
    const DLGTEMPLATE_QVL* dlg = AfxFindDialogTemplate(templateId);
    // Fails for an unknown template or when this dialog already has a window.
    if (dlg == nullptr || m_hWnd != nullptr) return FALSE;
    m_nIDTemplate = templateId;
    if (parent != nullptr) m_pParentWnd = parent;
    return CreateFromTemplate(dlg, m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr);
}

INT_PTR CDialog::DoModal()
{
    const DLGTEMPLATE_QVL* dlg = AfxFindDialogTemplate(m_nIDTemplate);
    if (dlg == nullptr) return -1;
    CWnd* parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
    HWND const owner = parent ? AfxTopLevelOf(parent->m_hWnd) : nullptr;
    // The owner is enabled again afterwards only if it was enabled before.
    bool const ownerWasEnabled = owner && ::IsWindowEnabled(owner);
    if (owner) ::EnableWindow(owner, FALSE);
    m_modal = true;
    m_ended = false;
    m_result = IDCANCEL;
    DLGTEMPLATE_QVL popup = *dlg;
    // A copy of the template is forced to popup, so even a child template runs as a modal popup.
    popup.style = (popup.style & ~WS_CHILD) | WS_POPUP;
    if (CreateFromTemplate(&popup, owner)) {
        ShowWindow(SW_SHOW);
        MSG msg;
        while (!m_ended && m_hWnd != nullptr) {
            BOOL const got = GetMessageA(&msg, nullptr, 0, 0);
            if (got == 0) {
                // A WM_QUIT taken by this loop is posted again, so the outer pump also ends.
                PostQuitMessage((int)msg.wParam);
                break;
            }
            if (got == -1) break;
            if (!AfxPreTranslateMessage(&msg)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
            }
        }
    } else {
        // -1 tells the caller the dialog could not be made.
        m_result = -1;
    }
    if (owner && ownerWasEnabled) ::EnableWindow(owner, TRUE);
    // The window is destroyed however the loop ended.
    if (m_hWnd != nullptr) DestroyWindow();
    m_modal = false;
    return m_result;
}

void CDialog::EndDialog(int result)
{
    m_result = result;
    m_ended = true;
    // A modeless dialog is only hidden; a modal one is ended when the loop sees m_ended.
    if (!m_modal && m_hWnd != nullptr) ShowWindow(SW_HIDE);
}

BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK()
{
    // A failed validation keeps the dialog open.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // Handlers from the message map come first; the cases below run only for messages they leave.
    if (OnWndMsg(message, wParam, lParam, &result)) return result;
    switch (message) {
    case WM_INITDIALOG: {
        BOOL const focusFirst = OnInitDialog();
        if (focusFirst) {
            HWND const first = ::GetNextDlgTabItem(m_hWnd, nullptr, FALSE);
            // The first tab stop gets the focus only when the dialog is already visible.
            if (first != nullptr && (GetStyle() & WS_VISIBLE)) ::SetFocus(first);
        }
        return focusFirst;
    }
    case WM_COMMAND:
        if (HIWORD(wParam) == BN_CLICKED) {
            if (LOWORD(wParam) == IDOK) {
                OnOK();
                return 0;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                OnCancel();
                return 0;
            }
        }
        break;
    case WM_CLOSE:
        OnCancel();
        return 0;
    default:
        break;
    }
    return DefWindowProc(message, wParam, lParam);
}

BOOL CDialog::PreTranslateMessage(MSG* msg)
{
    if (m_hWnd == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_CHAR)) return FALSE;
    // Only key messages meant for this dialog or its descendants go to IsDialogMessage, which
    // handles Tab, Enter and Esc.
    if (msg->hwnd != m_hWnd && !IsChild(m_hWnd, msg->hwnd)) return FALSE;
    return IsDialogMessage(msg);
}

BOOL CDialog::IsDialogMessage(MSG* msg) { return ::IsDialogMessageA(m_hWnd, msg); }
