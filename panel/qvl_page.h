// The base of every configuration page: creation inside the sheet, the page
// messages, the pending state of unapplied edits, the page's table of
// controls, and the helpers that fill, read and write combo boxes against
// board parameters.
#pragma once

#include "control_table.h"

class QVW_CLASS CQvlPage : public CPropertyPage {
    DECLARE_DYNCREATE(CQvlPage)
public:
    CQvlPage() = default;
    CQvlPage(UINT templateId, CQvlSheet* owner) : CPropertyPage(templateId, 0), m_owner(owner) { }

    // The page's table of controls (none here). The base exchanges its rows
    // first, fills its combo boxes before the dialog's first exchange, and
    // answers its controls' notifications that no message-map entry takes.
    virtual tQvwControls Controls() { return {}; }
    // Called when the dialog is made, its combo boxes filled, before its
    // first exchange (which is no page's own showing: an edit it changes
    // sends EN_CHANGE).
    virtual void OnCombosFilled() { }

    void DoDataExchange(CDataExchange* dx) override;
    BOOL PreTranslateMessage(MSG* msg) override;
    virtual int Create(UINT templateId, CWnd* parent);
    BOOL OnInitDialog() override;
    virtual LRESULT UpdateControls(WPARAM wParam, LPARAM lParam);

    int FillCombo(int id, const tQvwComboRow* table);
    int EnableControl(int id, BOOL enable);
    int ShowControl(int id, BOOL show);
    int SetControlInt(int id, int value, BOOL show);
    int SetScrollControl(int id, int position, BOOL enable, BOOL show);
    int SelectComboByParam(hQvl camera, int id, u32 param, u32* row);
    int ApplyComboParam(hQvl camera, int id, u32 param, u32 row);
    int GetOnOffRow(hQvl camera, u32* row, u32 param);
    int SetOnOffRow(hQvl camera, u32 row, u32 param);
    int GetModeRow(hQvl camera, u32* row, BOOL bitMode, u32 mask, u32 param);
    int SetModeRow(hQvl camera, u32 row, u32 base, u32 param);
    // Writes the fields into the controls. A single-line edit whose text
    // changes sends EN_CHANGE; while the page itself writes, that change is
    // not the user's and does not mark Apply pending. Refresh handlers show
    // what they read through this.
    void ShowFields();
    // Reads the controls into the fields while the user edits: a number
    // edit that does not parse keeps its field, with no box. Validation
    // (UpdateData(TRUE)) belongs to Apply and to leaving the page.
    void ReadFields();

    // At most 27 characters of a path for a narrow control; '\' and '/'
    // both separate components.
    static CString ShortenPath(CString path);

    CQvlSheet* m_owner = nullptr;

    DECLARE_MESSAGE_MAP()

protected:
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    afx_msg void OnControlChange();
    afx_msg void OnEditChange();
    // Every page answers WM_QVW_UPDATEVIEW with what its UpdateControls returns.
    afx_msg LRESULT OnUpdateView(WPARAM wParam, LPARAM lParam) { return UpdateControls(wParam, lParam); }
    // The combo box of an id, or null.
    CComboBox* Combo(int id);
    // True while the page writes its fields into the controls (no user edit).
    bool ShowingFields() const { return m_showingFields; }

private:
    bool m_showingFields = false;
};
