// The Configure page: open and release of the camera through the core
// library, the configuration file, and the sheet's title.
#include "page_configure.h"

#include "editor_launch.h"
#include "templates.h"

#include <cstring>

// Registers the page for run-time creation; the message map sends the sheet's reconfigure request
// to OnReconfigure.
IMPLEMENT_DYNCREATE(CQvlPageConfigure, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageConfigure, CQvlPage)
ON_MESSAGE(WM_QVW_RECONFIGURE, OnReconfigure)
END_MESSAGE_MAP()

namespace {

// Seven consecutive board-number values from QVL_BOARD_NUMBER_1. SetTitle prints the row index
// plus one, which agrees with these labels only while rows and values stay in step.
const tQvwComboRow kBoardNumbers[] = {{QVL_BOARD_NUMBER_1, "1"},     {QVL_BOARD_NUMBER_1 + 1, "2"},
                                      {QVL_BOARD_NUMBER_1 + 2, "3"}, {QVL_BOARD_NUMBER_1 + 3, "4"},
                                      {QVL_BOARD_NUMBER_1 + 4, "5"}, {QVL_BOARD_NUMBER_1 + 5, "6"},
                                      {QVL_BOARD_NUMBER_1 + 6, "7"}, {0xFFFFFFFF, ""}};
// SetTitle maps these two channel values to the letters A and B and prints '?' for anything else.
const tQvwComboRow kChannels[] = {{QVL_CHANNEL_A, "A"}, {QVL_CHANNEL_B, "B"}, {0xFFFFFFFF, ""}};
// OnConfigure turns the mode into flags: Normal enables both acquisition and comms, Acquisition
// Only only acquisition, and Comms Only only comms. Comms Only also skips event registration and
// the board query.
const tQvwComboRow kModes[] = {{QVL_MODE_NORMAL, "Normal"},
                               {QVL_MODE_ACQ_ONLY, "Acquisition Only"},
                               {QVL_MODE_COMMS_ONLY, "Comms Only"},
                               {0xFFFFFFFF, ""}};

// Values of the board property "Model" that make a CoaXPress board.
const char* const kCoaXPressModels[] = {"TW-KST-ROWAN-2PE8", "TW-KST-SPRUCE-2PE8", "TW-KST-TEAK-2PE8"};

// MFC's CFileDialog filter format separates fields with '|' and ends with "||".
const char kFilter[] = "Quorvel Configuration File (*.qcf)|*.qcf||";
// Every configuration save from OnSaveAs uses these flags.
constexpr u32 kSaveFlags = QVL_CONFIG_SAVE_ALL;

} // namespace

