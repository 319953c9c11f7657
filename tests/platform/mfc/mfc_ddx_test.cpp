// Dialog data exchange: each kind in both directions, bad input, the
// write-only-if-different rule and nested exchanges.
#include "mfc_test_support.h"

#include "win32/platform_messagebox.h"

#include <string>

namespace {

// The template items and the DDX calls share these ids. The three radio ids are consecutive
// because DDX_Radio starts at kIdRadio0 and counts buttons through the group.
enum : int {
    kIdInt = 1001,
    kIdUint = 1002,
    kIdText = 1003,
    kIdCombo = 1004,
    kIdCheck = 1005,
    kIdRadio0 = 1006,
    kIdRadio1 = 1007,
    kIdRadio2 = 1008,
    kIdButton = 1009,
    kIdLength = 1010,
};

// The list ends at nullptr, so the combo gets three rows and indices 0 to 2 are valid. m_row = 2
// selects "c".
const char* const kRows[] = {"a", "b", "c", nullptr};

// WS_GROUP on the first radio starts its group, and WS_GROUP on the push button ends it. That is
// why DDX_Radio sees exactly three buttons.
constexpr DLGITEM_QVL kItems[] = {
    {DlgKind::Edit, kIdInt, 4, 4, 60, 12, nullptr, WS_TABSTOP | WS_GROUP, nullptr},
    {DlgKind::Edit, kIdUint, 4, 20, 60, 12, nullptr, WS_TABSTOP, nullptr},
    {DlgKind::Edit, kIdText, 4, 36, 60, 12, nullptr, WS_TABSTOP, nullptr},
    {DlgKind::ComboBox, kIdCombo, 4, 52, 60, 12, nullptr, WS_TABSTOP, kRows},
    {DlgKind::CheckBox, kIdCheck, 4, 68, 60, 10, "check", WS_TABSTOP, nullptr},
    {DlgKind::RadioButton, kIdRadio0, 80, 4, 40, 10, "r0", WS_TABSTOP | WS_GROUP, nullptr},
    {DlgKind::RadioButton, kIdRadio1, 80, 16, 40, 10, "r1", 0, nullptr},
    {DlgKind::RadioButton, kIdRadio2, 80, 28, 40, 10, "r2", 0, nullptr},
    {DlgKind::PushButton, kIdButton, 80, 44, 40, 14, "go", WS_TABSTOP | WS_GROUP, nullptr},
    {DlgKind::Edit, kIdLength, 80, 64, 40, 12, nullptr, WS_TABSTOP, nullptr},
};
// SetUp creates the dialog from template id 900.
constexpr DLGTEMPLATE_QVL kDialog = MakeDialogTemplate(900, "exchange", 130, 90, WS_POPUP | WS_CAPTION, kItems);
constexpr const DLGTEMPLATE_QVL* kDialogs[] = {&kDialog};

class ExchangeDialog : public CDialog {
public:
    int m_int = 0;
    UINT m_uint = 0;
    CString m_text;
    int m_row = 0;
    int m_check = 0;
    int m_radio = 0;
    // It starts at 1, so a read straight after the first write passes the 1..32767 range check.
    int m_length = 1;
    int changes = 0; // EN_CHANGE of the int edit
    // When true, the EN_CHANGE handler runs a read exchange while a write exchange is still in
    // progress.
    bool nested = false;

