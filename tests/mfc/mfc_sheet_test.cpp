// Property sheets: pages added and removed while shown, the selection
// message out of range, pages made on first selection, a page refusing to
// be left, and the Apply and Help buttons.
#include "mfc_test_support.h"

#include <string>
#include <vector>

namespace {

// One tab-stop edit control, id 2001, shared by all three page templates.
constexpr DLGITEM_QVL kPageItems[] = {
    {DlgKind::Edit, 2001, 4, 4, 60, 12, nullptr, WS_TABSTOP, nullptr},
};
// Template ids 910 to 912 match the Page ids of the fixture, and the captions become the tab
// labels used by selectTab and Tabs.
constexpr DLGTEMPLATE_QVL kPageA = MakeDialogTemplate(910, "Alpha", 120, 80, WS_CHILD | WS_CAPTION, kPageItems);
constexpr DLGTEMPLATE_QVL kPageB = MakeDialogTemplate(911, "Beta", 120, 80, WS_CHILD | WS_CAPTION, kPageItems);
constexpr DLGTEMPLATE_QVL kPageC = MakeDialogTemplate(912, "Gamma", 140, 90, WS_CHILD | WS_CAPTION, kPageItems);
constexpr const DLGTEMPLATE_QVL* kDialogs[] = {&kPageA, &kPageB, &kPageC};

// The inits count records how often the page's dialog was made. When refuseLeave is set,
// OnKillActive returns FALSE and the sheet keeps this page.
class Page : public CPropertyPage {
public:
    explicit Page(UINT id) : CPropertyPage(id) { }
    int inits = 0;
    bool refuseLeave = false;
    BOOL OnInitDialog() override
    {
        ++inits;
        return CPropertyPage::OnInitDialog();
    }
    BOOL OnKillActive() override { return !refuseLeave; }
};

// The applies count counts ID_APPLY_NOW commands that reach the sheet through its message map.
class Sheet : public CPropertySheet {
public:
    Sheet() : CPropertySheet("sheet") { }
    int applies = 0;

protected:
    afx_msg void OnApply() { ++applies; }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(Sheet, CPropertySheet)
ON_COMMAND(ID_APPLY_NOW, OnApply)
END_MESSAGE_MAP()

class MfcSheet : public mfctest::UiFixture {
protected:
    void SetUp() override
    {
        // A static local is initialised once per process, so the templates are registered only in
        // the first test. Each UseTemplates call adds another library to the chain.
        static bool once = (mfctest::UseTemplates(kDialogs, 3), true);
        (void)once;
    }
    std::vector<std::string> Tabs() { return uitest::tabs(sheet.m_hWnd); }
    // The sheet is declared after the pages, so it is destroyed before them.
    Page a{910}, b{911}, c{912};
    Sheet sheet;
};

TEST_F(MfcSheet, PagesAreMadeOnFirstSelection)
{
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    // Create makes only the first page's window; b has none until it is selected.
    ASSERT_TRUE(sheet.Create());
    EXPECT_NE(a.m_hWnd, nullptr);
    EXPECT_EQ(b.m_hWnd, nullptr);
    uitest::selectTab(sheet.m_hWnd, "Beta");
    // Pumping lets the tab's selection notification reach the sheet before the checks.
    uitest::pump();
    EXPECT_NE(b.m_hWnd, nullptr);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_FALSE(IsWindowVisible(a.m_hWnd));
    uitest::selectTab(sheet.m_hWnd, "Alpha");
    uitest::pump();
    // Going back to a does not make it again, so each page was initialised once.
    EXPECT_EQ(a.inits, 1);
    EXPECT_EQ(b.inits, 1);
}

TEST_F(MfcSheet, SelectionOutsideThePagesChangesNothing)
{
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    ASSERT_TRUE(sheet.Create());
    // Index 2 equals the page count, and 13 and -1 are also past the pages; each is refused and
    // the current page stays at index 0.
    for (int i : {2, 13, -1}) EXPECT_EQ(sheet.SendMessage(PSM_SETCURSEL, (WPARAM)i), FALSE) << i;
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(sheet.SendMessage(PSM_SETCURSEL, 1), TRUE);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
}

TEST_F(MfcSheet, AddAndRemoveWhileShown)
{
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    ASSERT_TRUE(sheet.Create());
    // A page added after Create shows its tab at once.
    sheet.AddPage(&c);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    sheet.SetActivePage(2);
    HWND const gamma = c.m_hWnd;
    sheet.RemovePage(&c); // the current page: the one before it is selected
    EXPECT_FALSE(IsWindow(gamma));
    EXPECT_EQ(c.m_hWnd, nullptr);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Alpha", "Beta"}));
    // Removing a page before the current one shifts the indices, while b stays the active page.
    sheet.RemovePage(0); // before the current page: the current page stays
    EXPECT_EQ(sheet.GetActivePage(), &b);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Beta"}));
    sheet.AddPage(&a); // back at the end, made again on selection
    sheet.SetActivePage(&a);
    // Removal destroyed a's window, so selecting it again makes the dialog a second time.
    EXPECT_EQ(a.inits, 2);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Beta", "Alpha"}));
}

TEST_F(MfcSheet, PageCanRefuseToBeLeft)
{
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    ASSERT_TRUE(sheet.Create());
    a.refuseLeave = true;
    uitest::selectTab(sheet.m_hWnd, "Beta");
    uitest::pump();
    // The sheet's index and the tab control both stay on the first page.
    EXPECT_EQ(sheet.GetActiveIndex(), 0);
    EXPECT_EQ(uitest::currentTab(sheet.m_hWnd), 0);
}

TEST_F(MfcSheet, ApplyAndHelpStartDisabledAndReachTheSheet)
{
    sheet.AddPage(&a);
    ASSERT_TRUE(sheet.Create());
    HWND const apply = GetDlgItem(sheet.m_hWnd, ID_APPLY_NOW);
    HWND const help = GetDlgItem(sheet.m_hWnd, IDHELP);
    ASSERT_NE(apply, nullptr);
    ASSERT_NE(help, nullptr);
    // After Create, a click on the disabled Apply button sends no command; once the button is
    // enabled, a click reaches OnApply.
    EXPECT_FALSE(IsWindowEnabled(apply));
    EXPECT_FALSE(IsWindowEnabled(help));
    uitest::click(apply);
    uitest::pump();
    EXPECT_EQ(sheet.applies, 0);
    EnableWindow(apply, TRUE);
    uitest::click(apply);
    uitest::pump();
    EXPECT_EQ(sheet.applies, 1);
}

} // namespace
