// Every text a page shows fits its control at the dialog's font: static
// texts, buttons, check boxes, radio buttons, group titles, every row of
// each drop-down list and the texts a page writes into a field while it
// runs, on every page made from its template, before and after a camera is
// opened (the pages fill their lists then), on a board of each family.
#include "page_status.h"
#include "panel_fixture.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace paneltest {
namespace {

// The label as the controls draw it: "&" marks the mnemonic.
std::string Shown(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

int TextWidth(const std::string& text)
{
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE size{0, 0};
    std::string const shown = Shown(text);
    GetTextExtentPoint32A(dc, shown.c_str(), static_cast<int>(shown.size()), &size);
    SelectObject(dc, old);
    DeleteDC(dc);
    return size.cx;
}

// The texts a page writes into a field while it runs, beside the one it
// shows now.
struct RunTimeTexts {
    int id;
    std::vector<std::string> texts;
};
const RunTimeTexts kRunTimeTexts[] = {
    {IDC_STATUS_HARDWARE, {"Idle", "An acquisition is in progress", "Waiting for a trigger event"}},
};

// The texts a control may show: its own, every row of a drop-down list,
// and the run-time texts of its field.
std::vector<std::string> Texts(HWND control)
{
    std::vector<std::string> texts{uitest::text(control)};
    std::string const cls = uitest::className(control);
    DWORD const style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
    if (cls == "ComboBox" && (style & CBS_DROPDOWNLIST) == CBS_DROPDOWNLIST) texts = uitest::comboRows(control);
    for (const RunTimeTexts& field : kRunTimeTexts)
        if (GetDlgCtrlID(control) == field.id) texts.insert(texts.end(), field.texts.begin(), field.texts.end());
    return texts;
}

// The room a control gives its text, beside its frame, box or arrow; -1
// for a control whose text is not checked here (edits, scroll bars...).
int Room(HWND control)
{
    RECT r;
    GetClientRect(control, &r);
    int const width = r.right - r.left;
    std::string const cls = uitest::className(control);
    DWORD const style = static_cast<DWORD>(GetWindowLongA(control, GWL_STYLE));
    if (cls == "Button") {
        switch (style & BS_TYPEMASK) {
        case BS_GROUPBOX:
            return width - 16; // the title sits on the frame, inset on both sides
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON:
        case BS_3STATE:
        case BS_AUTO3STATE:
            return width - 17; // the box or circle and its gap
        default:
            return width - 6; // the raised frame on both sides, and a pixel's air
        }
    }
    if (cls == "Static") {
        return width - ((style & SS_SUNKEN) ? 6 : 2);
    }
    if (cls == "ComboBox" && (style & CBS_DROPDOWNLIST) == CBS_DROPDOWNLIST) {
        return width - 16 - 4 - 2; // the arrow button, the sunken frame and the margin
    }
    return -1;
}

void Walk(HWND parent, const std::function<void(HWND)>& visit)
{
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        visit(c);
        Walk(c, visit);
    }
}

class PageTexts : public Panel {
protected:
    // Visits every tab, then checks every control below the sheet.
    void CheckEveryPage(const std::string& when)
    {
        for (const std::string& tab : Tabs()) {
            ASSERT_TRUE(uitest::selectTab(Sheet(), tab)) << tab;
            uitest::pump();
        }
        Walk(Sheet(), [&](HWND control) {
            int const room = Room(control);
            if (room < 0) return;
            for (const std::string& text : Texts(control)) {
                if (text.empty()) continue;
                int const needs = TextWidth(text);
                EXPECT_LE(needs, room) << when << ": \"" << text << "\" (control " << GetDlgCtrlID(control) << ", "
                                       << uitest::className(control) << ") needs " << needs << " pixels, has " << room;
                ++checked;
            }
        });
    }
    void ExpectCamera() const
    {
        u32 camera = 0;
        panel->ParameterGet(QVW_PARAM_CAMERA_HANDLE, &camera);
        EXPECT_NE(camera, 0u) << "the camera did not open";
    }
    int checked = 0;
};

TEST_F(PageTexts, EveryTextFitsItsControlAtTheDialogFont)
{
    Open(0x7FFFu);
    CheckEveryPage("before a camera is opened");
    Configure(kRowDogwoodPe4);
    ExpectCamera();
    CheckEveryPage("with a first-family camera");
    EXPECT_GT(checked, 300);
}

TEST_F(PageTexts, EveryTextFitsItsControlOnTheSecondFamilysBoard)
{
    qvl::sim::Shutdown();
    ASSERT_NO_FATAL_FAILURE(BootTeak());
    Open(0x7FFFu);
    Configure(kRowTeak);
    ExpectCamera();
    CheckEveryPage("with a second-family camera");
    EXPECT_GT(checked, 200);
}

} // namespace
} // namespace paneltest
