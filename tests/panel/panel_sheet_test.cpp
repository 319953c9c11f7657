// The facade and the sheet: parameters, execution modes, closing with and
// without a parent (and in the host program), the status bar, and the
// property-text lookup.
#include "host.h"
#include "panel_fixture.h"

#include "property_text.h"

#include <string>

namespace paneltest {
namespace {

struct ParamRow {
    const char* name;
    bool get;
    u32 param;
    eStat result;
    const char* report; // "" = nothing reported
};

const ParamRow kParams[] = {
    {"getWindowBeforeExec", true, QVW_PARAM_WINDOW, QVL_OK, ""},
    {"getCamera", true, QVW_PARAM_CAMERA_HANDLE, QVL_OK, ""},
    {"getCallback", true, QVW_PARAM_EVENT_CALLBACK, QVL_OK, ""},
    {"getShow", true, QVW_PARAM_SHOW, 2, "QvlCtrl::ParameterGet|Bad Parameter [0x80010400]"},
    {"getUnknown", true, 0x12345678, 2, "QvlCtrl::ParameterGet|Bad Parameter [0x12345678]"},
    {"setCamera", false, QVW_PARAM_CAMERA_HANDLE, 2, "QvlCtrl::ParameterSet|Parameter = 0x80010100"},
    {"setWindow", false, QVW_PARAM_WINDOW, 2, "QvlCtrl::ParameterSet|Parameter = 0x80010300"},
    {"setPlayback", false, QVW_PARAM_PLAYBACK_FRAME, 2, "QvlCtrl::ParameterSet|Parameter = 0x80010500"},
};

class Parameters : public Panel, public ::testing::WithParamInterface<ParamRow> { };

TEST_P(Parameters, AnswerOrRefuseWithAReport)
{
    const ParamRow& r = GetParam();
    panel = new CQvw(nullptr, QVW_PAGES_DEFAULT, Collect);
    void* out = reinterpret_cast<void*>(uintptr_t(0x5A5A));
    eStat const got =
        r.get ? panel->ParameterGet((etQvwParam)r.param, &out) : panel->ParameterSet((etQvwParam)r.param, nullptr);
    EXPECT_EQ(got, r.result);
    std::string const seen = reports.empty() ? "" : reports.back().function + "|" + reports.back().message;
    EXPECT_EQ(seen, r.report);
    if (r.get && r.result == QVL_OK && r.param != QVW_PARAM_EVENT_CALLBACK) {
        EXPECT_EQ(out, nullptr);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Parameters, ::testing::ValuesIn(kParams),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Panel, ExecWithAnUnknownModeReportsIt)
{
    panel = new CQvw(nullptr, Collect);
    EXPECT_EQ(panel->Exec((etQvwExec)0x1234), 2u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].function, "QvlCtrl::Exec");
    EXPECT_EQ(reports[0].message, "Parameter = 0x00001234");
}

// The close box pressed before the panel's own loop runs: the loop takes
// the click and ends.
TEST_F(Panel, ClosingAParentlessPanelEndsItsLoop)
{
    Open();
    RECT r;
    ASSERT_TRUE(GetWindowRect(Sheet(), &r));
    RECT in{0, 0, 0, 0};
    AdjustWindowRectEx(&in, (DWORD)GetWindowLongA(Sheet(), GWL_STYLE), FALSE, 0);
    POINT const closeBox{r.right + in.left - 8, r.top - in.left + 9};
    uitest::mouseDown(closeBox);
    uitest::mouseUp(closeBox);
    EXPECT_EQ(panel->Exec(QVW_EXEC_MESSAGE_LOOP), QVL_OK);
    EXPECT_TRUE(IsWindow(Sheet())); // the host destroys it
}

TEST_F(Panel, ClosingAPanelWithAParentOnlyHidesIt)
{
    CFrameWnd frame;
    ASSERT_TRUE(frame.Create(nullptr, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 600, 400)));
    Open(QVW_PAGES_DEFAULT, &frame);
    HWND const sheet = Sheet();
    uitest::closeWindow(sheet);
    uitest::pump();
    EXPECT_TRUE(IsWindow(sheet));
    EXPECT_FALSE(IsWindowVisible(sheet));
    EXPECT_EQ(panel->ParameterSet(QVW_PARAM_SHOW, reinterpret_cast<void*>(intptr_t(SW_SHOW))), QVL_OK);
    EXPECT_TRUE(IsWindowVisible(sheet));
    delete panel;
    panel = nullptr;
}

// The host program: closing the sheet by its close box ends the program as
// closing the frame does (nothing else would bring the panel back): the
// pump ends with 0, and the frame and the sheet are gone.
TEST_F(Panel, ClosingTheSheetInTheHostEndsTheHost)
{
    CPanelHostApp app(PanelHostOptions{});
    ASSERT_TRUE(app.InitInstance());
    HWND const frame = app.m_frame->m_hWnd;
    HWND sheet = nullptr;
    app.m_panel->ParameterGet(QVW_PARAM_WINDOW, &sheet);
    ASSERT_NE(sheet, nullptr);
    uitest::closeWindow(sheet);
    EXPECT_TRUE(IsWindow(frame)) << "closed by the host's idle step, not before";
    EXPECT_EQ(app.Run(), 0);
    EXPECT_FALSE(IsWindow(frame));
    EXPECT_FALSE(IsWindow(sheet));
    EXPECT_EQ(app.m_panel, nullptr);
}

// With a parent the Release button puts the title back.
TEST_F(Panel, ReleaseWithAParentRestoresTheTitle)
{
    CFrameWnd frame;
    ASSERT_TRUE(frame.Create(nullptr, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 600, 400)));
    Open(QVW_PAGES_DEFAULT, &frame);
    Configure(kRowDogwoodPe4);
    EXPECT_EQ(uitest::text(Sheet()), "QVL DOGWOOD-PE4 Board 1, Channel A");
    Click(kRelease);
    EXPECT_EQ(uitest::text(Sheet()), "Quorvel Control");
    {
        qvltest::ClockTicker ticker;
        delete panel;
    }
    panel = nullptr;
}