// Each row gives the combo label, the board-type word written as QVL_BOARD_TYPE, and the name
// SetTitle puts in the sheet title. SetTitle indexes this table by the combo row, so the combo
// must list these rows in this order.
const tQvwBoardTypeRow kQvwBoardTypes[] = {
    {"Any", QVL_BOARD_TYPE_ANY, "Quorvel"},
    {"Kestrane OAK 2PE8", QVL_BOARD_TYPE_KST_OAK_2PE8, "KST OAK-2PE8"},
    {"Kestrane PINE 2PE8", QVL_BOARD_TYPE_KST_PINE_2PE8, "KST PINE-2PE8"},
    {"Kestrane ROWAN 2PE8", QVL_BOARD_TYPE_KST_ROWAN_2PE8, "KST ROWAN-2PE8"},
    {"Kestrane SPRUCE 2PE8", QVL_BOARD_TYPE_KST_SPRUCE_2PE8, "KST SPRUCE-2PE8"},
    {"Kestrane TEAK 2PE8", QVL_BOARD_TYPE_KST_TEAK_2PE8, "KST TEAK-2PE8"},
    {"BIRCH LVDS PCI32", QVL_BOARD_TYPE_BIRCH_PCI32, "QVL BIRCH-PCI32"},
    {"CEDAR LVDS PCI32", QVL_BOARD_TYPE_CEDAR_PCI32, "QVL CEDAR-PCI32"},
    {"CEDAR LVDS PCI64", QVL_BOARD_TYPE_CEDAR_PCI64, "QVL CEDAR-PCI64"},
    {"CEDAR LVDS PCI64 Universal", QVL_BOARD_TYPE_CEDAR_PCI64U, "QVL CEDAR-PCI64U"},
    {"CEDAR LVDS PE1", QVL_BOARD_TYPE_CEDAR_PE1, "QVL CEDAR-PE1"},
    {"CEDAR LVDS PE4", QVL_BOARD_TYPE_CEDAR_PE4, "QVL CEDAR-PE4"},
    {"FIR PE1", QVL_BOARD_TYPE_FIR_PE1, "QVL FIR-PE1"},
    {"GINKGO PE1", QVL_BOARD_TYPE_GINKGO_PE1, "QVL GINKGO-PE1"},
    {"FIR PE4", QVL_BOARD_TYPE_FIR_PE4, "QVL FIR-PE4"},
    {"GINKGO PE4", QVL_BOARD_TYPE_GINKGO_PE4, "QVL GINKGO-PE4"},
    {"ALDER PCI32", QVL_BOARD_TYPE_ALDER_PCI32, "QVL ALDER-PCI32"},
    {"ALDER PE1", QVL_BOARD_TYPE_ALDER_PE1, "QVL ALDER-PE1"},
    {"HAZEL PE1", QVL_BOARD_TYPE_HAZEL_PE1, "QVL HAZEL-PE1"},
    {"DOGWOOD PCI32", QVL_BOARD_TYPE_DOGWOOD_PCI32, "QVL DOGWOOD-PCI32"},
    {"DOGWOOD PCI64", QVL_BOARD_TYPE_DOGWOOD_PCI64, "QVL DOGWOOD-PCI64"},
    {"DOGWOOD PCI64 Universal", QVL_BOARD_TYPE_DOGWOOD_PCI64U, "QVL DOGWOOD-PCI64U"},
    {"DOGWOOD PE1", QVL_BOARD_TYPE_DOGWOOD_PE1, "QVL DOGWOOD-PE1"},
    {"DOGWOOD PE4", QVL_BOARD_TYPE_DOGWOOD_PE4, "QVL DOGWOOD-PE4"},
    {"ELDER PE4", QVL_BOARD_TYPE_ELDER_PE4, "QVL ELDER-PE4"},
};
// The count comes from the array itself, so adding a row updates BoardTypeRows and SetTitle's
// bounds check.
const int kQvwBoardTypeCount = (int)(sizeof kQvwBoardTypes / sizeof kQvwBoardTypes[0]);

// Destroying the page with a camera still open closes and destroys it.
CQvlPageConfigure::~CQvlPageConfigure()
{
    // A page without a sheet, or a sheet with handle 0 (no open camera), needs no cleanup.
    if (m_owner == nullptr) return;
    hQvl camera = m_owner->GetCameraHandle();
    if (camera == 0) return;
    // Close comes before destroy, and the results are ignored since nothing more can be done here.
    // The sheet's handle is cleared so that nothing later uses the destroyed camera.
    QVL_Close(&camera);
    QVL_Destroy(&camera);
    m_owner->SetCameraHandle(0);
}

namespace {

// The board-type list as combo rows (item data: the board-type word), made
// once.
const tQvwComboRow* BoardTypeRows()
{
    // A static local is built once on the first call. The array has one row more than the table,
    // for the closing all-ones row, and its data stays valid for the life of the program.
    static const auto rows = [] {
        std::array<tQvwComboRow, sizeof kQvwBoardTypes / sizeof kQvwBoardTypes[0] + 1> r{};
        for (int i = 0; i < kQvwBoardTypeCount; ++i) r[i] = {kQvwBoardTypes[i].value, kQvwBoardTypes[i].label};
        r[kQvwBoardTypeCount] = {0xFFFFFFFF, ""};
        return r;
    }();
    return rows.data();
}

} // namespace