    // The calls run in this order, and a read stops at the first refused field. Any field
    // exchanged after a failure keeps its old value, which AfterAFailureLaterFieldsAreLeftAlone
    // relies on.
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Text(dx, kIdInt, m_int);
        DDX_Text(dx, kIdUint, m_uint);
        DDX_Text(dx, kIdText, m_text);
        DDX_CBIndex(dx, kIdCombo, m_row);
        DDX_Check(dx, kIdCheck, m_check);
        DDX_Radio(dx, kIdRadio0, m_radio);
        DDX_Text(dx, kIdLength, m_length);
        // The range check comes after DDX_Text has already stored the number. On a refused read,
        // m_length therefore holds the parsed value, 0 or 32768, and not the old one.
        DDV_MinMaxInt(dx, m_length, 1, 32767);
    }

protected:
    // With nested set, this handler reads every control back into the fields in the middle of a
    // write. So after writing 9, m_int is also 9 from the nested read.
    afx_msg void OnIntChange()
    {
        ++changes;
        if (nested) UpdateData(TRUE); // as the pages' change handlers do
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ExchangeDialog, CDialog)
ON_EN_CHANGE(kIdInt, OnIntChange)
END_MESSAGE_MAP()

class MfcDdx : public mfctest::UiFixture {
protected:
    // The static initializer runs UseTemplates only on the first SetUp in the process. Each call
    // adds a registration that lasts for the whole process.
    void SetUp() override
    {
        static bool once = (mfctest::UseTemplates(kDialogs, 1), true);
        (void)once;
        // Resetting here makes QvlMessageBoxCount count only the boxes raised by this test.
        QvlMessageBoxReset();
        QvlMessageBoxQuiet(TRUE);
        ASSERT_TRUE(dialog.Create(900));
        dialog.ShowWindow(SW_SHOW);
    }
    void SetText(int id, const char* text) { SetDlgItemTextA(dialog.m_hWnd, id, text); }
    std::string Text(int id)
    {
        char buffer[128] = {};
        GetDlgItemTextA(dialog.m_hWnd, id, buffer, sizeof buffer);
        return buffer;
    }
    ExchangeDialog dialog;
};

// value is the field after the read, whether the read succeeded or not. A value of 5 means
// "untouched", because the test puts 5 in every numeric field first.
struct NumberRow {
    int id;
    const char* text;
    bool ok;
    long long value; // the field after the exchange
};

// "2147483648" is one past the int maximum, so it is refused and the field stays 5. "-2147483648"
// is exactly the minimum and is accepted.
const NumberRow kNumbers[] = {
    {kIdInt, "42", true, 42},
    {kIdInt, "  -7 ", true, -7},
    {kIdInt, "+3", true, 3},
    {kIdInt, "12a", false, 5},
    {kIdInt, "", false, 5},
    {kIdInt, "-", false, 5},
    {kIdInt, "2147483648", false, 5},
    {kIdInt, "-2147483648", true, -2147483647LL - 1},
    {kIdUint, "4294967295", true, 4294967295LL},
    {kIdUint, "-1", false, 5},
    {kIdUint, "4294967296", false, 5},
    {kIdLength, "32767", true, 32767},
    {kIdLength, "0", false, 0}, // read, then refused by the range check
    {kIdLength, "32768", false, 32768},
};

class MfcDdxNumbers : public MfcDdx, public ::testing::WithParamInterface<NumberRow> { };

TEST_P(MfcDdxNumbers, ReadsOrRefusesWithABox)
{
    const NumberRow& r = GetParam();
    dialog.m_int = 5;
    dialog.m_uint = 5;
    dialog.m_length = 5;
    // This writes the 5s into every control, then replaces the text of just one control.
    ASSERT_TRUE(dialog.UpdateData(FALSE));
    SetText(r.id, r.text);
    EXPECT_EQ(dialog.UpdateData(TRUE), r.ok ? TRUE : FALSE);
    // The cast to long long lets 4294967295 in m_uint compare without wrapping.
    long long const got = r.id == kIdInt ? dialog.m_int : r.id == kIdUint ? (long long)dialog.m_uint : dialog.m_length;
    EXPECT_EQ(got, r.value);
    // Each refused read shows exactly one box, and a good read shows none.
    EXPECT_EQ(QvlMessageBoxCount(), r.ok ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, MfcDdxNumbers, ::testing::ValuesIn(kNumbers),
                         [](const auto& info) { return "row" + std::to_string(info.index); });

// kIdText is exchanged after kIdInt, so the failed int read leaves m_text at "before". The new
// text in the control never reaches the field.
TEST_F(MfcDdx, AfterAFailureLaterFieldsAreLeftAlone)
{
    dialog.m_text = "before";
    ASSERT_TRUE(dialog.UpdateData(FALSE));
    SetText(kIdInt, "oops");
    SetText(kIdText, "after");
    EXPECT_FALSE(dialog.UpdateData(TRUE));
    EXPECT_STREQ(dialog.m_text, "before");
    EXPECT_EQ(QvlMessageBoxCount(), 1u);
}

TEST_F(MfcDdx, WritingSendsChangeOnlyWhenTheTextDiffers)
{
    dialog.m_int = 8;
    // Writing "8" into the empty int edit sends one EN_CHANGE. first records the count after that.
    ASSERT_TRUE(dialog.UpdateData(FALSE));
    int const first = dialog.changes;
    // The text is already "8", so the write leaves the control alone and no EN_CHANGE is sent.
    ASSERT_TRUE(dialog.UpdateData(FALSE));
    EXPECT_EQ(dialog.changes, first);
    dialog.m_int = 9;
    dialog.nested = true;
    // Writing "9" sends exactly one EN_CHANGE. The handler's nested read copies "9" into m_int
    // without setting off a second change.
    ASSERT_TRUE(dialog.UpdateData(FALSE)); // the handler exchanges back inside
    EXPECT_EQ(dialog.changes, first + 1);
    EXPECT_EQ(Text(kIdInt), "9");
    EXPECT_EQ(dialog.m_int, 9);
}

TEST_F(MfcDdx, ComboCheckAndRadioBothWays)
{
    dialog.m_row = 2;
    dialog.m_check = 1;
    dialog.m_radio = 1;
    ASSERT_TRUE(dialog.UpdateData(FALSE));
    dialog.m_row = dialog.m_check = dialog.m_radio = 0;
    ASSERT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.m_row, 2);
    EXPECT_EQ(dialog.m_check, 1);
    EXPECT_EQ(dialog.m_radio, 1);
    // -1 means no combo row is selected and no radio button is checked. Reading it back unchanged
    // shows the push button is not counted as a fourth radio.
    dialog.m_row = -1;
    dialog.m_radio = -1;
    ASSERT_TRUE(dialog.UpdateData(FALSE));
    ASSERT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.m_row, -1);
    EXPECT_EQ(dialog.m_radio, -1); // the group stops at the button with WS_GROUP
}

TEST_F(MfcDdx, UserInputReachesTheFields)
{
    // These inputs go through the controls as user actions. pump delivers them before the read.
    uitest::selectCombo(GetDlgItem(dialog.m_hWnd, kIdCombo), 1);
    uitest::click(GetDlgItem(dialog.m_hWnd, kIdRadio2));
    uitest::click(GetDlgItem(dialog.m_hWnd, kIdCheck));
    uitest::pump();
    ASSERT_TRUE(dialog.UpdateData(TRUE));
    EXPECT_EQ(dialog.m_row, 1);
    EXPECT_EQ(dialog.m_radio, 2);
    EXPECT_EQ(dialog.m_check, 1);
}

} // namespace
