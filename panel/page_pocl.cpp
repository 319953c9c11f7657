// The Power-over-Camera-Link page. The supply lines are lines 1 (12 V) and
// 2 (ground) of camera-control port A; detection drives TTL port A and reads
// the camera's answer on TTL port B. The two lines are never on together:
// each "on" first switches the other line off. A failing write or read ends
// the action where it failed (the core library has reported it).
#include "page_pocl.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvwPagePocl, CQvlPage)

BEGIN_MESSAGE_MAP(CQvwPagePocl, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
END_MESSAGE_MAP()

namespace {

constexpr u32 kSupplyLines = QVL_IO_CCIO_A | QVL_PARAM_APPLY;
constexpr u32 kTtlADirection = QVL_IO_TTL_A_OUT | QVL_PARAM_APPLY;
constexpr u32 kDriveOne = 0x01000000;
constexpr u32 kDriveZero = 0x02000000;
constexpr u32 k12vLine = 0x1;
constexpr u32 kGndLine = 0x2;
constexpr u32 kAllOff = kDriveZero | k12vLine | kGndLine;
constexpr u32 k12vOff = kDriveZero | k12vLine;
constexpr u32 kGndOff = kDriveZero | kGndLine;
constexpr u32 k12vOn = kDriveOne | k12vLine;
constexpr u32 kGndOn = kDriveOne | kGndLine;
constexpr u32 kPoclCamera = 0x1;
constexpr DWORD kDetectWaitMs = 2000;

} // namespace

// The line levels the page shows (the user cannot edit them), and the
// actions.
std::array<tQvwControl, 6> CQvwPagePocl::MakeControls()
{
    return {{
        QvwQuiet(QvwEdit(IDC_POCL_12V_LEVEL, m_12vLevel)),
        QvwQuiet(QvwEdit(IDC_POCL_GND_LEVEL, m_gndLevel)),
        QvwOn<&CQvwPagePocl::OnDetect>(QvwButton(IDC_POCL_DETECT)),
        QvwOn<&CQvwPagePocl::OnPowerOff>(QvwButton(IDC_POCL_POWER_OFF)),
        QvwOn<&CQvwPagePocl::On12vOn>(QvwButton(IDC_POCL_12V_ON)),
        QvwOn<&CQvwPagePocl::OnGndOn>(QvwButton(IDC_POCL_GND_ON)),
    }};
}

LRESULT CQvwPagePocl::UpdateControls(WPARAM, LPARAM)
{
    if (m_hWnd == nullptr) return -1;
    bool const active = Active();
    const char* status = !active ? "" : (m_detect & kPoclCamera) ? "PoCL" : "Non-PoCL";
    SetDlgItemText(IDC_POCL_STATUS, status);
    for (int id : {IDC_POCL_DETECT, IDC_POCL_POWER_OFF, IDC_POCL_12V_ON, IDC_POCL_GND_ON}) EnableControl(id, active);
    return 0;
}

bool CQvwPagePocl::Set(u32 param, u32 value)
{
    return QVL_ParameterSet(m_owner->GetCameraHandle(), param, &value) == QVL_OK;
}

void CQvwPagePocl::OnDetect()
{
    if (!Active()) {
        UpdateControls(0, 0);
        return;
    }
    if (!Set(kSupplyLines, kAllOff) || !Set(QVL_IO_TTL_A, 1) || !Set(kTtlADirection, QVL_ENABLE)) return;
    {
        CWaitCursor wait;
        Sleep(kDetectWaitMs);
    }
    u32 detect = 0;
    if (QVL_ParameterGet(m_owner->GetCameraHandle(), QVL_IO_TTL_B, &detect) != QVL_OK) return;
    m_detect = detect;
    if (!Set(kTtlADirection, QVL_DISABLE)) return;
    if (!Set(kSupplyLines, (m_detect & kPoclCamera) ? k12vOn : kGndOn)) return;
    OnRefreshPage(0, 0);
}

void CQvwPagePocl::OnPowerOff()
{
    if (!Active()) {
        UpdateControls(0, 0);
        return;
    }
    if (!Set(kSupplyLines, kAllOff) || !Set(kTtlADirection, QVL_DISABLE)) return;
    OnRefreshPage(0, 0);
}

void CQvwPagePocl::SwitchOn(u32 otherOff, u32 thisOn)
{
    if (!Active()) {
        UpdateControls(0, 0);
        return;
    }
    if (!Set(kSupplyLines, otherOff) || !Set(kTtlADirection, QVL_DISABLE)) return;
    UpdateControls(0, 0);
    if (!Set(kSupplyLines, thisOn)) return;
    OnRefreshPage(0, 0);
}

void CQvwPagePocl::On12vOn() { SwitchOn(kGndOff, k12vOn); }

void CQvwPagePocl::OnGndOn() { SwitchOn(k12vOff, kGndOn); }

// A line driven "1" (row 0) shows 1, one driven "0" (row 1) shows 0.
LRESULT CQvwPagePocl::OnRefreshPage(WPARAM, LPARAM)
{
    if (!Active()) {
        UpdateControls(0, 0);
        return -1;
    }
    hQvl const camera = m_owner->GetCameraHandle();
    u32 row12v = 0, rowGnd = 0;
    if (GetModeRow(camera, &row12v, FALSE, k12vLine, QVL_IO_CCIO_A) != 0) return -1;
    if (GetModeRow(camera, &rowGnd, FALSE, kGndLine, QVL_IO_CCIO_A) != 0) return -1;
    m_12vLevel = 1 - (int)row12v;
    m_gndLevel = 1 - (int)rowGnd;
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

LRESULT CQvwPagePocl::OnApplyPage(WPARAM, LPARAM)
{
    if (!Active()) {
        UpdateControls(0, 0);
        return -1;
    }
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

// The page's template. The level fields are made disabled and stay so.
namespace {

constexpr DLGITEM_QVL kPoclItems[] = {
    {DlgKind::GroupBox, -1, 7, 7, 196, 40, "PoCL Status", WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_POCL_DETECT, 14, 22, 72, 14, "PoCL Detect", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::Static, IDC_POCL_STATUS, 100, 23, 96, 12, "", SS_SUNKEN, nullptr},
    {DlgKind::GroupBox, -1, 7, 56, 196, 84, "Manual Control", WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_POCL_POWER_OFF, 14, 70, 90, 14, "Force Power Off", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_POCL_12V_ON, 14, 92, 90, 14, "Force 12V Power On", kQvwTab, nullptr},
    {DlgKind::PushButton, IDC_POCL_GND_ON, 14, 114, 90, 14, "Force GND Out", kQvwTab, nullptr},
    {DlgKind::Static, -1, 124, 95, 20, 8, "12V", 0, nullptr},
    {DlgKind::Edit, IDC_POCL_12V_LEVEL, 148, 93, 16, 12, "0", WS_DISABLED, nullptr},
    {DlgKind::Static, -1, 124, 117, 20, 8, "GND", 0, nullptr},
    {DlgKind::Edit, IDC_POCL_GND_LEVEL, 148, 115, 16, 12, "0", WS_DISABLED, nullptr},
};

} // namespace

extern const DLGTEMPLATE_QVL kQvwDialogPocl =
    MakeDialogTemplate(IDD_QVW_POCL, "PoCL", 210, 213, kQvwPageStyle, kPoclItems);
