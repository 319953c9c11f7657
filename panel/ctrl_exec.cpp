// The sheet window: execution modes, the panel's own loop, closing, the
// sheet's initialisation and the enabling of its buttons.
#include "qvl_ctrl.h"

// Routes the WM_QVW_ messages, which the event thread posts, to their handlers on the
// user-interface thread.
BEGIN_MESSAGE_MAP(CQvlCtrl, CQvlSheet)
ON_COMMAND(IDHELP, OnHelp)
ON_COMMAND(IDC_QVW_LIVE, OnLive)
ON_COMMAND(IDC_QVW_SINGLE, OnSingle)
ON_COMMAND(IDC_QVW_FREEZE, OnFreeze)
ON_COMMAND(IDC_QVW_ABORT, OnAbort)
ON_COMMAND(IDC_QVW_REFRESH, OnRefreshButton)
ON_COMMAND(ID_APPLY_NOW, OnApply)
ON_MESSAGE(WM_QVW_UPDATEVIEW, UpdateView)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshMessage)
ON_MESSAGE(WM_QVW_PAINTBUFFER, PaintBuffer)
ON_MESSAGE(WM_QVW_FIFOOVERFLOW, OnFifoOverflow)
ON_MESSAGE(WM_QVW_FRAMELOST, OnInterruptFrameLost)
ON_MESSAGE(WM_QVW_INTERRUPTTEST, OnInterruptTest)
ON_MESSAGE(WM_QVW_INTERRUPTTIMEOUT, OnInterruptTimeout)
ON_MESSAGE(WM_QVW_ACQTRIGEND, OnInterruptAcqTrigEnd)
ON_MESSAGE(WM_QVW_PAINTOWED, OnPaintOwed)
ON_MESSAGE(WM_QVW_APPLYDEFERRED, OnApplyDeferred)
ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

namespace {

// Where CreateButtons puts a button: the index picks its slot in m_buttons and upperRow picks its
// row relative to Help.
struct ButtonPlace {
    int index; // in the control object's button array
    UINT id;
    const char* label;
    bool upperRow;
    int left, right; // -1: from the Apply button's left edge, 75 wide
};

// Live and Single Shot sit in the upper row and Freeze and Abort below them. Refresh sits in the
// upper row above Apply.
constexpr ButtonPlace kButtons[] = {
    {1, IDC_QVW_LIVE, "Live", true, 6, 81},
    {2, IDC_QVW_FREEZE, "Freeze", false, 6, 81},
    {0, IDC_QVW_SINGLE, "Single Shot", true, 87, 162},
    {3, IDC_QVW_ABORT, "Abort", false, 87, 162},
    {4, IDC_QVW_REFRESH, "Refresh", true, -1, -1},
};

} // namespace

// Modeless creates the window and returns at once. The message loop mode blocks until the close
// flag is set. Any other mode is reported and refused.
eStat CQvlCtrl::Exec(etQvwExec mode)
{
    switch (mode) {
    case QVW_EXEC_MODELESS:
        if (!DoModeless()) {
            Report("QvlCtrl::Exec", QVL_ERR_SYSTEM_CALL_FAILED, "Failed to create PropertySheet");
            return QVL_ERR_SYSTEM_CALL_FAILED;
        }
        return QVL_OK;
    case QVW_EXEC_MESSAGE_LOOP:
        MessageHandler();
        return QVL_OK;
    default:
        Report("QvlCtrl::Exec", QVL_ERR_BAD_PARAMETER, "Parameter = 0x%08x", (unsigned)mode);
        return QVL_ERR_BAD_PARAMETER;
    }
}

int CQvlCtrl::DoModeless()
{
    // When the window already exists, TRUE is returned and no second window is made.
    if (m_hWnd != nullptr) return TRUE;
    // A style of (DWORD)-1 asks CPropertySheet::Create for its default sheet style.
    return Create(m_parent, (DWORD)-1, 0);
}

