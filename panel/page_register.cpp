// The register page: writes and reads camera and frame-grabber registers.
// It has no settings of its own; apply and refresh pass it by.
#include "page_register.h"

#include "templates.h"

// Five buttons are bound to handlers that pass the work to m_access, a CQvwRegisterAccess built
// with this page. Each handler gives it the camera handle and, depending on the action, a port,
// edit ids, a byte buffer or a timeout. Read results go into two byte buffers held by the page,
// one for the camera and one for the board. UpdateControls enables or disables all fourteen edits
// and buttons together, based on Active(). Apply and refresh both end in it when the camera is not
// active.
IMPLEMENT_DYNCREATE(CQvwPageDevice, CQvlPage)

BEGIN_MESSAGE_MAP(CQvwPageDevice, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
END_MESSAGE_MAP()

namespace {

// Every edit and button of the four groups, switched together by UpdateControls, including the
// read-only data edits.
constexpr int kControls[] = {
    IDC_REG_CAM_WRITE_ADDRESS, IDC_REG_CAM_WRITE_DATA,      IDC_REG_CAM_READ_ADDRESS, IDC_REG_CAM_READ_COUNT,
    IDC_REG_CAM_READ_DATA,     IDC_REG_BOARD_WRITE_ADDRESS, IDC_REG_BOARD_WRITE_DATA, IDC_REG_BOARD_READ_ADDRESS,
    IDC_REG_BOARD_READ_DATA,   IDC_REG_CAM_RESET,           IDC_REG_CAM_WRITE,        IDC_REG_CAM_READ,
    IDC_REG_BOARD_WRITE,       IDC_REG_BOARD_READ,
};

} // namespace

// The actions; the register actions read the address and data edits
// themselves when a button is pressed.
std::array<tQvwControl, 5> CQvwPageDevice::MakeControls()
{
    // Only buttons are bound, so no member here is written or read through a board parameter.
    return {{
        QvwOn<&CQvwPageDevice::OnCameraReset>(QvwButton(IDC_REG_CAM_RESET)),
        QvwOn<&CQvwPageDevice::OnCameraWrite>(QvwButton(IDC_REG_CAM_WRITE)),
        QvwOn<&CQvwPageDevice::OnCameraRead>(QvwButton(IDC_REG_CAM_READ)),
        QvwOn<&CQvwPageDevice::OnBoardWrite>(QvwButton(IDC_REG_BOARD_WRITE)),
        QvwOn<&CQvwPageDevice::OnBoardRead>(QvwButton(IDC_REG_BOARD_READ)),
    }};
}

LRESULT CQvwPageDevice::UpdateControls(WPARAM, LPARAM)
{
    // Before the dialog window exists there are no controls to touch.
    if (m_hWnd == nullptr) return -1;
    ReadFields();
    // The handlers do not check Active() themselves; their buttons are enabled only while this
    // finds the page active.
    BOOL const active = Active();
    for (int id : kControls) EnableControl(id, active);
    return 0;
}

LRESULT CQvwPageDevice::OnApplyPage(WPARAM, LPARAM)
{
    // While active, apply returns success without writing anything. Otherwise it greys the
    // controls and reports failure with -1.
    if (Active()) return 0;
    UpdateControls(0, 0);
    return -1;
}

LRESULT CQvwPageDevice::OnRefreshPage(WPARAM, LPARAM)
{
    bool const active = Active();
    // Fields are shown only while active. The controls are updated either way, so an inactive
    // camera leaves them disabled.
    if (active) ShowFields();
    UpdateControls(0, 0);
    return active ? 0 : -1;
}

// The same 1000 ms timeout (kTimeoutMs) is used for the reset, the camera write and the camera
// read.
void CQvwPageDevice::OnCameraReset() { m_access.ResetCamera(m_owner->GetCameraHandle(), kTimeoutMs); }

void CQvwPageDevice::OnCameraWrite()
{
    // The edit ids are passed rather than values, so the address and data text are read from the
    // dialog when the button is pressed. The title id goes with this camera write.
    m_access.Write(m_owner->GetCameraHandle(), QVL_CTRL_PORT_CAMERA, IDC_REG_CAM_WRITE_ADDRESS, IDC_REG_CAM_WRITE_DATA,
                   QVW_TITLE_WRITE_CAMERA, kTimeoutMs);
}

// The result goes into m_cameraRead, a page member of kQvwRegisterBufferBytes, so it outlives the
// call.
void CQvwPageDevice::OnCameraRead() { m_access.ReadCamera(m_owner->GetCameraHandle(), m_cameraRead, kTimeoutMs); }

void CQvwPageDevice::OnBoardWrite()
{
    // Same path as the camera write but on the board port with its own edits and title.
    m_access.Write(m_owner->GetCameraHandle(), QVL_CTRL_PORT_BOARD, IDC_REG_BOARD_WRITE_ADDRESS,
                   IDC_REG_BOARD_WRITE_DATA, QVW_TITLE_WRITE_BOARD, kTimeoutMs);
}

void CQvwPageDevice::OnBoardRead()
{
    // Unlike the other actions, the board read takes no timeout. It is given the address edit, the
    // data edit and m_boardRead.
    m_access.ReadBoard(m_owner->GetCameraHandle(), IDC_REG_BOARD_READ_ADDRESS, IDC_REG_BOARD_READ_DATA, m_boardRead);
}

// The page's template.
namespace {

// Lets the single-line board result scroll sideways when its hex text is wider than the 56-unit
// edit.
constexpr DWORD kReadOnly = ES_READONLY | ES_AUTOHSCROLL;

// Dialog-unit layout of four stacked group boxes. The camera read data edit is multi-line and
// read-only so it can hold a run of bytes.
constexpr DLGITEM_QVL kRegisterItems[] = {
    {DlgKind::GroupBox, -1, 4, 2, 192, 38, "Write to Camera (hex values)", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 10, 13, 30, 8, "Address", 0, nullptr},
    {DlgKind::Edit, IDC_REG_CAM_WRITE_ADDRESS, 44, 11, 56, 11, nullptr, kQvwField, nullptr},
    {DlgKind::PushButton, IDC_REG_CAM_RESET, 142, 10, 48, 12, "Reset", kQvwTab, nullptr},
    {DlgKind::Static, -1, 10, 26, 30, 8, "Data", 0, nullptr},
    {DlgKind::Edit, IDC_REG_CAM_WRITE_DATA, 44, 24, 94, 11, nullptr, kQvwField, nullptr},
    {DlgKind::PushButton, IDC_REG_CAM_WRITE, 142, 23, 48, 12, "Write", kQvwTab, nullptr},

    {DlgKind::GroupBox, -1, 4, 42, 192, 60, "Read from Camera (hex values)", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 10, 53, 30, 8, "Address", 0, nullptr},
    {DlgKind::Edit, IDC_REG_CAM_READ_ADDRESS, 44, 51, 56, 11, nullptr, kQvwField, nullptr},
    {DlgKind::Static, -1, 104, 53, 34, 8, "NumBytes", 0, nullptr},
    {DlgKind::Edit, IDC_REG_CAM_READ_COUNT, 140, 51, 50, 11, nullptr, kQvwField, nullptr},
    {DlgKind::PushButton, IDC_REG_CAM_READ, 10, 66, 30, 12, "Read", kQvwTab, nullptr},
    {DlgKind::Static, -1, 10, 82, 30, 8, "Data", 0, nullptr},
    {DlgKind::Edit, IDC_REG_CAM_READ_DATA, 44, 65, 146, 34, nullptr, kQvwTab | ES_MULTILINE | ES_READONLY, nullptr},

    {DlgKind::GroupBox, -1, 4, 104, 192, 38, "Write to Frame Grabber (hex values)", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 10, 115, 30, 8, "Address", 0, nullptr},
    {DlgKind::Edit, IDC_REG_BOARD_WRITE_ADDRESS, 44, 113, 56, 11, nullptr, kQvwField, nullptr},
    {DlgKind::PushButton, IDC_REG_BOARD_WRITE, 142, 112, 48, 12, "Write", kQvwTab, nullptr},
    {DlgKind::Static, -1, 10, 128, 30, 8, "Data", 0, nullptr},
    {DlgKind::Edit, IDC_REG_BOARD_WRITE_DATA, 44, 126, 94, 11, nullptr, kQvwField, nullptr},

    {DlgKind::GroupBox, -1, 4, 144, 192, 40, "Read from Frame Grabber (hex values)", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 10, 155, 30, 8, "Address", 0, nullptr},
    {DlgKind::Edit, IDC_REG_BOARD_READ_ADDRESS, 44, 153, 56, 11, nullptr, kQvwField, nullptr},
    {DlgKind::PushButton, IDC_REG_BOARD_READ, 142, 152, 48, 12, "Read", kQvwTab, nullptr},
    {DlgKind::Static, -1, 10, 169, 30, 8, "Data", 0, nullptr},
    {DlgKind::Edit, IDC_REG_BOARD_READ_DATA, 44, 167, 56, 11, nullptr, kQvwTab | kReadOnly, nullptr},
};

} // namespace

// Builds the 200 x 189 page template from the item table.
extern const DLGTEMPLATE_QVL kQvwDialogRegister =
    MakeDialogTemplate(IDD_QVW_REGISTER, "Register", 200, 189, kQvwPageStyle, kRegisterItems);
