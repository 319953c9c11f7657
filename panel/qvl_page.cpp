// The page base: creation, the page protocol and the pending state.
#include "qvl_page.h"

IMPLEMENT_DYNCREATE(CQvlPage, CPropertyPage)

BEGIN_MESSAGE_MAP(CQvlPage, CPropertyPage)
ON_MESSAGE(WM_QVW_UPDATEVIEW, OnUpdateView)
END_MESSAGE_MAP()

void CQvlPage::DoDataExchange(CDataExchange* dx)
{
    CPropertyPage::DoDataExchange(dx);
    QvwExchangeControls(dx, Controls());
}

// The page's map first, then the notifications of the table's controls.
BOOL CQvlPage::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // The message map has the first say; only a WM_COMMAND whose control id is in the table gets
    // past to the table's notices.
    if (CPropertyPage::OnWndMsg(message, wParam, lParam, result)) return TRUE;
    if (message != WM_COMMAND) return FALSE;
    const tQvwControl* row = QvwRowOf(Controls(), LOWORD(wParam));
    if (row == nullptr) return FALSE;
    switch (QvwNoticeOf(*row, HIWORD(wParam))) {
    case QvwNotice::None:
        // FALSE lets default processing see the notification.
        return FALSE;
    case QvwNotice::Changed:
        OnControlChange();
        break;
    case QvwNotice::Edited:
        OnEditChange();
        break;
    case QvwNotice::Handled:
        row->handler(*this, LOWORD(wParam));
        break;
    }
    *result = 0;
    return TRUE;
}

// Enter and Escape neither press a default button nor close the sheet.
BOOL CQvlPage::PreTranslateMessage(MSG* msg)
{
    // Returning TRUE swallows the key before the dialog manager turns it into IDOK or IDCANCEL.
    if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return TRUE;
    return CPropertyPage::PreTranslateMessage(msg);
}

int CQvlPage::Create(UINT templateId, CWnd* parent) { return CDialog::Create(templateId, parent); }

BOOL CQvlPage::OnInitDialog()
{
    // The combo boxes are filled before CPropertyPage::OnInitDialog, whose first exchange would
    // otherwise select in empty combo boxes.
    for (const tQvwControl& row : Controls())
        if (row.kind == QvwKind::Combo && row.rows != nullptr) FillCombo(row.id, row.rows);
    OnCombosFilled();
    CPropertyPage::OnInitDialog();
    // Quietly takes back what the first exchange put in the controls; the page then sets its
    // enable states and shows the fields.
    ReadFields();
    UpdateControls(0, 0);
    ShowFields();
    return TRUE;
}

void CQvlPage::ShowFields()
{
    // Restoring the outer value rather than clearing it lets ShowFields nest: an inner call leaves
    // the flag set for the outer one.
    bool const outer = m_showingFields;
    m_showingFields = true;
    UpdateData(FALSE);
    m_showingFields = outer;
}

LRESULT CQvlPage::UpdateControls(WPARAM, LPARAM) { return 0; }

void CQvlPage::ReadFields()
{
    CDataExchange dx(this, TRUE);
    dx.m_bQuiet = TRUE;
    DoDataExchange(&dx);
}

void CQvlPage::OnControlChange()
{
    // The fields are read before UpdateControls so that it acts on the new selection; OnEditChange
    // reads no fields.
    ReadFields();
    if (m_owner) m_owner->SetApply(1);
    UpdateControls(0, 0);
}

void CQvlPage::OnEditChange()
{
    if (m_showingFields) return;
    if (m_owner) m_owner->SetApply(1);
    UpdateControls(0, 0);
}

CComboBox* CQvlPage::Combo(int id)
{
    if (id == 0 || m_hWnd == nullptr) return nullptr;
    HWND const control = ::GetDlgItem(m_hWnd, id);
    CWnd* w = control ? CWnd::FromHandle(control) : nullptr;
    return w && w->IsKindOf(RUNTIME_CLASS(CComboBox)) ? static_cast<CComboBox*>(w) : nullptr;
}

bool QvwMessagePending(HWND window)
{
    MSG msg;
    // A null window gives false instead of peeking at every window of the thread; PM_NOREMOVE
    // leaves the message queued.
    return window != nullptr && PeekMessageA(&msg, window, WM_QVW_FIRST, WM_QVW_LAST, PM_NOREMOVE);
}
