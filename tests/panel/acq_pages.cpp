/*
 * Drives the panel's acquisition property pages the way a person would, against a simulated
 * family-1 board. A test boots the board with BootDogwood, then calls OpenCamera or OpenPage,
 * which opens the panel, picks a camera type row and mode, checks that a channel handle came back
 * and refreshes every page that is in the sheet. Controls are then driven through TypeInto, Tick,
 * Pick and ShowTab, and results are read back through Get, Register and the page refresh and apply
 * calls. CheckList ties the rows of a combo to parameter values in both directions. Camera
 * re-reads the handle from the panel on every call, so the helpers always act on the current
 * channel.
 */
#include "acq_pages.h"
#include "page_acqtrig.h"
#include "page_camera.h"
#include "page_exposure.h"
#include "page_roi.h"
#include "sim_boot.h"
#include "width_names.h"

#include <unistd.h>

#include <algorithm>

namespace paneltest {

void AcqPages::BootDogwood(const std::string& keys)
{
    // The board model and COM ports are fixed; a caller's keys are appended after them inside the
    // same board section.
    ASSERT_TRUE(qvltest::Booted("[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\ncom_ports = COM3, COM4\n" + keys));
}

void AcqPages::OpenCamera(int mode, int typeRow)
{
    Open();
    Configure(typeRow, mode);
    char box[512] = "";
    // The last message box's text is fetched only so that a failed open can say why.
    QvlMessageBoxLast(nullptr, 0, box, sizeof box, nullptr);
    ASSERT_NE(Camera(), 0u) << "the channel did not open: " << box;
    // In the comms-only mode each present page is expected to refuse its refresh with -1; in every
    // other mode it should return 0.
    RefreshPages(mode != kModeCommsOnly);
}

void AcqPages::OpenPage(const char* tab, int mode, int typeRow)
{
    OpenCamera(mode, typeRow);
    ShowTab(tab);
}

void AcqPages::RefreshPages(bool acquisition)
{
    for (int id : {IDC_CAM_TYPE, IDC_ROI_SRC_XOFFSET, IDC_ACQTRIG_SOURCE, IDC_EXP_TRIGGER_SOURCE}) {
        // A page whose control is not in the sheet is skipped, so mode-dependent sheets can be
        // checked with one list.
        if (Control(id) == nullptr) continue; // the page is out of the sheet
        EXPECT_EQ(RefreshPage(id), acquisition ? 0 : -1) << "the page of control " << id;
    }
}

// The tabs run on one row past the sheet's edge, as a person meets them:
// a click on the first tab, then Right until the page shows.
void AcqPages::ShowTab(const char* label)
{
    std::vector<std::string> const tabs = Tabs();
    auto const at = std::find(tabs.begin(), tabs.end(), label);
    ASSERT_NE(at, tabs.end()) << label;
    int const index = (int)(at - tabs.begin());
    // The loop starts from the tab the click left current, so no Right key is sent when the wanted
    // tab is already current.
    ASSERT_TRUE(uitest::selectTab(Sheet(), tabs.front()));
    uitest::pump();
    for (int i = uitest::currentTab(Sheet()); i < index; ++i) {
        uitest::key(VK_RIGHT);
        uitest::pump();
    }
    ASSERT_EQ(uitest::currentTab(Sheet()), index) << label;
}

void AcqPages::TypeInto(int editId, const std::string& text)
{
    HWND const edit = Control(editId);
    uitest::click(edit);
    // Home then Shift+End selects the current text, so the typed keys replace it rather than
    // insert into it.
    uitest::key(VK_HOME);
    uitest::key(VK_END, uitest::kShift);
    uitest::typeKeys(text);
    uitest::click(Control(kHelp)); // the edit loses the focus to a button of the sheet
    uitest::pump();
}

void AcqPages::Tick(int checkId, bool on)
{
    uitest::check(Control(checkId), on);
    uitest::pump();
}

hQvl AcqPages::Camera() const
{
    u32 camera = 0;
    // The panel hands the handle out as a u32, which is returned as the hQvl.
    panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
    return camera;
}

u32 AcqPages::Get(u32 param) const
{
    // A failed read is reported by EXPECT without stopping the test, and then returns the preset
    // value.
    u32 value = 0xDEADBEEF;
    EXPECT_EQ(QVL_ParameterGet(Camera(), param, &value), QVL_OK) << std::hex << param;
    return value;
}

void AcqPages::Put(u32 param, u32 value) const
{
    ASSERT_EQ(QVL_ParameterSet(Camera(), param, &value), QVL_OK) << std::hex << param;
}

// The status of the apply is not checked.
void AcqPages::BoardApply() const { QVL_ParameterSet(Camera(), QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr); }

// Reads straight from the first simulated board's family-1 registers, bypassing the library.
u32 AcqPages::Register(u32 offset) const { return qvl::sim::Current()->Boards()[0]->Family1()->Peek(offset); }

// Checks both directions. With rows ("A", 5) and ("B", 7), picking row 1 and applying must leave
// the parameter at 7, and putting 7 and refreshing must select row 1. The combo's labels must
// match the rows in the same order.
void AcqPages::CheckList(int combo, u32 param, const std::vector<ComboRow>& rows)
{
    std::vector<std::string> labels;
    for (const ComboRow& r : rows) labels.push_back(r.label);
    EXPECT_EQ(Rows(combo), labels);
    for (size_t i = 0; i < rows.size(); ++i) {
        Pick(combo, (int)i);
        ASSERT_EQ(ApplyPage(combo), 0) << rows[i].label;
        EXPECT_EQ(Get(param), rows[i].value) << rows[i].label;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        Put(param, rows[i].value);
        ASSERT_EQ(RefreshPage(combo), 0) << rows[i].label;
        EXPECT_EQ(Row(combo), (int)i) << rows[i].label;
    }
}

void AcqPages::ExpectEnabled(const std::vector<int>& ids, bool on) const
{
    for (int id : ids) EXPECT_EQ(Enabled(id), on) << "control " << id;
}

} // namespace paneltest