// Translates and dispatches until the close flag is set; no
// PreTranslateMessage walk runs here, as in any plain loop.
void CQvlCtrl::MessageHandler()
{
    // Clears the close flag so the loop can run again after an earlier close.
    m_close = 0;
    while (!m_close) {
        MSG msg;
        if (PeekMessageA(&msg, m_hWnd, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        } else {
            // When the queue is empty the loop sleeps 10 ms instead of spinning.
            Sleep(10);
        }
    }
}

void CQvlCtrl::OnSysCommand(UINT id, LPARAM lParam)
{
    // The low four bits of a system command are used by the system, so they are masked off before
    // the comparison with SC_CLOSE.
    if ((id & 0xFFF0u) != SC_CLOSE) {
        CQvlSheet::OnSysCommand(id, lParam);
        return;
    }
    // With a parent, closing only hides the sheet. Without one, it ends MessageHandler's loop.
    if (m_parent != nullptr)
        ShowWindow(SW_HIDE);
    else
        m_close = 1;
}

// Help only re-reads the fields and re-enables the buttons.
void CQvlCtrl::OnHelp() { UpdateView(); }

void CQvlCtrl::SetApply(int apply)
{
    m_apply = (u32)apply;
    UpdateView();
}

// Reads the dialog into the members first. Example: initialised, acquiring and not live enables
// Single, Live and Abort and disables Freeze. Refresh follows m_init alone and Apply follows
// m_apply.
LRESULT CQvlCtrl::UpdateView(WPARAM, LPARAM)
{
    if (m_hWnd == nullptr) return 0;
    UpdateData(TRUE);
    bool const ready = m_init && m_acq;
    struct {
        UINT id;
        bool on;
    } const rows[] = {{IDC_QVW_SINGLE, ready && !m_live}, {IDC_QVW_LIVE, ready && !m_live},
                      {IDC_QVW_FREEZE, ready && m_live},  {IDC_QVW_ABORT, ready},
                      {IDC_QVW_REFRESH, m_init != 0},     {ID_APPLY_NOW, m_apply != 0}};
    for (const auto& r : rows)
        if (HWND control = ::GetDlgItem(m_hWnd, (int)r.id)) ::EnableWindow(control, r.on);
    return 0;
}

// The tab row shrinks to one line of tabs: the buttons move up and the
// sheet gets shorter by what the tab control gave up.
void CQvlCtrl::ShrinkTabRow()
{
    CTabCtrl* tab = GetTabControl();
    if (tab == nullptr) return;
    if (!m_bStacked) tab->ModifyStyle(TCS_MULTILINE, 0);
    // 32 dialog units, converted to pixels for this sheet's font.
    CRect limit(0, 0, 0, 32);
    MapDialogRect(limit);
    CRect tabRect;
    tab->GetWindowRect(tabRect);
    ScreenToClient(tabRect);
    // A tab row that is already short enough leaves everything as it is.
    if (tabRect.bottom <= limit.bottom) return;
    int const removed = tabRect.bottom - limit.bottom;
    tab->SetWindowPos(nullptr, 0, 0, tabRect.Width(), limit.bottom - tabRect.top, SWP_NOMOVE | SWP_NOZORDER);
    HWND help = ::GetDlgItem(m_hWnd, IDHELP);
    CRect helpRect;
    if (help) ::GetWindowRect(help, helpRect);
    // Example: 40 pixels removed and a Help height of 23 move Apply and Help up by 15.
    int const shift = removed - helpRect.Height() - 2;
    for (int id : {ID_APPLY_NOW, IDHELP}) {
        HWND b = ::GetDlgItem(m_hWnd, id);
        if (b == nullptr) continue;
        CRect r;
        ::GetWindowRect(b, r);
        ScreenToClient(r);
        ::SetWindowPos(b, nullptr, r.left, r.top - shift, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    CRect sheet;
    GetWindowRect(sheet);
    // The sheet shrinks by the removed height less one button height, 17 in that example.
    SetWindowPos(nullptr, 0, 0, sheet.Width(), sheet.Height() - (removed - helpRect.Height()),
                 SWP_NOMOVE | SWP_NOZORDER);
}

void CQvlCtrl::CreateButtons()
{
    CRect apply;
    CRect help;
    HWND const applyButton = ::GetDlgItem(m_hWnd, ID_APPLY_NOW);
    HWND const helpButton = ::GetDlgItem(m_hWnd, IDHELP);
    if (applyButton == nullptr || helpButton == nullptr) return;
    ::GetWindowRect(applyButton, apply);
    ScreenToClient(apply);
    ::GetWindowRect(helpButton, help);
    ScreenToClient(help);
    ::EnableWindow(helpButton, TRUE);
    int const h = help.Height();
    for (const ButtonPlace& b : kButtons) {
        // The upper row sits one button height plus 4 pixels above Help.
        int const top = b.upperRow ? help.top - (h + 4) : help.top;
        int const left = b.left >= 0 ? b.left : apply.left;
        // Refresh's -1 places it from Apply's left edge to 75 pixels right of it.
        int const right = b.right >= 0 ? b.right : apply.left + 75;
        // Each button is created disabled; UpdateView enables the ones that apply.
        m_buttons[b.index]->Create(b.label, WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_PUSHBUTTON,
                                   CRect(left, top, right, top + h), this, b.id);
        m_buttons[b.index]->SetFont(GetFont());
    }
}

BOOL CQvlCtrl::OnInitDialog()
{
    // The tab row is shrunk before the base class initialises the sheet.
    ShrinkTabRow();
    CQvlSheet::OnInitDialog();
    // Only a top-level sheet is centred; a child sheet keeps its position.
    if (!(GetStyle() & WS_CHILD)) CenterWindow();
    CreateButtons();
    // The first fourteen page windows exist before the user sees the sheet;
    // selections beyond the pages do nothing.
    for (int i = 1; i <= 13; ++i) SendMessage(PSM_SETCURSEL, (WPARAM)i);
    // After the page windows are made, the first tab is selected again.
    SendMessage(PSM_SETCURSEL, 0);
    return TRUE;
}