// The selection the Configure button opens (choosing needs no Apply), the
// configuration file's buttons, and opening and releasing the camera.
std::array<tQvwControl, 9> CQvlPageConfigure::MakeControls()
{
    // The four quiet combos only choose what Configure will open, and the buttons route their
    // clicks to the handlers named in QvwOn.
    return {{
        QvwQuiet(QvwCombo(IDC_CFG_BOARD_TYPE, m_boardTypeRow, BoardTypeRows())),
        QvwQuiet(QvwCombo(IDC_CFG_BOARD_NUMBER, m_boardNumberRow, kBoardNumbers)),
        QvwQuiet(QvwCombo(IDC_CFG_CHANNEL, m_channelRow, kChannels)),
        QvwQuiet(QvwCombo(IDC_CFG_BOARD_MODE, m_boardModeRow, kModes)),
        QvwOn<&CQvlPageConfigure::OnSelectFile>(QvwButton(IDC_CFG_SELECT_FILE)),
        QvwOn<&CQvlPageConfigure::OnEditFile>(QvwButton(IDC_CFG_EDIT_FILE)),
        QvwOn<&CQvlPageConfigure::OnSaveAs>(QvwButton(IDC_CFG_SAVE_AS)),
        QvwOn<&CQvlPageConfigure::OnConfigure>(QvwButton(IDC_CFG_CONFIGURE)),
        QvwOn<&CQvlPageConfigure::OnReleaseButton>(QvwButton(IDC_CFG_RELEASE)),
    }};
}

LRESULT CQvlPageConfigure::UpdateControls(WPARAM, LPARAM)
{
    // Returns 0 when the window does not exist yet, unlike the camera and comms pages, which
    // return -1.
    if (m_hWnd == nullptr) return 0;
    ReadFields();
    // Once a file is chosen, its shortened name is shown and Edit File is enabled; nothing here
    // disables it again.
    if (!m_fileText.IsEmpty()) {
        SetDlgItemText(IDC_CFG_FILE_TEXT, m_fileText);
        EnableControl(IDC_CFG_EDIT_FILE, TRUE);
    }
    // Save and Release are usable only while a camera is open. Configure and the four selection
    // combos are usable only while none is, so the selection cannot change under an open camera.
    BOOL const open = m_owner->GetInit() != 0;
    EnableControl(IDC_CFG_SAVE_AS, open);
    EnableControl(IDC_CFG_RELEASE, open);
    for (int id : {IDC_CFG_CONFIGURE, IDC_CFG_BOARD_TYPE, IDC_CFG_BOARD_NUMBER, IDC_CFG_CHANNEL, IDC_CFG_BOARD_MODE})
        EnableControl(id, !open);
    EnableControl(IDC_CFG_SELECT_FILE, TRUE);
    return 0;
}

void CQvlPageConfigure::OnSelectFile()
{
    // The sheet, when present, is the dialog's parent. Cancel leaves the chosen file unchanged.
    CFileDialog dialog(TRUE, nullptr, nullptr,
                       OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kFilter,
                       m_pSheet ? static_cast<CWnd*>(m_pSheet) : nullptr);
    if (dialog.DoModal() != IDOK) return;
    m_configFile = dialog.GetPathName();
    m_fileText = ShortenPath(m_configFile);
    UpdateControls(0, 0);
}

void CQvlPageConfigure::OnEditFile()
{
    // An empty environment value counts as unset and falls back to the default editor.
    const char* chosen = getenv(QVW_EDITOR_SETTING);
    const char* editor = chosen && *chosen ? chosen : QVW_EDITOR_DEFAULT;
    if (QvwStartEditor(editor, m_configFile)) return;
    CString text;
    text.Format("The editor \"%s\" could not be started.\n\nTo choose another, set the environment variable "
                "%s to the editor's name (for example %s=gedit) and start the panel again.",
                editor, QVW_EDITOR_SETTING, QVW_EDITOR_SETTING);
    // Shown only when the editor could not be started; on success the method returns silently.
    MessageBox(text, "Edit File", MB_OK | MB_ICONWARNING);
}

