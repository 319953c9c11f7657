// Dialogs from our templates, dialog data exchange, property sheets and
// pages, frame windows and file dialogs.
#pragma once

#include "mfc_controls.h"
#include "mfc_template.h"

#include <vector>

// ---------------------------------------------------------------------------
// Dialogs
// ---------------------------------------------------------------------------
class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
public:
    CDialog() = default;
    explicit CDialog(UINT templateId, CWnd* parent = nullptr) : m_nIDTemplate(templateId), m_pParentWnd(parent) { }

    // Modeless: the window and its controls from the template found on the
    // resource chain, then WM_INITDIALOG. FALSE without a template.
    virtual BOOL Create(UINT templateId, CWnd* parent = nullptr);
    // Modal: the owner disabled, a nested loop until EndDialog.
    virtual INT_PTR DoModal();
    void EndDialog(int result);
    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    // Tab and Shift-Tab over WS_TABSTOP, arrows inside a radio group, Enter
    // the default button, Escape IDCANCEL, Space the focused button.
    BOOL IsDialogMessage(MSG* msg);
    BOOL PreTranslateMessage(MSG* msg) override;

    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    // Builds the window (child or popup by the template's style).
    BOOL CreateFromTemplate(const DLGTEMPLATE_QVL* dlg, HWND parent);

private:
    bool m_modal = false;
    bool m_ended = false;
    int m_result = 0;
};

// Builds a template's controls inside a window; FALSE when one fails.
BOOL AfxBuildDialogControls(HWND dialog, const DLGTEMPLATE_QVL* dlg);
// The template's size in pixels.
SIZE AfxDialogPixelSize(const DLGTEMPLATE_QVL* dlg);
// The dialog font's base units, as the system derives them: the average
// width of its letters and its height.
SIZE AfxDialogBaseUnits();
// Dialog units to pixels at those base units.
RECT AfxDialogUnitsToPixels(const RECT& units);

// ---------------------------------------------------------------------------
// Dialog data exchange
// ---------------------------------------------------------------------------
void DDX_CBIndex(CDataExchange* dx, int id, int& index);
void DDX_Radio(CDataExchange* dx, int id, int& value);
void DDX_Check(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, int& value);
void DDX_Text(CDataExchange* dx, int id, UINT& value);
void DDX_Text(CDataExchange* dx, int id, long& value);
void DDX_Text(CDataExchange* dx, int id, CString& value);
void DDX_Text(CDataExchange* dx, int id, char* buffer, int size);
void DDV_MinMaxInt(CDataExchange* dx, int value, int minValue, int maxValue);
void DDV_MinMaxUInt(CDataExchange* dx, UINT value, UINT minValue, UINT maxValue);

// ---------------------------------------------------------------------------
// Property sheets and pages
// ---------------------------------------------------------------------------
class CPropertySheet;

class CPropertyPage : public CDialog {
    DECLARE_DYNAMIC(CPropertyPage)
public:
    CPropertyPage() = default;
    explicit CPropertyPage(UINT templateId, UINT captionId = 0);
    // The tab label: the template's caption.
    CString GetTitle() const;
    virtual BOOL OnSetActive();
    // FALSE refuses the switch away.
    virtual BOOL OnKillActive();
    void OnOK() override { }
    void OnCancel() override { }

    CPropertySheet* m_pSheet = nullptr;
};

class CPropertySheet : public CWnd {
    DECLARE_DYNAMIC(CPropertySheet)
public:
    explicit CPropertySheet(LPCSTR caption = nullptr, CWnd* parent = nullptr, UINT selectPage = 0);
    ~CPropertySheet() override;

    // A popup with caption and close box owned by the parent's top-level
    // window: a tab control, the page area sized for the largest page, and
    // Apply (ID_APPLY_NOW) and Help (IDHELP), both disabled, at the right.
    virtual BOOL Create(CWnd* parent = nullptr, DWORD style = (DWORD)-1, DWORD exStyle = 0);
    virtual BOOL OnInitDialog();

    // Before Create, or after: a tab at the end.
    void AddPage(CPropertyPage* page);
    // The page's window is destroyed; the object stays its owner's. The
    // current page removed, the one before it (or 0) is selected.
    void RemovePage(CPropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const { return (int)m_pages.size(); }
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(const CPropertyPage* page) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return m_active; }
    // FALSE for an index outside the pages (nothing changes).
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page);
    CTabCtrl* GetTabControl() const;
    void EnableStackedTabs(BOOL stacked) { m_bStacked = stacked; }
    void SetTitle(LPCSTR title);

    BOOL m_bStacked = TRUE;
    CString m_strCaption;
    CWnd* m_pParentWnd = nullptr;

    DECLARE_MESSAGE_MAP()

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnSetFocus(CWnd* old);
    // Lets go of every page without touching it (an owner about to delete
    // its pages before the sheet).
    void ForgetPages();

private:
    BOOL ShowPage(int index);
    void FitTabRows();
    RECT PageArea() const;
    std::vector<CPropertyPage*> m_pages;
    int m_active = 0;
    int m_initial = 0;
    HWND m_tab = nullptr;
};

// The sheet's set-current-selection message (a value of the class library,
// below WM_USER and outside the layer's table): wParam the index; FALSE for
// an index outside the pages.
#define PSM_SETCURSEL 0x0375u
#define ID_APPLY_NOW 12321
#define AFX_IDC_TAB_CONTROL 0x3020
#define IDHELP 9

// ---------------------------------------------------------------------------
// Frames and file dialogs
// ---------------------------------------------------------------------------
class CFrameWnd : public CWnd {
    DECLARE_DYNCREATE(CFrameWnd)
public:
    virtual BOOL Create(LPCSTR className, LPCSTR title, DWORD style = WS_OVERLAPPEDWINDOW,
                        const RECT& rect = RECT{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0}, CWnd* parent = nullptr);
    // Puts a status bar (AFX_IDW_STATUS_BAR) at the bottom and the view
    // (AFX_IDW_PANE_FIRST) over the rest of the client area.
    virtual void RecalcLayout();

    DECLARE_MESSAGE_MAP()

protected:
    afx_msg void OnSize(UINT type, int cx, int cy);
};

class CFileDialog : public CDialog {
    DECLARE_DYNAMIC(CFileDialog)
public:
    CFileDialog(BOOL openFileDialog, LPCSTR defaultExt = nullptr, LPCSTR fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCSTR filter = nullptr, CWnd* parent = nullptr);
    INT_PTR DoModal() override;
    CString GetPathName() const;
    CString GetFileName() const;
    CString GetFileExt() const;

    OPENFILENAMEA m_ofn{};

private:
    BOOL m_open;
    std::string m_filter; // '|' turned into terminators
    char m_file[260] = {};
    char m_title[260] = {};
    CString m_defaultExt;
};
