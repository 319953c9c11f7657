// The panel's dialog templates (16160 to 16174) and the module's resource
// table.
#include "pages.h"

#include "mfc_template.h"

namespace {

constexpr short kPageWidth = 210;
constexpr short kPageHeight = 229;
constexpr DWORD kPageStyle = WS_CHILD | WS_CAPTION;
constexpr DWORD kTab = WS_TABSTOP;

constexpr DLGITEM_QVL kConfigureItems[] = {
    {DlgKind::GroupBox, -1, 7, 7, 196, 60, "Configuration File", WS_GROUP, nullptr},
    {DlgKind::Static, IDC_CFG_FILE_TEXT, 14, 20, 182, 12, "Not Selected", SS_SUNKEN, nullptr},
    {DlgKind::PushButton, IDC_CFG_SELECT_FILE, 14, 40, 56, 14, "Select File", kTab | WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_CFG_EDIT_FILE, 76, 40, 56, 14, "Edit File", kTab | WS_DISABLED, nullptr},
    {DlgKind::PushButton, IDC_CFG_SAVE_AS, 138, 40, 58, 14, "Save As File", kTab | WS_DISABLED, nullptr},
    {DlgKind::GroupBox, -1, 7, 74, 196, 96, "Board", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 90, 52, 10, "Board Type", 0, nullptr},
    {DlgKind::ComboBox, IDC_CFG_BOARD_TYPE, 70, 88, 126, 12, nullptr, kTab | WS_GROUP | CBS_DROPDOWNLIST, nullptr},
    {DlgKind::Static, -1, 14, 110, 52, 10, "Board Number", 0, nullptr},
    {DlgKind::ComboBox, IDC_CFG_BOARD_NUMBER, 70, 108, 126, 12, nullptr, kTab | CBS_DROPDOWNLIST, nullptr},
    {DlgKind::Static, -1, 14, 130, 52, 10, "Channel", 0, nullptr},
    {DlgKind::ComboBox, IDC_CFG_CHANNEL, 70, 128, 126, 12, nullptr, kTab | CBS_DROPDOWNLIST, nullptr},
    {DlgKind::Static, -1, 14, 150, 52, 10, "Board Mode", 0, nullptr},
    {DlgKind::ComboBox, IDC_CFG_BOARD_MODE, 70, 148, 126, 12, nullptr, kTab | CBS_DROPDOWNLIST, nullptr},
    {DlgKind::PushButton, IDC_CFG_CONFIGURE, 14, 182, 80, 14, "Configure", kTab | WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_CFG_RELEASE, 116, 182, 80, 14, "Release", kTab | WS_DISABLED, nullptr},
};

constexpr DLGTEMPLATE_QVL kConfigure =
    MakeDialogTemplate(IDD_QVW_CONFIGURE, "Configure", kPageWidth, kPageHeight, kPageStyle, kConfigureItems);

// The pages whose controls come with their own work: caption and size only.
constexpr DLGTEMPLATE_QVL Plain(UINT id, const char* caption)
{
    return DLGTEMPLATE_QVL{id, caption, kPageWidth, kPageHeight, 8, kPageStyle, nullptr, 0};
}

constexpr DLGTEMPLATE_QVL kPlain[] = {
    Plain(IDD_QVW_SEQUENCE, "Sequence"), Plain(IDD_QVW_CAMERA, "Camera"),
    Plain(IDD_QVW_ROI, "ROI"),           Plain(IDD_QVW_LUT, "LUT"),
    Plain(IDD_QVW_ACQTRIG, "Acq Trig"),  Plain(IDD_QVW_COMMS, "Comms"),
    Plain(IDD_QVW_STATUS, "Status"),     Plain(IDD_QVW_TEST, "Test"),
    Plain(IDD_QVW_IOPORTS, "I/O Ports"), Plain(IDD_QVW_INTERRUPT, "Interrupt"),
    Plain(IDD_QVW_EXPOSURE, "Exposure"), Plain(IDD_QVW_POCL, "PoCL"),
    Plain(IDD_QVW_REGISTER, "Register"), Plain(IDD_QVW_CXP, "CXP"),
};

constexpr const DLGTEMPLATE_QVL* kDialogs[] = {
    &kConfigure, &kPlain[0], &kPlain[1], &kPlain[2],  &kPlain[3],  &kPlain[4],  &kPlain[5],  &kPlain[6],
    &kPlain[7],  &kPlain[8], &kPlain[9], &kPlain[10], &kPlain[11], &kPlain[12], &kPlain[13],
};

} // namespace

extern "C" __attribute__((visibility("default")))
const AFX_MODULE_RESOURCES qvl_module_resources = {kDialogs, sizeof kDialogs / sizeof kDialogs[0]};
