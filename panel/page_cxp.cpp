// The CoaXPress page: camera registers over the control channel with the
// user's timeout, the bit-rate, discovery and power-over-CoaXPress modes,
// and the status of the links, read again at every update of the controls.
#include "page_cxp.h"

#include "cxp_status.h"
#include "templates.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

// The apply and refresh messages land in OnApplyPage and OnRefreshPage; each returns -1 when the
// page is inactive or a board call fails, and 0 otherwise.
IMPLEMENT_DYNCREATE(CQvwPageCxp, CQvlPage)

BEGIN_MESSAGE_MAP(CQvwPageCxp, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
END_MESSAGE_MAP()

namespace {

// Row n carries QVL_CXP_POCXP_MODE + n + 1; the empty-text entry only ends the table, since
// FillCombo stops at empty text and never inserts that entry.
const tQvwComboRow kPocxpModes[] = {{QVL_CXP_POCXP_MODE + 1, "Automatic"},
                                    {QVL_CXP_POCXP_MODE + 2, "Power Off"},
                                    {QVL_CXP_POCXP_MODE + 3, "Trip Reset"},
                                    {QVL_CXP_POCXP_MODE + 4, "Force On"},
                                    {0xFFFFFFFF, ""}};

// The enabled-when-active controls.
constexpr int kControls[] = {IDC_REG_CAM_WRITE_ADDRESS, IDC_REG_CAM_WRITE_DATA, IDC_CXP_TIMEOUT,
                             IDC_REG_CAM_READ_ADDRESS,  IDC_REG_CAM_READ_COUNT, IDC_REG_CAM_READ_DATA,
                             IDC_REG_CAM_RESET,         IDC_REG_CAM_WRITE,      IDC_REG_CAM_READ,
                             IDC_CXP_BITRATE,           IDC_CXP_DISCOVERY,      IDC_CXP_POCXP};

// Index n shows links[n] of the status text, so the four link statics are filled in this order.
constexpr int kLinkFields[] = {IDC_CXP_LINK1, IDC_CXP_LINK2, IDC_CXP_LINK3, IDC_CXP_LINK4};

} // namespace

// The timeout as typed, the modes in the order they are written and read,
// and the camera register actions (they read their address and data edits
// themselves when a button is pressed).
std::array<tQvwControl, 7> CQvwPageCxp::MakeControls()
{
    // The bound fields are declared ahead of m_controls in the class, so they already exist when
    // this initializer runs; ReadModes skips every entry whose param is kQvwNoParam, so only
    // entries built with a board parameter are read.
    return {{
        QvwEdit(IDC_CXP_TIMEOUT, m_timeoutText),
        QvwCombo(IDC_CXP_BITRATE, m_bitRateRow, kQvwCxpBitRates, QVL_CXP_BITRATE_MODE),
        QvwCombo(IDC_CXP_DISCOVERY, m_discoveryRow, kQvwCxpDiscoveries, QVL_CXP_DISCOVERY_MODE),
        QvwCombo(IDC_CXP_POCXP, m_pocxpRow, kPocxpModes, QVL_CXP_POCXP_MODE),
        QvwOn<&CQvwPageCxp::OnCameraReset>(QvwButton(IDC_REG_CAM_RESET)),
        QvwOn<&CQvwPageCxp::OnCameraWrite>(QvwButton(IDC_REG_CAM_WRITE)),
        QvwOn<&CQvwPageCxp::OnCameraRead>(QvwButton(IDC_REG_CAM_READ)),
    }};
}

BOOL CQvwPageCxp::OnInitDialog()
{
    CQvlPage::OnInitDialog();
    // Without an initialized, acquiring camera nothing is read from the board; ReadModes(false)
    // keeps going past a failed combo, so the others still get their rows.
    if (Active()) {
        ReadModes(false);
        ShowFields();
        UpdateControls(0, 0);
    }
    return TRUE;
}

bool CQvwPageCxp::ReadModes(bool stopAtFailure)
{
    hQvl const camera = m_owner->GetCameraHandle();
    bool all = true;
    for (const tQvwControl& m : m_controls) {
        if (m.param == kQvwNoParam) continue;
        u32 row = 0;
        // A match writes the row index into the field bound to the combo; a failed read or an
        // unmatched value leaves that field as it was and clears all.
        if (SelectComboByParam(camera, m.id, m.param, &row) == 0) {
            QvwIntField(m) = (int)row;
            continue;
        }
        all = false;
        // Refresh stops here, so no later combo is touched after a failure.
        if (stopAtFailure) break;
    }
    return all;
}

LRESULT CQvwPageCxp::UpdateControls(WPARAM, LPARAM)
{
    // Returns -1 before the dialog window exists, so calls made ahead of creation do nothing.
    if (m_hWnd == nullptr) return -1;
    ReadFields();
    bool const active = Active();
    // All twelve ids in kControls, edits and buttons alike, follow Active; the status statics stay
    // enabled and are only rewritten.
    for (int id : kControls) EnableControl(id, active);
    ShowStatus(active);
    return 0;
}

// Without a camera the fields are emptied and the board is not asked.
void CQvwPageCxp::ShowStatus(bool active)
{
    tQvwCxpStatusText text;
    if (active) {
        hQvl const camera = m_owner->GetCameraHandle();
        u32 bitRate = 0, discovery = 0, link = 0;
        // Return codes are not checked: a failed read leaves 0, and that 0 is still turned into
        // text.
        QVL_ParameterGet(camera, QVL_CXP_BITRATE_STATUS, &bitRate);
        QVL_ParameterGet(camera, QVL_CXP_DISCOVERY_STATUS, &discovery);
        QVL_ParameterGet(camera, QVL_CXP_LINK_STATUS, &link);
        text = QvwCxpStatusText(bitRate, discovery, link);
    }
    SetDlgItemText(IDC_CXP_BITRATE_STATUS, text.bitRate.c_str());
    SetDlgItemText(IDC_CXP_DISCOVERY_STATUS, text.discovery.c_str());
    SetDlgItemText(IDC_CXP_CAMERA_DISCOVERED, text.cameraDiscovered.c_str());
    SetDlgItemText(IDC_CXP_POCXP_STATUS, text.pocxp.c_str());
    for (int n = 0; n < 4; ++n) SetDlgItemText(kLinkFields[n], text.links[n].c_str());
}

LRESULT CQvwPageCxp::OnApplyPage(WPARAM, LPARAM)
{
    // With no active camera the controls are disabled again and nothing is written.
    if (!Active()) {
        UpdateControls(0, 0);
        return -1;
    }
    // A failed write returns before ShowFields, so the page keeps showing what the user typed.
    if (!QvwWriteRows(*this, m_owner->GetCameraHandle(), m_controls)) return -1;
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

LRESULT CQvwPageCxp::OnRefreshPage(WPARAM, LPARAM)
{
    if (!Active()) {
        UpdateControls(0, 0);
        return -1;
    }
    // ReadModes(true) stops at the first failure; combos before it already hold the board's rows
    // in their fields, but nothing is shown.
    if (!ReadModes(true)) return -1;
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

// A zero or negative timeout would wait for ever or not at all.
bool CQvwPageCxp::Timeout(u32* ms)
{
    // Pulls the edit's text into m_timeoutText before it is parsed.
    UpdateData(TRUE);
    const char* text = m_timeoutText;
    char* end = nullptr;
    errno = 0;
    long const value = strtol(text, &end, 10);
    // strtol would accept leading blanks and a sign, so the first character must itself be a
    // digit: " 5", "-5" and "+5" are refused, as is empty text.
    bool const digits = *text >= '0' && *text <= '9';
    while (end && (*end == ' ' || *end == '\t')) ++end;
    // Trailing blanks and tabs were skipped above, so "1000 " passes as 1000, while "10x" fails on
    // the x, "0" on the lower bound, and a number too large for long or int on ERANGE or INT_MAX.
    if (!digits || *end != '\0' || errno == ERANGE || value < 1 || value > INT_MAX) {
        MessageBox("Invalid QVL_Control timeout: a whole number of 1 ms or more", "QVL_Control Timeout (mSec)", MB_OK);
        return false;
    }
    *ms = (u32)value;
    return true;
}

void CQvwPageCxp::OnCameraReset()
{
    u32 ms = 0;
    // An invalid timeout has already been reported by Timeout, and no reset is sent.
    if (Timeout(&ms)) m_access.ResetCamera(m_owner->GetCameraHandle(), ms);
}

void CQvwPageCxp::OnCameraWrite()
{
    u32 ms = 0;
    if (Timeout(&ms))
        m_access.Write(m_owner->GetCameraHandle(), QVL_CTRL_PORT_CAMERA, IDC_REG_CAM_WRITE_ADDRESS,
                       IDC_REG_CAM_WRITE_DATA, QVW_TITLE_WRITE_CAMERA, ms);
}

void CQvwPageCxp::OnCameraRead()
{
    u32 ms = 0;
    // The bytes read land in m_cameraRead, the page's own buffer of kQvwRegisterBufferBytes.
    if (Timeout(&ms)) m_access.ReadCamera(m_owner->GetCameraHandle(), m_cameraRead, ms);
}

// The page's template.
namespace {

// Each item gives kind, id, x, y, width, height, text, style and extra data; the timeout edit
// starts at "1000" like m_timeoutText, and the status statics start empty until ShowStatus fills
// them.
constexpr DLGITEM_QVL kCxpItems[] = {
    {DlgKind::GroupBox, -1, 4, 1, 192, 35, "Write to Camera (hex values)", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 8, 12, 30, 8, "Address", 0, nullptr},
    {DlgKind::Edit, IDC_REG_CAM_WRITE_ADDRESS, 40, 10, 60, 11, nullptr, kQvwField, nullptr},
    {DlgKind::PushButton, IDC_REG_CAM_RESET, 146, 9, 44, 12, "Reset", kQvwTab, nullptr},
    {DlgKind::Static, -1, 8, 24, 30, 8, "Data", 0, nullptr},
    {DlgKind::Edit, IDC_REG_CAM_WRITE_DATA, 40, 22, 102, 11, nullptr, kQvwField, nullptr},
    {DlgKind::PushButton, IDC_REG_CAM_WRITE, 146, 22, 44, 12, "Write", kQvwTab, nullptr},

    {DlgKind::Static, -1, 6, 40, 104, 8, "QVL_Control Timeout (mSec)", 0, nullptr},
    {DlgKind::Edit, IDC_CXP_TIMEOUT, 112, 38, 40, 11, "1000", kQvwField, nullptr},

    {DlgKind::GroupBox, -1, 4, 51, 192, 46, "Read from Camera (hex values)", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 8, 61, 30, 8, "Address", 0, nullptr},
    {DlgKind::Edit, IDC_REG_CAM_READ_ADDRESS, 40, 59, 48, 11, nullptr, kQvwField, nullptr},
    {DlgKind::Static, -1, 92, 61, 34, 8, "NumBytes", 0, nullptr},
    {DlgKind::Edit, IDC_REG_CAM_READ_COUNT, 128, 59, 30, 11, nullptr, kQvwField, nullptr},
    {DlgKind::PushButton, IDC_REG_CAM_READ, 162, 59, 28, 12, "Read", kQvwTab, nullptr},
    {DlgKind::Static, -1, 8, 76, 30, 8, "Data", 0, nullptr},
    {DlgKind::Edit, IDC_REG_CAM_READ_DATA, 40, 72, 150, 23, nullptr, kQvwTab | ES_MULTILINE | ES_READONLY, nullptr},

    {DlgKind::GroupBox, -1, 4, 98, 192, 33, "Mode", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 8, 107, 58, 8, "Bitrate", 0, nullptr},
    {DlgKind::Static, -1, 70, 107, 58, 8, "Discovery", 0, nullptr},
    {DlgKind::Static, -1, 132, 107, 58, 8, "PoCXP", 0, nullptr},
    {DlgKind::ComboBox, IDC_CXP_BITRATE, 8, 116, 58, 12, nullptr, kQvwList | WS_GROUP, nullptr},
    {DlgKind::ComboBox, IDC_CXP_DISCOVERY, 70, 116, 58, 12, nullptr, kQvwList, nullptr},
    {DlgKind::ComboBox, IDC_CXP_POCXP, 132, 116, 58, 12, nullptr, kQvwList, nullptr},

    {DlgKind::GroupBox, -1, 4, 132, 192, 55, "Status", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 8, 141, 34, 8, "Bitrate", 0, nullptr},
    {DlgKind::Static, IDC_CXP_BITRATE_STATUS, 44, 141, 48, 8, "", 0, nullptr},
    {DlgKind::Static, -1, 96, 141, 38, 8, "Discovery", 0, nullptr},
    {DlgKind::Static, IDC_CXP_DISCOVERY_STATUS, 136, 141, 54, 8, "", 0, nullptr},
    {DlgKind::Static, -1, 8, 152, 68, 8, "Camera Discovered", 0, nullptr},
    {DlgKind::Static, IDC_CXP_CAMERA_DISCOVERED, 78, 152, 14, 8, "", 0, nullptr},
    {DlgKind::Static, -1, 94, 152, 22, 8, "PoCXP", 0, nullptr},
    {DlgKind::Static, IDC_CXP_POCXP_STATUS, 116, 152, 76, 8, "", 0, nullptr},
    {DlgKind::Static, -1, 8, 163, 24, 8, "Link 1", 0, nullptr},
    {DlgKind::Static, IDC_CXP_LINK1, 34, 163, 58, 8, "", 0, nullptr},
    {DlgKind::Static, -1, 96, 163, 24, 8, "Link 2", 0, nullptr},
    {DlgKind::Static, IDC_CXP_LINK2, 122, 163, 58, 8, "", 0, nullptr},
    {DlgKind::Static, -1, 8, 174, 24, 8, "Link 3", 0, nullptr},
    {DlgKind::Static, IDC_CXP_LINK3, 34, 174, 58, 8, "", 0, nullptr},
    {DlgKind::Static, -1, 96, 174, 24, 8, "Link 4", 0, nullptr},
    {DlgKind::Static, IDC_CXP_LINK4, 122, 174, 58, 8, "", 0, nullptr},
};

} // namespace

// The page is 200 by 189 units, enough for the status group, which ends at 187.
extern const DLGTEMPLATE_QVL kQvwDialogCxp = MakeDialogTemplate(IDD_QVW_CXP, "CXP", 200, 189, kQvwPageStyle, kCxpItems);
