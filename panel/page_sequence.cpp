// The Sequence page: its controls, apply and refresh, and which controls
// are enabled when.
#include "page_sequence.h"

#include "templates.h"

#include <algorithm>

// The message map routes the sheet's Apply and Refresh messages and the sequence-update message to
// this page's handlers.
IMPLEMENT_DYNCREATE(CQvlPageDisplay, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageDisplay, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
ON_MESSAGE(WM_QVW_SEQUENCEUPDATE, OnLocate)
END_MESSAGE_MAP()

namespace {

const tQvwComboRow kBayerRows[] = {
    {0, "Pixel duplication"}, {1, "Simple averaging "}, {2, "Median filter    "}, {0xFFFFFFFF, ""}};

// The format list as combo rows (item data = QVL_DST_FORMAT + number).
const tQvwComboRow* FormatComboRows()
{
    // Static, so the pointer returned stays valid after the call; the rows are refilled on every
    // call. The format table plus its end row must fit, so kQvwFormatRowCount can be at most 39.
    static tQvwComboRow rows[40];
    for (int i = 0; i < kQvwFormatRowCount; ++i)
        rows[i] = {QVL_DST_FORMAT + kQvwFormatRows[i].format, kQvwFormatRows[i].label};
    // The end row follows the last format, marking where the list stops.
    rows[kQvwFormatRowCount] = {0xFFFFFFFF, ""};
    return rows;
}

} // namespace

// Both tables hold kQvwMaxSequence + 1 entries and are zeroed by the trailing (), so unbuilt slots
// read as null.
CQvlPageDisplay::CQvlPageDisplay()
    : m_buffers(new hQvbBuf[kQvwMaxSequence + 1]()), m_destinations(new tQvlBufferEntry[kQvwMaxSequence + 1]())
{ }

CQvlPageDisplay::CQvlPageDisplay(CQvlSheet* owner)
    : CQvlPage(IDD_QVW_SEQUENCE, owner), m_buffers(new hQvbBuf[kQvwMaxSequence + 1]()),
      m_destinations(new tQvlBufferEntry[kQvwMaxSequence + 1]())
{ }

// Playback is cleared first because FreeCaptureBuffers refuses while a sequence plays, and the
// buffers must still be freed here.
CQvlPageDisplay::~CQvlPageDisplay()
{
    m_playing = 0;
    FreeCaptureBuffers();
}

// Frames are 1-based and only built ones count. For example, with 5 built, frame 3 returns
// m_buffers[2], while frame 0 or 6 returns null.
hQvbBuf CQvlPageDisplay::Buffer(int frame) const
{
    return frame >= 1 && frame <= m_built ? m_buffers[frame - 1] : nullptr;
}

// The controls in exchange order; the buffer settings mark Apply pending,
// the playback and file controls do not. The buffer tables bound the length,
// checked when it is applied. Apply and refresh write and read the board
// themselves: they rebuild the buffers and the display.
std::array<tQvwControl, 17> CQvlPageDisplay::MakeControls()
{
    // The length edit gets a pointer to m_validating, which OnApplyPage sets true only around its
    // UpdateData(TRUE). The two format combos share the one row table.
    return {{
        QvwRadio(IDC_SEQ_VIDEO_MEMORY, IDC_SEQ_SYSTEM_MEMORY, m_bufferLocation),
        QvwRanged(QvwEdit(IDC_SEQ_LENGTH, m_seqLength), 1, kQvwMaxSequence, &m_validating),
        QvwCombo(IDC_SEQ_CAPTURE_FORMAT, m_formatRow, FormatComboRows()),
        QvwCombo(IDC_SEQ_BAYER, m_bayerRow, kBayerRows),
        QvwCombo(IDC_SEQ_PROCESSED_FORMAT, m_processedRow, FormatComboRows()),
        QvwCheck(IDC_SEQ_FORMAT_TRANSFER, m_transferCheck),
        QvwCheck(IDC_SEQ_DISPLAY_ENABLE, m_displayCheck),
        QvwQuiet(QvwEdit(IDC_SEQ_FRAME, m_currentFrame)),
        QvwQuiet(QvwRadio(IDC_SEQ_CURRENT_IMAGE, IDC_SEQ_COMPLETE_SEQUENCE, m_sequenceChoice)),
        QvwQuiet(QvwCheck(IDC_SEQ_SAVE_PROCESSED, m_saveProcessed)),
        QvwOn<&CQvlPageDisplay::OnPlay>(QvwButton(IDC_SEQ_PLAY)),
        QvwOn<&CQvlPageDisplay::OnStop>(QvwButton(IDC_SEQ_STOP)),
        QvwOn<&CQvlPageDisplay::OnRewind>(QvwButton(IDC_SEQ_REWIND)),
        QvwOn<&CQvlPageDisplay::OnBack>(QvwButton(IDC_SEQ_BACK)),
        QvwOn<&CQvlPageDisplay::OnForward>(QvwButton(IDC_SEQ_FORWARD)),
        QvwOn<&CQvlPageDisplay::OnLoad>(QvwButton(IDC_SEQ_LOAD)),
        QvwOn<&CQvlPageDisplay::OnSave>(QvwButton(IDC_SEQ_SAVE)),
    }};
}

// The edits hold numbers before the dialog's first exchange reads them.
void CQvlPageDisplay::OnCombosFilled() { ShowFields(); }

// The state shown is the state now: the camera may have opened or started
// since the page was last seen.
BOOL CQvlPageDisplay::OnSetActive()
{
    // Refreshes enables and the display-format text before the base class activates the page.
    UpdateControls(0, 0);
    return CQvlPage::OnSetActive();
}

// The page can act only with an owner sheet that is both initialized and acquiring.
bool CQvlPageDisplay::Open() const { return m_owner != nullptr && m_owner->GetInit() && m_owner->GetAcq(); }

// Not open counts as idle.
bool CQvlPageDisplay::Idle() const
{
    if (!Open()) return true;
    u32 status = 0;
    // A failed status read counts as not idle, so the playback buttons stay disabled when the
    // board cannot be queried.
    return QVL_ParameterGet(m_owner->GetCameraHandle(), QVL_STATUS, &status) == QVL_OK && status == QVW_STATUS_IDLE;
}

LRESULT CQvlPageDisplay::UpdateControls(WPARAM, LPARAM)
{
    if (m_hWnd == nullptr) return -1;
    // Control contents are read into the members first, so the enables follow what the user has
    // just chosen, even if it is not yet applied.
    ReadFields();
    bool const open = Open();
    bool const idle = Idle();
    // A row outside the table gives format 0, which then decides the Bayer flag.
    u32 const captureFormat =
        m_formatRow >= 0 && m_formatRow < kQvwFormatRowCount ? kQvwFormatRows[m_formatRow].format : 0;
    m_bayer = QvwIsBayerFormat(captureFormat) ? 1 : 0;
    // While a sequence plays, nothing that rebuilds or frees its buffers.
    bool const settable = open && !m_playing;
    // Buffer location depends on m_displayEnable, the applied value, not on the Display Enable
    // check box, which takes effect only at Apply.
    EnableControl(IDC_SEQ_VIDEO_MEMORY, m_displayEnable && !m_playing);
    EnableControl(IDC_SEQ_SYSTEM_MEMORY, m_displayEnable && !m_playing);
    EnableControl(IDC_SEQ_LENGTH, settable);
    // The capture format can be picked only for system memory (m_bufferLocation 1).
    EnableControl(IDC_SEQ_CAPTURE_FORMAT, settable && m_bufferLocation == 1);
    EnableControl(IDC_SEQ_BAYER, settable && m_bayer);
    EnableControl(IDC_SEQ_PROCESSED_FORMAT, settable && m_formatTransfer);
    EnableControl(IDC_SEQ_FORMAT_TRANSFER, !m_playing);
    EnableControl(IDC_SEQ_DISPLAY_ENABLE, !m_playing);
    EnableControl(IDC_SEQ_DISPLAY_FORMAT, m_displayEnable);
    LRESULT result = 0;
    const char* text = "";
    // While open with display enabled, a missing display or a failed format read returns -1 and
    // leaves the text blank. The playback enables are still updated below.
    if (open && m_displayEnable) {
        if (m_display == nullptr || QVS_DisplayParameterGet(m_display, QVS_DISP_FORMAT, &m_displayFormat) != QVL_OK)
            result = -1;
        else
            text = QvwDisplayFormatText(m_displayFormat);
    }
    SetDlgItemText(IDC_SEQ_DISPLAY_FORMAT, text);
    EnablePlaybackControls(open, idle);
    return result;
}

void CQvlPageDisplay::EnablePlaybackControls(bool open, bool idle)
{
    // Stepping needs an open, idle channel and no playback. With length 4 and frame 4, Rewind and
    // Back are enabled but Forward is not; at frame 1 only Forward is enabled.
    bool const ready = open && idle;
    bool const stepping = ready && !m_playing;
    EnableControl(IDC_SEQ_PLAY, stepping);
    EnableControl(IDC_SEQ_STOP, ready && m_playing);
    EnableControl(IDC_SEQ_REWIND, stepping && m_currentFrame > 1);
    EnableControl(IDC_SEQ_BACK, stepping && m_currentFrame > 1);
    EnableControl(IDC_SEQ_FORWARD, stepping && (int)m_currentFrame < m_seqLength);
    // The frame edit stays enabled whenever the channel is open, even during playback.
    EnableControl(IDC_SEQ_FRAME, open);
    EnableControl(IDC_SEQ_CURRENT_IMAGE, ready);
    EnableControl(IDC_SEQ_COMPLETE_SEQUENCE, ready);
    EnableControl(IDC_SEQ_SAVE_PROCESSED, ready && m_formatTransfer);
    EnableControl(IDC_SEQ_LOAD, stepping);
    EnableControl(IDC_SEQ_SAVE, stepping);
}

LRESULT CQvlPageDisplay::OnApplyPage(WPARAM, LPARAM)
{
    // Settings cannot change under a playing sequence or a closed channel; the controls are
    // repainted to show why.
    if (!Open() || m_playing) {
        UpdateControls(0, 0);
        return -1;
    }
    if (m_hWnd != nullptr) {
        // The length's range check runs only inside this exchange. A bad value returns -1 before
        // the camera is touched.
        m_validating = true;
        BOOL const valid = UpdateData(TRUE);
        m_validating = false;
        if (!valid) return -1;
    }
    hQvl const camera = m_owner->GetCameraHandle();
    // Acquisition is aborted and live mode dropped before the format changes, so no capture runs
    // into buffers about to be rebuilt.
    QVL_Acquire(camera, QVL_ABORT, nullptr);
    m_owner->SetLive(0);
    // The abort above has already happened when a bad row returns here.
    if (m_formatRow < 0 || m_formatRow >= kQvwFormatRowCount) return -1;
    // The same encoding FormatComboRows uses: QVL_DST_FORMAT plus the row's format number.
    u32 format = QVL_DST_FORMAT + kQvwFormatRows[m_formatRow].format;
    if (QVL_ParameterSet(camera, QVL_DST_FORMAT, &format) != QVL_OK) return -1;
    // This is where the two check boxes become the applied flags that the rest of the page reads.
    m_displayEnable = m_displayCheck != 0;
    m_formatTransfer = m_transferCheck != 0;
    // For example, 0 becomes 1 and anything above kQvwMaxSequence becomes kQvwMaxSequence.
    m_seqLength = std::clamp(m_seqLength, 1, kQvwMaxSequence);
    // The camera's image count is set only when format transfer is off.
    if (!m_formatTransfer) {
        u32 images = (u32)m_seqLength;
        if (QVL_ParameterSet(camera, QVL_ACQ_NUM_IMAGES, &images) != QVL_OK) return -1;
    }
    // The frame is kept within the new length; with length 3, frame 5 becomes 3.
    m_currentFrame = (u32)std::clamp((int)m_currentFrame, 1, m_seqLength);
    // The sheet is marked applied before the buffers are rebuilt, so a failed build still leaves
    // it marked.
    m_owner->SetApply(1);
    if (BuildCaptureBuffers() != QVL_OK) return -1;
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

// Matches the display's format, by its low byte, to the first format row with that number. With no
// display, a failed read or no match, it returns -1 and m_processedRow keeps its old value.
int CQvlPageDisplay::SelectProcessedByDisplay()
{
    u32 format = 0;
    if (m_display == nullptr || QVS_DisplayParameterGet(m_display, QVS_DISP_FORMAT, &format) != QVL_OK) return -1;
    for (int row = 0; row < kQvwFormatRowCount; ++row) {
        if (kQvwFormatRows[row].format == (format & 0xFF)) {
            m_processedRow = row;
            return 0;
        }
    }
    return -1;
}

LRESULT CQvlPageDisplay::OnRefreshPage(WPARAM, LPARAM)
{
    if (!Open()) {
        UpdateControls(0, 0);
        return -1;
    }
    hQvl const camera = m_owner->GetCameraHandle();
    u32 row = 0;
    // The capture combo and m_formatRow are both set from the camera's QVL_DST_FORMAT.
    if (SelectComboByParam(camera, IDC_SEQ_CAPTURE_FORMAT, QVL_DST_FORMAT, &row) != 0) return -1;
    m_formatRow = (int)row;
    u32 images = 0;
    if (QVL_ParameterGet(camera, QVL_ACQ_NUM_IMAGES, &images) != QVL_OK) return -1;
    // The camera's count is clamped into the page's range, so a count of 0 reads as 1.
    m_seqLength = (int)std::clamp<u32>(images, 1, kQvwMaxSequence);
    // The processed row follows the display only when both transfer and display are on.
    if (m_formatTransfer && m_displayEnable && SelectProcessedByDisplay() != 0) return -1;
    // The check boxes are reset to the applied flags, dropping any unapplied clicks on them.
    m_displayCheck = (int)m_displayEnable;
    m_transferCheck = (int)m_formatTransfer;
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

// The page's template.
namespace {

// Each id here must match its entry in MakeControls. IDC_SEQ_DISPLAY_FORMAT is a read-only text
// that UpdateControls fills. WS_GROUP on the first radio of each pair starts that pair's group.
constexpr DLGITEM_QVL kSequenceItems[] = {
    {DlgKind::GroupBox, -1, 7, 4, 96, 38, "Buffer Location", WS_GROUP, nullptr},
    {DlgKind::RadioButton, IDC_SEQ_VIDEO_MEMORY, 14, 15, 84, 10, "Video Card Memory", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::RadioButton, IDC_SEQ_SYSTEM_MEMORY, 14, 28, 84, 10, "System Memory", 0, nullptr},
    {DlgKind::Static, -1, 110, 10, 60, 10, "Sequence Length", WS_GROUP, nullptr},
    {DlgKind::Edit, IDC_SEQ_LENGTH, 110, 24, 50, 12, nullptr, kQvwField, nullptr},
    {DlgKind::Static, -1, 7, 48, 80, 10, "Capture Buffer Format", 0, nullptr},
    {DlgKind::ComboBox, IDC_SEQ_CAPTURE_FORMAT, 92, 46, 111, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 7, 63, 80, 10, "Bayer Algorithm", 0, nullptr},
    {DlgKind::ComboBox, IDC_SEQ_BAYER, 92, 61, 111, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 7, 78, 84, 10, "Processed Buffer Format", 0, nullptr},
    {DlgKind::ComboBox, IDC_SEQ_PROCESSED_FORMAT, 92, 76, 111, 12, nullptr, kQvwList, nullptr},
    {DlgKind::CheckBox, IDC_SEQ_FORMAT_TRANSFER, 7, 92, 130, 10, "Camera Format Transfer Enable", kQvwTab, nullptr},
    {DlgKind::Static, -1, 7, 106, 80, 10, "Display Format", 0, nullptr},
    {DlgKind::Static, IDC_SEQ_DISPLAY_FORMAT, 92, 105, 111, 12, "", SS_SUNKEN, nullptr},
    {DlgKind::CheckBox, IDC_SEQ_DISPLAY_ENABLE, 7, 120, 80, 10, "Display Enable", kQvwTab, nullptr},
    {DlgKind::GroupBox, -1, 7, 133, 196, 44, "Playback Control", WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_SEQ_PLAY, 14, 144, 40, 14, "Play", kQvwTab, nullptr},
    {DlgKind::PushButton, IDC_SEQ_STOP, 58, 144, 40, 14, "Stop", kQvwTab, nullptr},
    {DlgKind::PushButton, IDC_SEQ_REWIND, 102, 144, 40, 14, "Rewind", kQvwTab, nullptr},
    {DlgKind::PushButton, IDC_SEQ_BACK, 150, 144, 22, 14, "<", kQvwTab, nullptr},
    {DlgKind::PushButton, IDC_SEQ_FORWARD, 176, 144, 22, 14, ">", kQvwTab, nullptr},
    {DlgKind::Static, -1, 14, 162, 30, 10, "Frame", 0, nullptr},
    {DlgKind::Edit, IDC_SEQ_FRAME, 46, 160, 50, 12, nullptr, kQvwField, nullptr},
    {DlgKind::Static, -1, 150, 162, 48, 10, "Single step", 0, nullptr},
    {DlgKind::GroupBox, -1, 7, 181, 196, 44, "Sequence Control", WS_GROUP, nullptr},
    {DlgKind::RadioButton, IDC_SEQ_CURRENT_IMAGE, 14, 192, 80, 10, "Current Image", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::RadioButton, IDC_SEQ_COMPLETE_SEQUENCE, 14, 207, 80, 10, "Complete Sequence", 0, nullptr},
    {DlgKind::PushButton, IDC_SEQ_LOAD, 102, 190, 44, 14, "Load", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_SEQ_SAVE, 154, 190, 44, 14, "Save", kQvwTab, nullptr},
    {DlgKind::CheckBox, IDC_SEQ_SAVE_PROCESSED, 102, 208, 96, 10, "Save Processed Buffer", kQvwTab, nullptr},
};

} // namespace

// Exported so the sheet can build the page from this template.
extern const DLGTEMPLATE_QVL kQvwDialogSequence = QvwPageTemplate(IDD_QVW_SEQUENCE, "Sequence", kSequenceItems);
