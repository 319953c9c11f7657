// The status page: everything is read through the core library's parameter
// calls; nothing is written.
#include "page_status.h"

#include "templates.h"

#include <cstring>

// Both Apply and Refresh are handled; this page has no handler for the sequence-update message.
IMPLEMENT_DYNCREATE(CQvlPageStatus, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageStatus, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
END_MESSAGE_MAP()

namespace {

// Only the three codes after QVL_STATUS have text. Any other value, including the 0 held before a
// first refresh, shows blank.
const char* StateText(u32 state)
{
    if (state == QVL_STATUS + 1) return "Idle";
    if (state == QVL_STATUS + 2) return "An acquisition is in progress";
    if (state == QVL_STATUS + 3) return "Waiting for a trigger event";
    return "";
}

} // namespace

// The page's only controls the user changes are its two buttons; the rest
// show what a refresh read.
std::array<tQvwControl, 2> CQvlPageStatus::MakeControls()
{
    return {{
        QvwOn<&CQvlPageStatus::OnGetFirstError>(QvwButton(IDC_STATUS_GET_FIRST_ERROR)),
        QvwOn<&CQvlPageStatus::OnBoardProperties>(QvwButton(IDC_STATUS_BOARD_PROPERTIES)),
    }};
}

// Reads only happen while the owner sheet is initialized and acquiring.
bool CQvlPageStatus::Active() { return m_owner->GetInit() && m_owner->GetAcq(); }

// A text parameter (the board library answers a pointer to its text).
bool CQvlPageStatus::ReadText(u32 param, CString* text)
{
    // On a failed read *text keeps its old contents; a null answer becomes empty text.
    char* value = nullptr;
    if (QVL_ParameterGet(m_owner->GetCameraHandle(), param, &value) != QVL_OK) return false;
    *text = value ? value : "";
    return true;
}

LRESULT CQvlPageStatus::OnRefreshPage(WPARAM, LPARAM)
{
    if (!Active()) {
        UpdateControls(0, 0);
        return -1;
    }
    hQvl const camera = m_owner->GetCameraHandle();
    // Each parameter is read straight into its field, in this order.
    const std::pair<u32, u32*> reads[] = {
        {QVL_REV_HW, &m_hwRevision},
        {QVL_REV_HW_MAJOR, &m_hwMajor},
        {QVL_REV_HW_MINOR, &m_hwMinor},
        {QVL_REV_HW_SUBMINOR, &m_hwSubMinor},
        {QVL_REV_SW, &m_swRevision},
        {QVL_REV_SW_MAJOR, &m_swMajor},
        {QVL_REV_SW_MINOR, &m_swMinor},
        {QVL_REV_SW_SUBMINOR, &m_swSubMinor},
        {QVL_STATUS, &m_state},
        {QVL_EVENTCOUNT, &m_eventCount},
        {QVL_EVENTCOUNT_AT_GATE, &m_gatedEventCount},
    };
    // The first failed read stops the refresh with 0 and no repaint, leaving earlier fields
    // updated and later ones stale. Only an inactive page returns -1.
    for (const auto& [param, field] : reads)
        if (QVL_ParameterGet(camera, param, field) != QVL_OK) return 0;
    if (!ReadText(QVL_ERROR_LAST_ERRSTRING, &m_lastError)) return 0;
    UpdateControls(0, 0);
    return 0;
}

LRESULT CQvlPageStatus::OnApplyPage(WPARAM, LPARAM)
{
    // Nothing is written; Apply only repaints and reports -1 when inactive.
    UpdateControls(0, 0);
    return Active() ? 0 : -1;
}

void CQvlPageStatus::OnGetFirstError()
{
    // When inactive, the read is skipped and the repaint blanks the field. A failed read returns
    // without a repaint.
    if (Active() && !ReadText(QVL_ERROR_FIRST_ERRSTRING, &m_firstError)) return;
    UpdateControls(0, 0);
}

// A copy of the board's property text in a message box.
void CQvlPageStatus::OnBoardProperties()
{
    if (!Active()) {
        UpdateControls(0, 0);
        return;
    }
    char* properties = nullptr;
    if (QVL_ParameterGet(m_owner->GetCameraHandle(), QVL_BOARD_PROPERTIES, &properties) != QVL_OK) return;
    // A null answer is treated as empty text.
    size_t const length = properties ? strlen(properties) : 0;
    void* copy = nullptr;
    // The check keeps length + 256 within a u32. For example, a 100-byte text gets a 356-byte
    // buffer. A failed or null allocation is reported through the sheet's error handler.
    if (length > 0xFFFFFFFFu - 256 || QVL_MemoryAlloc(0, &copy, (u32)(length + 256), 0, 0) != QVL_OK ||
        copy == nullptr) {
        m_owner->ErrHandler("QvlPageStatus::OnButtonBoardProps", QVL_ERR_SYSTEM_CALL_FAILED,
                            "Failed to obtain temporary buffer");
        return;
    }
    // length + 1 copies the terminator too; for null or empty text, only the terminator from "" is
    // copied.
    memcpy(copy, properties ? properties : "", length + 1);
    MessageBox(static_cast<const char*>(copy), "Board Properties", MB_OK);
    // Freed after the modal message box has returned, so the text outlives its display.
    QVL_MemoryFreeAndNull(0, &copy);
}

// The bus line from the board's variant, revision and link or bus bits.
CString CQvlPageStatus::BusLine()
{
    hQvl const camera = m_owner->GetCameraHandle();
    // With no variant found, the variant stays "" and link and bus details are left empty.
    QvwBusFacts facts{"", 0, false, 0, 0};
    char* properties = nullptr;
    u8 variant[257] = {}; // the lookup may fill all 256 bytes without a terminator
    // The variant is used only if the revision, the property text and the lookup all succeed.
    if (QVL_ParameterGet(camera, QVL_REV_SW, &facts.softwareRevision) == QVL_OK &&
        QVL_ParameterGet(camera, QVL_BOARD_PROPERTIES, &properties) == QVL_OK && properties != nullptr &&
        m_owner->QVW_PropertyGet(variant, reinterpret_cast<u8*>(properties), reinterpret_cast<const u8*>("Variant")) ==
            QVL_OK)
        facts.variant = reinterpret_cast<const char*>(variant);
    // Link info is read only for that one variant at a software revision of at least
    // kQvwLinkInfoRevision; linkRead records whether the read succeeded.
    if (strcmp(facts.variant, "2PE8") == 0 && facts.softwareRevision >= kQvwLinkInfoRevision)
        facts.linkRead = QVL_ParameterGet(camera, QVL_PCIE_LINK_INFO, &facts.link) == QVL_OK;
    // Bus bits are read only for variants QvwExpressVariant rejects; a failed read leaves 0.
    if (!QvwExpressVariant(facts.variant) && QVL_ParameterGet(camera, QVL_BOARD_BUS_INFO, &facts.busBits) != QVL_OK)
        facts.busBits = 0;
    return QvwBusLine(facts);
}

LRESULT CQvlPageStatus::UpdateControls(WPARAM, LPARAM)
{
    if (m_hWnd == nullptr) return -1;
    BOOL const active = Active();
    // Event counts are shown only when active and the sheet's CXP tab is hidden.
    bool const counts = active && m_owner->GetCxpTabHidden() == 1;
    CString text;
    // The state text is shown even when inactive, from the last refresh.
    SetDlgItemText(IDC_STATUS_HARDWARE, StateText(m_state));
    // Counts are padded to ten digits, so 42 shows as 0000000042.
    text.Format("%010d", (int)m_eventCount);
    SetDlgItemText(IDC_STATUS_EVENTS, counts ? (const char*)text : "");
    text.Format("%010d", (int)m_gatedEventCount);
    SetDlgItemText(IDC_STATUS_EVENTS_GATED, counts ? (const char*)text : "");
    SetDlgItemText(IDC_STATUS_FIRST_ERROR, active ? (const char*)m_firstError : "");
    SetDlgItemText(IDC_STATUS_LAST_ERROR, active ? (const char*)m_lastError : "");
    // Revisions are shown in hex; major 1, minor 10, sub 2 shows as v1.a.2.
    text.Format("v%x.%x.%x", m_hwMajor, m_hwMinor, m_hwSubMinor);
    SetDlgItemText(IDC_STATUS_FIRMWARE, active ? (const char*)text : "");
    text.Format("v%x.%x.%x", m_swMajor, m_swMinor, m_swSubMinor);
    SetDlgItemText(IDC_STATUS_SOFTWARE, active ? (const char*)text : "");
    EnableControl(IDC_STATUS_GET_FIRST_ERROR, active);
    EnableControl(IDC_STATUS_BOARD_PROPERTIES, active);
    // The bus line queries the board on every repaint while active.
    SetDlgItemText(IDC_STATUS_BUS, active ? (const char*)BusLine() : "");
    return 0;
}

// The page's template.
namespace {

// The ids of the value texts match those UpdateControls fills.
constexpr DLGITEM_QVL kStatusItems[] = {
    {DlgKind::GroupBox, -1, 7, 4, 196, 62, "Hardware && Event Status", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 16, 88, 10, "Hardware Status", 0, nullptr},
    {DlgKind::Static, IDC_STATUS_HARDWARE, 104, 14, 94, 12, "", SS_SUNKEN, nullptr},
    {DlgKind::Static, -1, 14, 32, 88, 10, "Event Count (Immediate)", 0, nullptr},
    {DlgKind::Static, IDC_STATUS_EVENTS, 104, 30, 94, 12, "", SS_SUNKEN, nullptr},
    {DlgKind::Static, -1, 14, 48, 88, 10, "Event Count (Gated)", 0, nullptr},
    {DlgKind::Static, IDC_STATUS_EVENTS_GATED, 104, 46, 94, 12, "", SS_SUNKEN, nullptr},
    {DlgKind::GroupBox, -1, 7, 70, 196, 52, "Errors", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 82, 40, 10, "First Error", 0, nullptr},
    {DlgKind::Static, IDC_STATUS_FIRST_ERROR, 56, 80, 84, 12, "", SS_SUNKEN, nullptr},
    {DlgKind::PushButton, IDC_STATUS_GET_FIRST_ERROR, 144, 79, 54, 14, "Get First Error", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 102, 40, 10, "Last Error", 0, nullptr},
    {DlgKind::Static, IDC_STATUS_LAST_ERROR, 56, 100, 142, 12, "", SS_SUNKEN, nullptr},
    {DlgKind::GroupBox, -1, 7, 126, 196, 52, "Revision", WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_STATUS_BOARD_PROPERTIES, 140, 145, 58, 14, "Board Properties", kQvwTab, nullptr},
    {DlgKind::Static, -1, 14, 138, 60, 10, "Firmware (fpga)", 0, nullptr},
    {DlgKind::Static, IDC_STATUS_FIRMWARE, 76, 136, 60, 12, "", SS_SUNKEN, nullptr},
    {DlgKind::Static, -1, 14, 156, 60, 10, "Software Library", 0, nullptr},
    {DlgKind::Static, IDC_STATUS_SOFTWARE, 76, 154, 60, 12, "", SS_SUNKEN, nullptr},
    {DlgKind::GroupBox, -1, 7, 182, 196, 28, "PCI Bus Information", WS_GROUP, nullptr},
    {DlgKind::Static, IDC_STATUS_BUS, 14, 193, 182, 12, "", SS_SUNKEN, nullptr},
};

} // namespace

// The height 213 fits the last group, which ends at 210.
extern const DLGTEMPLATE_QVL kQvwDialogStatus =
    MakeDialogTemplate(IDD_QVW_STATUS, "Status", kQvwPageWidth, 213, kQvwPageStyle, kStatusItems);