void CQvlPageConfigure::OnSaveAs()
{
    CFileDialog dialog(FALSE, nullptr, nullptr, OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, kFilter,
                       m_pSheet ? static_cast<CWnd*>(m_pSheet) : nullptr);
    // If the user typed no extension, .qcf is added, so "run1" saves as "run1.qcf" while
    // "run1.txt" is kept. The save's status is not checked.
    if (dialog.DoModal() == IDOK) {
        CString name = dialog.GetPathName();
        if (dialog.GetFileExt().IsEmpty()) name += ".qcf";
        QVL_CameraConfigSave(m_owner->GetCameraHandle(), name, kSaveFlags);
    }
    UpdateControls(0, 0);
}

// UpdateData(TRUE) first copies the combos' rows into the fields, and each row's item data then
// gives the word to open with. The result is false when any combo is missing, for example before
// the window exists, and s is then left partly unset.
bool CQvlPageConfigure::ReadSelection(Selection* s)
{
    UpdateData(TRUE);
    CComboBox* type = Combo(IDC_CFG_BOARD_TYPE);
    CComboBox* number = Combo(IDC_CFG_BOARD_NUMBER);
    CComboBox* channel = Combo(IDC_CFG_CHANNEL);
    CComboBox* mode = Combo(IDC_CFG_BOARD_MODE);
    if (!type || !number || !channel || !mode) return false;
    s->boardType = (u32)type->GetItemData(m_boardTypeRow);
    s->boardNumber = (u32)number->GetItemData(m_boardNumberRow);
    s->channel = (u32)channel->GetItemData(m_channelRow);
    s->mode = (u32)mode->GetItemData(m_boardModeRow);
    return true;
}

// Create, the open parameters in order, open; the chain stops at the first
// failure (the core library's handler has reported it).
eStat CQvlPageConfigure::OpenCamera(const Selection& s, hQvl* camera)
{
    // The wait cursor stays up until the method returns.
    CWaitCursor wait;
    eStat status = QVL_Create(camera, QVL_ErrHandlerDefault);
    if (status != QVL_OK) return status;
    const char* path = m_configFile;
    // Without a chosen file the status stays the QVL_OK returned by create, so the loop still
    // runs.
    if (!m_configFile.IsEmpty()) status = QVL_ParameterSet(*camera, QVL_CONFIG_FILE, &path);
    u32 values[] = {s.boardType, s.boardNumber, s.channel, s.mode};
    u32 const params[] = {QVL_BOARD_TYPE, QVL_BOARD_NUMBER, QVL_CHANNEL, QVL_BOARD_MODE};
    // Board type, number, channel and mode are set in that order, and the loop stops at the first
    // failure.
    for (int i = 0; i < 4 && status == QVL_OK; ++i) status = QVL_ParameterSet(*camera, params[i], &values[i]);
    if (status == QVL_OK) status = QVL_Open(*camera);
    // On any failure the handle may still exist, and OnConfigure destroys it.
    return status;
}

// The event context and callback, then what the board is; false when the
// context is refused.
bool CQvlPageConfigure::RegisterEvents(hQvl camera)
{
    // The event context is the sheet itself. The callback registration's result is not checked.
    if (QVL_ParameterSet(camera, QVL_EVENT_CONTEXT, static_cast<CQvlSheet*>(m_owner)) != QVL_OK) return false;
    QVL_Acquire(camera, QVL_REGISTER_CALLBACK, m_owner->GetCallback());
    m_owner->SetCameraLink(0);
    m_owner->SetCLBase(0);
    u32 bus = 0;
    if (QVL_ParameterGet(camera, QVL_BOARD_BUS_INFO, &bus) == QVL_OK) {
        // Both flags were reset to 0 above, so a board without these bits, or a failed bus read,
        // never keeps a previous board's flags.
        if (bus & 0x80) m_owner->SetCameraLink(1);
        if (bus & 0x800) m_owner->SetCLBase(1);
    }
    // Capture buffers are built only after the link flags are known.
    m_owner->BuildCaptureBuffers();
    return true;
}

