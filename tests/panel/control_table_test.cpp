// A page's table of controls: which notifications of which control mark
// Apply pending, count as typing, go to the page's own handler, or mean
// nothing to the page.
#include "control_table.h"
#include "qvl_page.h"

#include <gtest/gtest.h>

#include <array>

namespace {

class NoticePage : public CQvlPage {
public:
    void OnAction() { ++actions; }
    void OnControl(UINT id) { lastId = id; }

    int row = 0;
    int ticked = 0;
    int index = 0;
    int number = 0;
    UINT typed = 0;
    int actions = 0;
    UINT lastId = 0;

    const std::array<tQvwControl, 9> controls{{
        QvwCombo(100, row, nullptr),
        QvwQuiet(QvwCheck(101, ticked)),
        QvwRadio(102, 104, index),
        QvwEdit(105, number),
        QvwOn<&NoticePage::OnControl>(QvwEdit(106, typed)),
        QvwOn<&NoticePage::OnAction>(QvwButton(107)),
        QvwButton(108),
        QvwOn<&NoticePage::OnControl>(QvwCheck(109, ticked)),
        QvwOn<&NoticePage::OnControl>(QvwEdit(110)),
    }};
};

struct NoticeCase {
    const char* name;
    int id;
    UINT code;
    QvwNotice notice;
};

const NoticeCase kNoticeCases[] = {
    {"comboSelection", 100, CBN_SELCHANGE, QvwNotice::Changed},
    {"comboOtherCode", 100, EN_CHANGE, QvwNotice::None},
    {"quietCheck", 101, BN_CLICKED, QvwNotice::None},
    {"radioFirst", 102, BN_CLICKED, QvwNotice::Changed},
    {"radioMiddle", 103, BN_CLICKED, QvwNotice::Changed},
    {"radioLast", 104, BN_CLICKED, QvwNotice::Changed},
    {"editLeft", 105, EN_KILLFOCUS, QvwNotice::Changed},
    {"editTyped", 105, EN_CHANGE, QvwNotice::Edited},
    {"handledEditTyped", 106, EN_CHANGE, QvwNotice::Handled},
    {"handledEditLeft", 106, EN_KILLFOCUS, QvwNotice::None},
    {"handledButton", 107, BN_CLICKED, QvwNotice::Handled},
    {"buttonWithoutHandler", 108, BN_CLICKED, QvwNotice::None},
    {"handledCheck", 109, BN_CLICKED, QvwNotice::Handled},
    {"fieldlessEditTyped", 110, EN_CHANGE, QvwNotice::Handled},
    {"fieldlessEditLeft", 110, EN_KILLFOCUS, QvwNotice::None},
};

class Notices : public testing::TestWithParam<NoticeCase> { };

TEST_P(Notices, EachControlAndCodeMeansWhatItsRowSays)
{
    NoticePage page;
    const tQvwControl* row = QvwRowOf(page.controls, GetParam().id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(QvwNoticeOf(*row, GetParam().code), GetParam().notice);
}

INSTANTIATE_TEST_SUITE_P(Rows, Notices, testing::ValuesIn(kNoticeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Ids around a radio group and past the table have no row.
TEST(ControlTable, IdsOutsideTheTableHaveNoRow)
{
    NoticePage page;
    EXPECT_EQ(QvwRowOf(page.controls, 99), nullptr);
    EXPECT_EQ(QvwRowOf(page.controls, 111), nullptr);
    EXPECT_EQ(QvwRowOf(page.controls, 103), &page.controls[2]);
}

// A handler reaches the page's own member, with the control's id when it
// takes one.
TEST(ControlTable, HandlersCallThePagesMembers)
{
    NoticePage page;
    page.controls[5].handler(page, 107);
    EXPECT_EQ(page.actions, 1);
    page.controls[4].handler(page, 106);
    EXPECT_EQ(page.lastId, 106u);
    EXPECT_EQ(page.actions, 1);
}

} // namespace
