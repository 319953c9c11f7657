// Property sheets: pages added and removed while shown, the selection
// message out of range, pages made on first selection, a page refusing to
// be left, and the Apply and Help buttons.
#include "mfc_test_support.h"

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr DLGITEM_QVL kPageItems[] = {
    {DlgKind::Edit, 2001, 4, 4, 60, 12, nullptr, WS_TABSTOP, nullptr},
};
constexpr DLGTEMPLATE_QVL kPageA = MakeDialogTemplate(910, "Alpha", 120, 80, WS_CHILD | WS_CAPTION, kPageItems);
constexpr DLGTEMPLATE_QVL kPageB = MakeDialogTemplate(911, "Beta", 120, 80, WS_CHILD | WS_CAPTION, kPageItems);
constexpr DLGTEMPLATE_QVL kPageC = MakeDialogTemplate(912, "Gamma", 140, 90, WS_CHILD | WS_CAPTION, kPageItems);
constexpr const DLGTEMPLATE_QVL* kDialogs[] = {&kPageA, &kPageB, &kPageC};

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
        static bool once = (mfctest::UseTemplates(kDialogs, 3), true);
        (void)once;
    }
    std::vector<std::string> Tabs() { return uitest::tabs(sheet.m_hWnd); }
    Page a{910}, b{911}, c{912};
    Sheet sheet;
};

TEST_F(MfcSheet, PagesAreMadeOnFirstSelection)
{
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    ASSERT_TRUE(sheet.Create());
    EXPECT_NE(a.m_hWnd, nullptr);
    EXPECT_EQ(b.m_hWnd, nullptr);
    uitest::selectTab(sheet.m_hWnd, "Beta");
    uitest::pump();
    EXPECT_NE(b.m_hWnd, nullptr);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_FALSE(IsWindowVisible(a.m_hWnd));
    uitest::selectTab(sheet.m_hWnd, "Alpha");
    uitest::pump();
    EXPECT_EQ(a.inits, 1);
    EXPECT_EQ(b.inits, 1);
}

TEST_F(MfcSheet, SelectionOutsideThePagesChangesNothing)
{
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    ASSERT_TRUE(sheet.Create());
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
    sheet.AddPage(&c);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
    sheet.SetActivePage(2);
    HWND const gamma = c.m_hWnd;
    sheet.RemovePage(&c); // the current page: the one before it is selected
    EXPECT_FALSE(IsWindow(gamma));
    EXPECT_EQ(c.m_hWnd, nullptr);
    EXPECT_EQ(sheet.GetActiveIndex(), 1);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Alpha", "Beta"}));
    sheet.RemovePage(0); // before the current page: the current page stays
    EXPECT_EQ(sheet.GetActivePage(), &b);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Beta"}));
    sheet.AddPage(&a); // back at the end, made again on selection
    sheet.SetActivePage(&a);
    EXPECT_EQ(a.inits, 2);
    EXPECT_EQ(Tabs(), (std::vector<std::string>{"Beta", "Alpha"}));
}

// Stacked tabs take the rows they need: as pages go the tab control gives
// up its emptied rows and the pages move up to sit right below the tabs;
// as they come back it grows again and the pages move down.
TEST_F(MfcSheet, StackedTabsKeepNoEmptyRowAsPagesComeAndGo)
{
    std::vector<std::unique_ptr<Page>> more;
    for (int i = 0; i < 9; ++i) more.push_back(std::make_unique<Page>(910 + i % 3));
    sheet.AddPage(&a);
    for (auto& p : more) sheet.AddPage(p.get());
    ASSERT_TRUE(sheet.Create());
    HWND const tab = sheet.GetTabControl()->m_hWnd;
    // Rows of tabs, and the empty space below the last row's tabs.
    auto rows = [&] {
        RECT last{};
        int const n = (int)SendMessageA(tab, TCM_GETITEMCOUNT, 0, 0);
        SendMessageA(tab, TCM_GETITEMRECT, (WPARAM)(n - 1), (LPARAM)&last);
        RECT client = uitest::clientRect(tab);
        EXPECT_LE(client.bottom - last.bottom, 2) << "a row without tabs under the last";
        return (int)(last.bottom / (last.bottom - last.top));
    };
    auto pageBelowTabs = [&] {
        RECT t = uitest::windowRect(tab), page = uitest::windowRect(sheet.GetActivePage()->m_hWnd);
        EXPECT_EQ(page.top, t.bottom + 2) << "the page sits right below the tabs";
    };
    ASSERT_EQ(rows(), 2);
    pageBelowTabs();
    while (sheet.GetPageCount() > 3) sheet.RemovePage(sheet.GetPageCount() - 1);
    EXPECT_EQ(rows(), 1);
    pageBelowTabs();
    for (int i = 3; i < 10; ++i) sheet.AddPage(more[(size_t)i - 1].get());
    EXPECT_EQ(rows(), 2);
    pageBelowTabs();
    sheet.SetActivePage(9); // made after the change: where the others are
    pageBelowTabs();
    // This test's own pages leave the sheet before they go.
    sheet.SetActivePage(0);
    while (sheet.GetPageCount() > 1) sheet.RemovePage(sheet.GetPageCount() - 1);
}

TEST_F(MfcSheet, PageCanRefuseToBeLeft)
{
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    ASSERT_TRUE(sheet.Create());
    a.refuseLeave = true;
    uitest::selectTab(sheet.m_hWnd, "Beta");
    uitest::pump();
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