// Returns 1 when the board's "Model" property equals one of the listed CoaXPress models and 0
// otherwise. *ok is false, with a result of 0, when the properties or the model cannot be read.
// The model buffer is zeroed before use.
u32 CQvlPageConfigure::BoardKind(hQvl camera, bool* ok)
{
    char* properties = nullptr;
    u8 model[256] = {};
    *ok = QVL_ParameterGet(camera, QVL_BOARD_PROPERTIES, &properties) == QVL_OK && properties != nullptr &&
          m_owner->QVW_PropertyGet(model, reinterpret_cast<u8*>(properties), reinterpret_cast<const u8*>("Model")) ==
              QVL_OK;
    if (!*ok) return 0;
    for (const char* cxp : kCoaXPressModels)
        if (strcmp(reinterpret_cast<const char*>(model), cxp) == 0) return 1;
    return 0;
}

void CQvlPageConfigure::SetTitle(const Selection& s)
{
    // A row outside the table gives "Unrecognised". For example, type row 3, number row 0 and
    // channel A give "KST ROWAN-2PE8 Board 1, Channel A".
    m_titleName = m_boardTypeRow >= 0 && m_boardTypeRow < kQvwBoardTypeCount ? kQvwBoardTypes[m_boardTypeRow].titleName
                                                                             : "Unrecognised";
    char const letter = s.channel == QVL_CHANNEL_A ? 'A' : s.channel == QVL_CHANNEL_B ? 'B' : '?';
    CString title;
    title.Format("%s Board %d, Channel %c", (const char*)m_titleName, m_boardNumberRow + 1, letter);
    if (m_pSheet && m_pSheet->m_hWnd) m_pSheet->SetWindowText(title);
}

void CQvlPageConfigure::TellSheet()
{
    // Both messages are skipped when there is no sheet window or when QvwMessagePending reports
    // one for it. When sent, the view update goes before the refresh.
    if (m_pSheet == nullptr || m_pSheet->m_hWnd == nullptr || QvwMessagePending(m_pSheet->m_hWnd)) return;
    m_pSheet->SendMessage(WM_QVW_UPDATEVIEW);
    m_pSheet->SendMessage(WM_QVW_REFRESH);
}

// Only one opening runs at a time, because UpdateControls disables Configure while a camera is
// open.
void CQvlPageConfigure::OnConfigure()
{
    Selection s{};
    if (!ReadSelection(&s)) return;
    hQvl camera = 0;
    if (OpenCamera(s, &camera) != QVL_OK) {
        // The handle is destroyed only if create produced one.
        if (camera != 0) QVL_Destroy(&camera);
        return;
    }
    m_owner->SetCameraHandle(camera);
    bool const commsOnly = s.mode == QVL_MODE_COMMS_ONLY;
    // A refused event context leaves no open camera behind: a second
    // Configure would otherwise lose the handle of a claimed channel.
    if (!commsOnly && !RegisterEvents(camera)) {
        QVL_Close(&camera);
        QVL_Destroy(&camera);
        m_owner->SetCameraHandle(0);
        UpdateControls(0, 0);
        return;
    }
    // The init, acquisition, comms and tab flags are set only once the camera is open and, outside
    // Comms Only, events are registered.
    m_owner->SetInit(1);
    m_owner->SetAcq(s.mode == QVL_MODE_NORMAL || s.mode == QVL_MODE_ACQ_ONLY);
    m_owner->SetComms(s.mode == QVL_MODE_NORMAL || commsOnly);
    m_owner->SetPostTabsVisible(s.mode);
    u32 kind = 0;
    if (!commsOnly) {
        bool ok = false;
        kind = BoardKind(camera, &ok);
        if (!ok) return;
    }
    // The kind, 1 for a CoaXPress board and 0 otherwise, chooses the pages to show; Comms Only
    // always passes 0.
    m_owner->ShowPages(kind);
    m_owner->SetPreTabsVisible(s.mode);
    SetTitle(s);
    UpdateControls(0, 0);
    TellSheet();
}

