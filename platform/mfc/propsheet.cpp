// Property sheets and pages: the tab row, pages made on first selection, the
// Apply and Help buttons.
#include "mfc_dialogs.h"

#include "handle_map.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)
IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
ON_WM_SETFOCUS()
END_MESSAGE_MAP()

namespace {

constexpr int kMargin = 6;
constexpr int kTabHeight = 22;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 21;
constexpr int kButtonGap = 4;
// Create strips WS_VISIBLE before making the window and shows it only after the tab, the buttons
// and the first page exist.
constexpr DWORD kDefaultStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;

} // namespace

// Pages -----------------------------------------------------------------------
CPropertyPage::CPropertyPage(UINT templateId, UINT) : CDialog(templateId, nullptr) { }

// The caption of the page's dialog template, or empty when the template or its caption is missing.
CString CPropertyPage::GetTitle() const
{
    const DLGTEMPLATE_QVL* dlg = AfxFindDialogTemplate(m_nIDTemplate);
    return CString(dlg && dlg->caption ? dlg->caption : "");
}

BOOL CPropertyPage::OnSetActive() { return TRUE; }
// A FALSE here keeps the page active: ShowPage then returns FALSE, and TCN_SELCHANGING vetoes the
// tab change.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

// Sheets ----------------------------------------------------------------------
CPropertySheet::CPropertySheet(LPCSTR caption, CWnd* parent, UINT selectPage)
    : m_strCaption(caption), m_pParentWnd(parent), m_active((int)selectPage)
{ }

// Pages are unlinked first so none keeps a pointer to this sheet. The page objects are not deleted
// here.
CPropertySheet::~CPropertySheet()
{
    ForgetPages();
    DestroyWindow();
}

// Only unlinks the pages. Their windows and objects are left alone, and m_active falls back to 0.
void CPropertySheet::ForgetPages()
{
    for (CPropertyPage* page : m_pages) page->m_pSheet = nullptr;
    m_pages.clear();
    m_active = 0;
}

