// Dialog data exchange: the exchange record and UpdateData.
#include "mfcsub.h"

void CWnd::DoDataExchange(CDataExchange*) { }

BOOL CWnd::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    DoDataExchange(&dx);
    return !dx.m_bFailed;
}

HWND CDataExchange::PrepareCtrl(int id)
{
    HWND control = m_pDlgWnd ? ::GetDlgItem(m_pDlgWnd->m_hWnd, id) : nullptr;
    if (control != nullptr) m_hWndLastControl = control;
    return control;
}

void CDataExchange::Fail() { m_bFailed = TRUE; }