void CQvlPageConfigure::OnReleaseButton()
{
    // The title is reset only when the sheet has a parent handle.
    if (m_owner->GetParentHandle() != nullptr && m_pSheet && m_pSheet->m_hWnd)
        m_pSheet->SetWindowText("Quorvel Control");
    m_owner->ShowPages(0);
    Release();
}

// The sheet's reconfigure request releases the camera without resetting the title or pages, unlike
// the Release button.
LRESULT CQvlPageConfigure::OnReconfigure(WPARAM, LPARAM) { return Release(); }

// Returns -1 when abort, close or destroy fails. In that case init and live stay set and the
// controls are not refreshed.
int CQvlPageConfigure::Release()
{
    hQvl camera = m_owner->GetCameraHandle();
    // Acquisition is aborted only when the mode enabled it.
    if (camera != 0 && m_owner->GetAcq() && QVL_Acquire(camera, QVL_ABORT, nullptr) != QVL_OK) return -1;
    // Capture buffers are freed even when no camera is open.
    m_owner->FreeCaptureBuffers();
    if (camera != 0) {
        if (QVL_Close(&camera) != QVL_OK) return -1;
        if (QVL_Destroy(&camera) != QVL_OK) return -1;
        // The handle is cleared only after both close and destroy succeed.
        m_owner->SetCameraHandle(0);
    }
    m_owner->SetLive(0);
    m_owner->SetInit(0);
    UpdateControls(0, 0);
    TellSheet();
    return 0;
}

// The page's template.
namespace {

// Edit File, Save As File and Release start disabled until UpdateControls enables them. Only the
// board-type combo uses kQvwTab with an explicit drop-down list style; the other combos use
// kQvwList.
constexpr DLGITEM_QVL kConfigureItems[] = {
    {DlgKind::GroupBox, -1, 7, 7, 196, 60, "Configuration File", WS_GROUP, nullptr},
    {DlgKind::Static, IDC_CFG_FILE_TEXT, 14, 20, 182, 12, "Not Selected", SS_SUNKEN, nullptr},
    {DlgKind::PushButton, IDC_CFG_SELECT_FILE, 14, 40, 56, 14, "Select File", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_CFG_EDIT_FILE, 76, 40, 56, 14, "Edit File", kQvwTab | WS_DISABLED, nullptr},
    {DlgKind::PushButton, IDC_CFG_SAVE_AS, 138, 40, 58, 14, "Save As File", kQvwTab | WS_DISABLED, nullptr},
    {DlgKind::GroupBox, -1, 7, 74, 196, 96, "Board", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 90, 52, 10, "Board Type", 0, nullptr},
    {DlgKind::ComboBox, IDC_CFG_BOARD_TYPE, 70, 88, 126, 12, nullptr, kQvwTab | WS_GROUP | CBS_DROPDOWNLIST, nullptr},
    {DlgKind::Static, -1, 14, 110, 52, 10, "Board Number", 0, nullptr},
    {DlgKind::ComboBox, IDC_CFG_BOARD_NUMBER, 70, 108, 126, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 14, 130, 52, 10, "Channel", 0, nullptr},
    {DlgKind::ComboBox, IDC_CFG_CHANNEL, 70, 128, 126, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 14, 150, 52, 10, "Board Mode", 0, nullptr},
    {DlgKind::ComboBox, IDC_CFG_BOARD_MODE, 70, 148, 126, 12, nullptr, kQvwList, nullptr},
    {DlgKind::PushButton, IDC_CFG_CONFIGURE, 14, 182, 80, 14, "Configure", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_CFG_RELEASE, 116, 182, 80, 14, "Release", kQvwTab | WS_DISABLED, nullptr},
};

} // namespace

// Built with the shared page-template helper, which takes no size, unlike the camera page's
// explicit 205 by 220.
extern const DLGTEMPLATE_QVL kQvwDialogConfigure = QvwPageTemplate(IDD_QVW_CONFIGURE, "Configure", kConfigureItems);