CPropertyPage* CPropertySheet::GetPage(int index) const
{
    // Out-of-range indexes, including the -1 that m_active holds while no page is shown, give
    // null.
    return index >= 0 && index < (int)m_pages.size() ? m_pages[(size_t)index] : nullptr;
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const
{
    auto it = std::find(m_pages.begin(), m_pages.end(), page);
    return it == m_pages.end() ? -1 : (int)(it - m_pages.begin());
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(m_active); }

// Null unless the wrapper found for the tab handle is a CTabCtrl, so every caller checks the
// result.
CTabCtrl* CPropertySheet::GetTabControl() const
{
    CWnd* w = m_tab ? CWnd::FromHandle(m_tab) : nullptr;
    return w && w->IsKindOf(RUNTIME_CLASS(CTabCtrl)) ? static_cast<CTabCtrl*>(w) : nullptr;
}

void CPropertySheet::SetTitle(LPCSTR title)
{
    m_strCaption = title;
    // Before Create only the stored caption changes, and Create uses it as the window text.
    if (m_hWnd != nullptr) SetWindowText(title);
}

// The largest page in pixels.
static SIZE LargestPage(const std::vector<CPropertyPage*>& pages)
{
    // Width and height are maxima taken independently. Pages of 200x100 and 150x180 give 200x180;
    // pages without a template are skipped, and no pages gives 0x0.
    SIZE size{0, 0};
    for (const CPropertyPage* page : pages) {
        const DLGTEMPLATE_QVL* dlg = AfxFindDialogTemplate(page->m_nIDTemplate);
        if (dlg == nullptr) continue;
        SIZE const s = AfxDialogPixelSize(dlg);
        size.cx = std::max(size.cx, s.cx);
        size.cy = std::max(size.cy, s.cy);
    }
    return size;
}

// The height of the tab control's rows: one row, or as many as stacked tabs
// take.
static int TabRowsHeight(HWND tab)
{
    // Before the tab control exists, one row is assumed.
    if (tab == nullptr) return kTabHeight;
    RECT r{0, 0, 0, 0};
    ::SendMessageA(tab, TCM_ADJUSTRECT, FALSE, (LPARAM)&r); // the display area's top: below the rows
    // From an empty rect the adjusted top is the height the rows take. It never drops below
    // kTabHeight.
    return std::max<int>(r.top, kTabHeight);
}

RECT CPropertySheet::PageArea() const
{
    SIZE const s = LargestPage(m_pages);
    // Pages start 2 px below the rows. With one row, top is 6 + 22 + 2 = 30.
    int const top = kMargin + TabRowsHeight(m_tab) + 2;
    return RECT{kMargin, top, kMargin + s.cx, top + s.cy};
}

BOOL CPropertySheet::Create(CWnd* parent, DWORD style, DWORD exStyle)
{
    // A sheet is created once; a second Create fails.
    if (m_hWnd != nullptr) return FALSE;
    if (parent != nullptr) m_pParentWnd = parent;
    // -1 asks for kDefaultStyle.
    if (style == (DWORD)-1) style = kDefaultStyle;
    SIZE page = LargestPage(m_pages);
    // The sheet is at least 2*75 + 3*6 + 170 = 338 px wide, even with no or tiny pages.
    page.cx = std::max<LONG>(page.cx, 2 * kButtonWidth + 3 * kMargin + 170);
    // Client height is page.cy + 94: 6 + 22 + 2 above the page, then 2*21 + 4 + 3*6 below it for
    // the button rows and margins.
    RECT outer{0, 0, page.cx + 2 * kMargin,
               kMargin + kTabHeight + 2 + page.cy + 2 * kButtonHeight + kButtonGap + 3 * kMargin};
    // Grows the client rect to the window size the style and exStyle need.
    AdjustWindowRectEx(&outer, style, FALSE, exStyle);
    // The sheet is owned by the parent's top-level window, not by the parent itself.
    HWND const owner = m_pParentWnd ? AfxTopLevelOf(m_pParentWnd->m_hWnd) : nullptr;
    bool const visible = (style & WS_VISIBLE) != 0;
    // Created hidden so the later resizing and page creation do not show.
    if (!CreateEx(exStyle, nullptr, m_strCaption, style & ~WS_VISIBLE, CW_USEDEFAULT, CW_USEDEFAULT,
                  outer.right - outer.left, outer.bottom - outer.top, owner, nullptr))
        return FALSE;
    // m_bStacked lets tabs wrap into several rows. The tab control is as wide as the largest page.
    m_tab = CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE | (m_bStacked ? (DWORD)TCS_MULTILINE : 0u),
                            kMargin, kMargin, page.cx, kTabHeight, m_hWnd, (HMENU)(INT_PTR)AFX_IDC_TAB_CONTROL, nullptr,
                            nullptr);
    // Without a tab control the sheet is torn down and Create fails.
    if (m_tab == nullptr) {
        DestroyWindow();
        return FALSE;
    }
    // Tabs are inserted in page order, so tab index and page index agree.
    for (size_t i = 0; i < m_pages.size(); ++i) GetTabControl()->InsertItem((int)i, m_pages[i]->GetTitle());
    // Stacked tabs: the tab control and the sheet grow by the rows past the
    // first, and the pages sit below them all.
    if (int const extra = TabRowsHeight(m_tab) - kTabHeight; extra > 0) {
        ::SetWindowPos(m_tab, nullptr, 0, 0, page.cx, kTabHeight + extra, SWP_NOMOVE | SWP_NOZORDER);
        // The sheet grows by the rows past the first.
        RECT sheet;
        GetWindowRect(&sheet);
        SetWindowPos(nullptr, 0, 0, sheet.right - sheet.left, sheet.bottom - sheet.top + extra,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT const area = PageArea();
    // Buttons sit one button row and a gap below the page area. For a 200 px page with one row:
    // 230 + 6 + 21 + 4 = 261.
    int const buttonTop = area.bottom + kMargin + kButtonHeight + kButtonGap;
    // Help's right edge lines up with the page's right edge, and Apply sits kMargin to its left.
    // Both are created disabled.
    int const helpLeft = kMargin + page.cx - kButtonWidth;
    CreateWindowExA(0, WC_BUTTONA, "Apply", WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_PUSHBUTTON,
                    helpLeft - kMargin - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight, m_hWnd,
                    (HMENU)(INT_PTR)ID_APPLY_NOW, nullptr, nullptr);
    CreateWindowExA(0, WC_BUTTONA, "Help", WS_CHILD | WS_VISIBLE | WS_DISABLED | WS_TABSTOP | BS_PUSHBUTTON, helpLeft,
                    buttonTop, kButtonWidth, kButtonHeight, m_hWnd, (HMENU)(INT_PTR)IDHELP, nullptr, nullptr);
    // A selectPage or SetActivePage index out of range falls back to page 0.
    m_initial = m_active >= 0 && m_active < (int)m_pages.size() ? m_active : 0;
    // -1 tells OnInitDialog that no page is shown yet and keeps ShowPage from calling OnKillActive
    // on a page never shown.
    m_active = -1;
    // The first page is shown here only if this class's OnInitDialog runs with m_active still -1.
    OnInitDialog();
    if (visible) ShowWindow(SW_SHOW);
    return TRUE;
}

// Stacked tabs take the rows their tabs need and no more: after pages come or
// go the tab control is fitted to its rows (a row left without tabs would
// show as a bare strip) and the pages made so far move to sit right below
// them, where pages made later go.
void CPropertySheet::FitTabRows()
{
    RECT tab;
    if (m_tab == nullptr || !::GetWindowRect(m_tab, &tab)) return;
    int const height = TabRowsHeight(m_tab);
    // Already fitted, so nothing moves.
    if (tab.bottom - tab.top == height) return;
    ::SetWindowPos(m_tab, nullptr, 0, 0, tab.right - tab.left, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Recomputed with the new row height. Only pages already created are moved; later ones are
    // placed by ShowPage.
    RECT const area = PageArea();
    for (CPropertyPage* page : m_pages)
        if (page->m_hWnd != nullptr)
            page->SetWindowPos(nullptr, area.left, area.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The default initialisation shows the first page.
BOOL CPropertySheet::OnInitDialog()
{
    // Once a page is shown, m_active is no longer negative, so calling this again does nothing.
    if (m_active < 0 && !m_pages.empty()) ShowPage(m_initial);
    return TRUE;
}

BOOL CPropertySheet::ShowPage(int index)
{
    CPropertyPage* page = GetPage(index);
    if (page == nullptr) return FALSE;
    CPropertyPage* old = GetPage(m_active);
    // Re-showing the active page skips OnKillActive. A refusal aborts before anything is hidden or
    // changed.
    if (old != nullptr && old != page && old->m_hWnd != nullptr) {
        if (!old->OnKillActive()) return FALSE;
        old->ShowWindow(SW_HIDE);
    }
    if (page->m_hWnd == nullptr) {
        // Pages are created lazily, on first selection, as children of the sheet.
        if (!page->Create(page->m_nIDTemplate, this)) return FALSE;
        RECT const area = PageArea();
        // SWP_NOSIZE keeps the page at its template size; only its position is set.
        page->SetWindowPos(nullptr, area.left, area.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    m_active = index;
    // OnSetActive's return value is not consulted.
    page->OnSetActive();
    page->ShowWindow(SW_SHOW);
    // Keeps the tab selection in step when the change came from code rather than a click.
    if (CTabCtrl* tab = GetTabControl()) tab->SetCurSel(index);
    return TRUE;
}

BOOL CPropertySheet::SetActivePage(int index)
{
    if (index < 0 || index >= (int)m_pages.size()) return FALSE;
    // Before creation the index is only recorded; Create turns it into the initial page.
    if (m_hWnd == nullptr) {
        m_active = index;
        return TRUE;
    }
    return ShowPage(index);
}

// An unknown page gives index -1, so this returns FALSE.
BOOL CPropertySheet::SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

void CPropertySheet::AddPage(CPropertyPage* page)
{
    // Null and duplicate pages are ignored.
    if (page == nullptr || GetPageIndex(page) >= 0) return;
    page->m_pSheet = this;
    m_pages.push_back(page);
    if (m_hWnd == nullptr) return;
    // The new tab goes at the end, matching the page's index.
    if (CTabCtrl* tab = GetTabControl()) tab->InsertItem((int)m_pages.size() - 1, page->GetTitle());
    FitTabRows();
    // The first page added to a live sheet that had none is shown at once.
    if (m_pages.size() == 1) ShowPage(0);
}

void CPropertySheet::RemovePage(CPropertyPage* page) { RemovePage(GetPageIndex(page)); }

void CPropertySheet::RemovePage(int index)
{
    CPropertyPage* page = GetPage(index);
    if (page == nullptr) return;
    // The page's window is destroyed; the page object itself is not deleted.
    if (page->m_hWnd != nullptr) page->DestroyWindow();
    page->m_pSheet = nullptr;
    m_pages.erase(m_pages.begin() + index);
    if (m_hWnd == nullptr) {
        // Before creation, an active index past the shortened list falls back to 0.
        if (m_active >= (int)m_pages.size()) m_active = 0;
        return;
    }
    if (CTabCtrl* tab = GetTabControl()) tab->DeleteItem(index);
    FitTabRows();
    // Tab indexes shift down past the removed one. For example, active 3 with page 1 removed
    // becomes active 2, and the tab selection is set again.
    if (index < m_active) {
        --m_active;
        if (CTabCtrl* tab = GetTabControl()) tab->SetCurSel(m_active);
    } else if (index == m_active) {
        // With m_active at -1, ShowPage calls no OnKillActive on the removed page. The page before
        // it is shown, or page 0 when index 0 went.
        m_active = -1;
        if (!m_pages.empty()) ShowPage(std::max(index - 1, 0));
    }
}

// Focus given to the sheet passes straight to the active page's window.
void CPropertySheet::OnSetFocus(CWnd*)
{
    CPropertyPage* page = GetActivePage();
    if (page != nullptr && page->m_hWnd != nullptr) ::SetFocus(page->m_hWnd);
}

LRESULT CPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // wParam is the page index; lParam is not used here.
    if (message == PSM_SETCURSEL) return SetActivePage((int)wParam);
    if (message == WM_NOTIFY && lParam != 0) {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        // A nonzero return vetoes the tab change when the active page's OnKillActive refuses.
        // After a click, OnKillActive runs here and again inside ShowPage, so it must tolerate two
        // calls.
        if (header->hwndFrom == m_tab && header->code == TCN_SELCHANGING) {
            CPropertyPage* page = GetActivePage();
            return page != nullptr && page->m_hWnd != nullptr && !page->OnKillActive();
        }
        if (header->hwndFrom == m_tab && header->code == TCN_SELCHANGE) {
            int const chosen = GetTabControl() ? GetTabControl()->GetCurSel() : -1;
            // If ShowPage refuses, the tab selection goes back to the page still shown.
            if (chosen >= 0 && !ShowPage(chosen) && GetTabControl()) GetTabControl()->SetCurSel(m_active);
            return 0;
        }
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
