// The page helpers: combo tables, control state, board parameters by combo
// row, and the short form of a path.
#include "qvl_page.h"
#include "short_path.h"

namespace {

// FillCombo stops after this many rows even when a table has no empty-text entry.
constexpr int kMaxComboRows = 100;

// Mode codes (bits 24 to 27 of a parameter value) by row.
constexpr u32 kModeCodes[] = {0x01000000, 0x02000000, 0x04000000, 0x08000000,
                              0x05000000, 0x09000000, 0x06000000, 0x0A000000};
// Eight rows; GetModeRow and SetModeRow use this count as their row bound.
constexpr u32 kModeRows = sizeof kModeCodes / sizeof kModeCodes[0];

} // namespace

int CQvlPage::FillCombo(int id, const tQvwComboRow* table)
{
    CComboBox* combo = Combo(id);
    if (combo == nullptr || table == nullptr) return -1;
    // A null or empty text ends the table, and that entry's value is never inserted.
    for (int row = 0; row < kMaxComboRows && table[row].text != nullptr && table[row].text[0] != '\0'; ++row) {
        int const at = combo->InsertString(row, table[row].text);
        // A failed insert returns a negative index, and that row gets no data.
        if (at >= 0) combo->SetItemData(at, table[row].value);
    }
    return 0;
}

int CQvlPage::EnableControl(int id, BOOL enable)
{
    // Returns -1 before the dialog window exists or when no control has this id.
    HWND const control = m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr;
    if (control == nullptr) return -1;
    ::EnableWindow(control, enable);
    return 0;
}

int CQvlPage::ShowControl(int id, BOOL show)
{
    HWND const control = m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr;
    if (control == nullptr) return -1;
    ::ShowWindow(control, show ? SW_SHOW : SW_HIDE);
    return 0;
}

int CQvlPage::SetControlInt(int id, int value, BOOL show)
{
    HWND const control = m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr;
    if (control == nullptr) return -1;
    ::SetDlgItemInt(m_hWnd, id, (UINT)value, TRUE);
    ::ShowWindow(control, show ? SW_SHOW : SW_HIDE);
    return 0;
}

int CQvlPage::SetScrollControl(int id, int position, BOOL enable, BOOL show)
{
    HWND const control = m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr;
    CWnd* w = control ? CWnd::FromHandle(control) : nullptr;
    // Returns -1 unless the control's MFC object is a scroll bar.
    if (w == nullptr || !w->IsKindOf(RUNTIME_CLASS(CScrollBar))) return -1;
    static_cast<CScrollBar*>(w)->SetScrollPos(position, TRUE);
    ::EnableWindow(control, enable);
    ::ShowWindow(control, show ? SW_SHOW : SW_HIDE);
    return 0;
}

int CQvlPage::SelectComboByParam(hQvl camera, int id, u32 param, u32* row)
{
    CComboBox* combo = Combo(id);
    if (combo == nullptr || row == nullptr) return -1;
    u32 value = 0;
    if (QVL_ParameterGet(camera, param, &value) != QVL_OK) return -1;
    // Searched from the last row, so with repeated values the highest matching row wins; *row is
    // left alone on any failure.
    for (int i = combo->GetCount() - 1; i >= 0; --i) {
        if ((u32)combo->GetItemData(i) == value) {
            *row = (u32)i;
            return 0;
        }
    }
    return -1;
}

int CQvlPage::ApplyComboParam(hQvl camera, int id, u32 param, u32 row)
{
    CComboBox* combo = Combo(id);
    if (combo == nullptr) return -1;
    u32 value = (u32)combo->GetItemData((int)row);
    return QVL_ParameterSet(camera, param, &value) == QVL_OK ? 0 : -1;
}

int CQvlPage::GetOnOffRow(hQvl camera, u32* row, u32 param)
{
    u32 value = 0;
    if (row == nullptr || QVL_ParameterGet(camera, param, &value) != QVL_OK) return -1;
    *row = value == QVL_ENABLE ? 0 : 1;
    return 0;
}

int CQvlPage::SetOnOffRow(hQvl camera, u32 row, u32 param)
{
    // The inverse numbering: row 0 writes 1, row 1 writes 2.
    u32 value = row + 1;
    return QVL_ParameterSet(camera, param, &value) == QVL_OK ? 0 : -1;
}

int CQvlPage::GetModeRow(hQvl camera, u32* row, BOOL bitMode, u32 mask, u32 param)
{
    if (row == nullptr) return -1;
    u32 value = bitMode ? 0 : mask;
    if (QVL_ParameterGet(camera, param, &value) != QVL_OK) return -1;
    u32 code = value;
    // In bit mode only whether every mask bit is set counts: all set gives row 0, any clear gives
    // row 1.
    if (bitMode) code = (value & mask) == mask ? 0x01000000u : 0x02000000u;
    for (u32 i = 0; i < kModeRows; ++i) {
        // Otherwise bits 24 to 27 pick the row: 0x0A000123 gives 0x0A000000, row 7; a code with no
        // row sets *row to 0xFFFFFFFF and returns -1.
        if (kModeCodes[i] == (code & 0x0F000000u)) {
            *row = i;
            return 0;
        }
    }
    *row = 0xFFFFFFFFu;
    return -1;
}

int CQvlPage::SetModeRow(hQvl camera, u32 row, u32 base, u32 param)
{
    if (row >= kModeRows) return -1;
    // The code's bits are ORed over base: row 4 writes base | 0x05000000.
    u32 value = base | kModeCodes[row];
    return QVL_ParameterSet(camera, param, &value) == QVL_OK ? 0 : -1;
}

CString CQvlPage::ShortenPath(CString path) { return CString(QvwShortenPath(path.str())); }