TEST_F(Panel, PrintToStatusBarWritesTheHostsFirstPane)
{
    char text[] = "board opened";
    panel = new CQvw(nullptr, Collect);
    panel->PrintToStatusBar(text); // no application object: nothing happens
    CWinApp app("host");
    CFrameWnd frame;
    ASSERT_TRUE(frame.Create(nullptr, "host", WS_OVERLAPPEDWINDOW | WS_VISIBLE, CRect(0, 0, 600, 400)));
    CStatusBar bar;
    ASSERT_TRUE(bar.Create(&frame));
    UINT const panes[] = {0, 1};
    bar.SetIndicators(panes, 2);
    app.m_pMainWnd = &frame;
    panel->PrintToStatusBar(text);
    EXPECT_EQ(std::string(bar.GetPaneText(0)), "board opened");
    EXPECT_EQ(std::string(bar.GetPaneText(1)), "");
    delete panel;
    panel = nullptr;
}

struct LookupRow {
    const char* name;
    std::string text;
    const char* key;
    eStat result;
    std::string value;
};

const LookupRow kLookups[] = {
    {"found", "Model=TW-KST-TEAK-2PE8\nVariant=3\n", "Variant", QVL_OK, "3"},
    {"exactKeyOnly", "ModelX=a\nModel=b\n", "Model", QVL_OK, "b"},
    {"missing", "Model=a\n", "Serial", QVL_OK, ""},
    {"keyIsTheLastToken", "Model=a\nVariant", "Variant", 2, ""},
    {"longValueKeepsItsFirst255", "Model=" + std::string(300, 'v') + "\n", "Model", QVL_OK, std::string(255, 'v')},
};

class PropertyLookup : public ::testing::TestWithParam<LookupRow> { };

TEST_P(PropertyLookup, FindsTheValueAndAlwaysTerminates)
{
    const LookupRow& r = GetParam();
    u8 out[257];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(QvwPropertyLookup(out, reinterpret_cast<const u8*>(r.text.c_str()), reinterpret_cast<const u8*>(r.key)),
              r.result);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), r.value);
    EXPECT_EQ(out[256], 'x'); // nothing beyond the 256 bytes
}

INSTANTIATE_TEST_SUITE_P(Rows, PropertyLookup, ::testing::ValuesIn(kLookups),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PropertyLookupArguments, NullArgumentsGiveTwo)
{
    u8 out[256];
    const u8* text = reinterpret_cast<const u8*>("a=b\n");
    const u8* key = reinterpret_cast<const u8*>("a");
    EXPECT_EQ(QvwPropertyLookup(nullptr, text, key), 2u);
    EXPECT_EQ(QvwPropertyLookup(out, nullptr, key), 2u);
    EXPECT_EQ(QvwPropertyLookup(out, text, nullptr), 2u);
}

} // namespace
} // namespace paneltest

namespace paneltest {
namespace {

// A sheet window that cannot be made is reported; the object stays usable.
TEST_F(Panel, FailedModelessExecCanBeRetried)
{
    panel = new CQvw(nullptr, Collect);
    uitest::failCall("CreateWindowExA", 1, 0);
    EXPECT_EQ(panel->Exec(QVW_EXEC_MODELESS), 15u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].function, "QvlCtrl::Exec");
    EXPECT_EQ(reports[0].message, "Failed to create PropertySheet");
    EXPECT_EQ(Sheet(), nullptr);
    EXPECT_EQ(panel->Exec(QVW_EXEC_MODELESS), QVL_OK);
    EXPECT_EQ(Tabs(), kDefaultTabs);
}

} // namespace
} // namespace paneltest

namespace paneltest {
namespace {

// The default page set takes two rows of tabs: the sheet makes room for
// both, and a click reaches every page.
TEST_F(Panel, EveryTabOfTheDefaultSetCanBeClicked)
{
    Open(QVW_PAGES_DEFAULT | QVW_PAGE_POCL);
    std::vector<std::string> const labels = Tabs();
    ASSERT_GE(labels.size(), 12u);
    for (size_t i = labels.size(); i-- > 0;) {
        ASSERT_TRUE(uitest::selectTab(Sheet(), labels[i])) << labels[i];
        EXPECT_EQ(uitest::currentTab(Sheet()), (int)i) << labels[i];
    }
}

} // namespace
} // namespace paneltest
