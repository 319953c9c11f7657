// The acquisition pages (Camera, ROI, Acq Trig, Exposure) on a Dogwood PE4
// channel: a person's tab, combo, check and edit actions, the page messages
// the sheet sends, and the board's parameters read back through the core
// library.
#pragma once

#include "panel_fixture.h"
#include "qvl_sheet.h"

#include <string>
#include <vector>

namespace paneltest {

// A combo row: its label and the parameter value it writes.
struct ComboRow {
    const char* label;
    u32 value;
};

class AcqPages : public Panel {
protected:
    // A Dogwood PE4 whose section also holds these keys ("key = value\n" lines).
    void BootDogwood(const std::string& keys = "");
    // The default panel with channel A of a board opened in a mode, and
    // the acquisition pages refreshed from the board as the sheet has them
    // refreshed after an open.
    void OpenCamera(int mode = kModeNormal, int typeRow = kRowDogwoodPe4);
    // OpenCamera, then the page of a tab shown.
    void OpenPage(const char* tab, int mode = kModeNormal, int typeRow = kRowDogwoodPe4);
    // Each acquisition page in the sheet reads the board: 0 on a channel
    // with acquisition, -1 without.
    void RefreshPages(bool acquisition);
    void ShowTab(const char* label);

    // The page window holding a control.
    HWND PageOf(int controlId) const { return GetParent(Control(controlId)); }
    // What the sheet's Apply and Refresh send each page.
    LRESULT ApplyPage(int controlId) { return SendMessageA(PageOf(controlId), WM_QVW_APPLY, 0, 0); }
    LRESULT RefreshPage(int controlId) { return SendMessageA(PageOf(controlId), WM_QVW_REFRESH, 0, 0); }

    // Replaces an edit's text as a person does (Home, Shift+End, the keys)
    // and leaves it by a click on the sheet's Help button, which only
    // updates the sheet's buttons.
    void TypeInto(int editId, const std::string& text);
    void Tick(int checkId, bool on);
    int Row(int comboId) const { return uitest::comboSelection(Control(comboId)); }
    bool Ticked(int checkId) const { return uitest::checked(Control(checkId)); }
    std::vector<std::string> Rows(int comboId) const { return uitest::comboRows(Control(comboId)); }

    hQvl Camera() const;
    // A parameter of the open channel through the core library.
    u32 Get(u32 param) const;
    // Writes a parameter as another program of the channel would.
    void Put(u32 param, u32 value) const;
    // The board's pending settings reach its registers.
    void BoardApply() const;
    u32 Register(u32 offset) const;

    // The combo shows these rows; each, picked in order, is written as its
    // value by the page's apply, and a refresh of each value selects its
    // row again.
    void CheckList(int combo, u32 param, const std::vector<ComboRow>& rows);

    // Each control is enabled exactly when on.
    void ExpectEnabled(const std::vector<int>& ids, bool on) const;
};

} // namespace paneltest
