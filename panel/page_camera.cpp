// The Camera page.
#include "page_camera.h"

#include "templates.h"

// Together with the message map below, this registers the page for run-time creation and routes
// the sheet's apply and refresh messages to OnApplyPage and OnRefreshPage.
IMPLEMENT_DYNCREATE(CQvlPageCamera, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageCamera, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
END_MESSAGE_MAP()

namespace {

// Each row pairs the value written to the board with the label shown, and the list closes with the
// all-ones row that every list here ends with. A field such as m_cameraTypeRow holds a row index,
// not a value, so its default of 2 is the third row, "Areascan with ROI", whose value is
// QVL_CAM_TYPE + 3.
const tQvwComboRow kCameraTypes[] = {{QVL_CAM_TYPE + 1, "Linescan with ROI"},
                                     {QVL_CAM_TYPE + 2, "Linescan (datastream)"},
                                     {QVL_CAM_TYPE + 3, "Areascan with ROI"},
                                     {QVL_CAM_TYPE + 4, "Areascan (datastream)"},
                                     {0xFFFFFFFF, ""}};
// Row 0, the default, is positive polarity (QVL_CAM_CLOCK_POLARITY + 1).
const tQvwComboRow kClocks[] = {
    {QVL_CAM_CLOCK_POLARITY + 1, "Positive"}, {QVL_CAM_CLOCK_POLARITY + 2, "Negative"}, {0xFFFFFFFF, ""}};
// The values are the bit depths themselves rather than offsets from a parameter base, so row 4
// writes 16. The header's kQvwDepths repeats these depths by row, and the two lists must keep the
// same order.
const tQvwComboRow kDepths[] = {{8, "8"}, {10, "10"}, {12, "12"}, {14, "14"}, {16, "16"}, {32, "32"}, {0xFFFFFFFF, ""}};
// A band count (1 mono, 3 RGB) beside the enumerated Bayer and YUV values,
// as the board takes them.
const tQvwComboRow kColours[] = {{QVW_COL_MONO, "Mono"},
                                 {QVW_COL_BAYER_RGGB, "Bayer RGGB"},
                                 {QVW_COL_BAYER_GRBG, "Bayer GRBG"},
                                 {QVW_COL_BAYER_GBRG, "Bayer GBRG"},
                                 {QVW_COL_BAYER_BGGR, "Bayer BGGR"},
                                 {QVW_COL_YUV, "YUV"},
                                 {QVW_COL_RGB, "RGB"},
                                 {0xFFFFFFFF, ""}};
// The values are plain tap counts, and counts such as 5 to 7 and 9 are not offered, so a row index
// is not a count: row 4 means 8 taps.
const tQvwComboRow kHTapNumbers[] = {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {8, "8"}, {10, "10"}, {0xFFFFFFFF, ""}};
// The first two rows are offsets from the direction base, and the last two use named constants.
const tQvwComboRow kHTapDirections[] = {{QVL_CAM_HTAP_DIR + 1, "Left to Right"},
                                        {QVL_CAM_HTAP_DIR + 2, "Right to Left"},
                                        {QVL_CAM_HTAP_CONVERGE, "Converging"},
                                        {QVL_CAM_HTAP_DIVERGE, "Diverging"},
                                        {0xFFFFFFFF, ""}};
// No row holds the +1 or +3 offsets, so row and offset differ: row 1 writes QVL_CAM_HTAP_TYPE + 2
// and row 2 writes + 4.
const tQvwComboRow kHTapTypes[] = {{QVL_CAM_HTAP_LINEAR, "Linear"},
                                   {QVL_CAM_HTAP_TYPE + 2, "Offset_1"},
                                   {QVL_CAM_HTAP_TYPE + 4, "Offset_2"},
                                   {0xFFFFFFFF, ""}};
// Row 0, the default, is ascending.
const tQvwComboRow kHTapOrders[] = {
    {QVL_CAM_HTAP_ORDER + 1, "Ascending"}, {QVL_CAM_HTAP_ORDER + 2, "Descending"}, {0xFFFFFFFF, ""}};
// Only 1, 2 and 4 vertical taps are offered, so row 2 means 4 taps.
const tQvwComboRow kVTapNumbers[] = {{1, "1"}, {2, "2"}, {4, "4"}, {0xFFFFFFFF, ""}};
// The first two rows use named constants and the last two use offsets 3 and 4 from the direction
// base, the reverse of the horizontal list.
const tQvwComboRow kVTapDirections[] = {{QVL_CAM_VTAP_TOP, "Top to Bottom"},
                                        {QVL_CAM_VTAP_BOTTOM, "Bottom to Top"},
                                        {QVL_CAM_VTAP_DIR + 3, "Converging"},
                                        {QVL_CAM_VTAP_DIR + 4, "Diverging"},
                                        {0xFFFFFFFF, ""}};
// Linear is a named constant, and "Offset" is the type base plus 2.
const tQvwComboRow kVTapTypes[] = {
    {QVL_CAM_VTAP_LINEAR, "Linear"}, {QVL_CAM_VTAP_TYPE + 2, "Offset"}, {0xFFFFFFFF, ""}};
// Row 0, the default, is ascending.
const tQvwComboRow kVTapOrders[] = {
    {QVL_CAM_VTAP_ORDER + 1, "Ascending"}, {QVL_CAM_VTAP_ORDER + 2, "Descending"}, {0xFFFFFFFF, ""}};

// The tap, clock and data-valid controls serve parallel camera interfaces.
constexpr int kParallelControls[] = {IDC_CAM_CLOCK,      IDC_CAM_HTAP_NUM,  IDC_CAM_HTAP_DIR, IDC_CAM_HTAP_TYPE,
                                     IDC_CAM_HTAP_ORDER, IDC_CAM_VTAP_NUM,  IDC_CAM_VTAP_DIR, IDC_CAM_VTAP_TYPE,
                                     IDC_CAM_VTAP_ORDER, IDC_CAM_DATA_VALID};
// UpdateControls enables these whenever acquisition is active, whatever the board. The interlace
// check sits here while the data-valid check sits in the parallel list.
constexpr int kCameraControls[] = {IDC_CAM_TYPE,    IDC_CAM_DEPTH,   IDC_CAM_COLOURS, IDC_CAM_XOFFSET,
                                   IDC_CAM_YOFFSET, IDC_CAM_XLENGTH, IDC_CAM_YLENGTH, IDC_CAM_INTERLACED};

} // namespace

// The controls bound to fields, in the order apply writes and refresh reads
// the board.
std::array<tQvwControl, 18> CQvlPageCamera::MakeControls()
{
    // Each entry binds a control id to the member that holds its state, its row list where it is a
    // combo, and the board parameter it maps to. If this list had fewer than 18 entries,
    // std::array would value-initialise the rest without complaint, and more than 18 would not
    // compile. The interlace check passes two extra format words for its two states.
    return {{
        QvwCombo(IDC_CAM_TYPE, m_cameraTypeRow, kCameraTypes, QVL_CAM_TYPE),
        QvwCombo(IDC_CAM_CLOCK, m_clockRow, kClocks, QVL_CAM_CLOCK_POLARITY),
        QvwCombo(IDC_CAM_DEPTH, m_depthRow, kDepths, QVL_CAM_SRC_DEPTH),
        QvwCombo(IDC_CAM_COLOURS, m_colourRow, kColours, QVL_CAM_SRC_COL),
        QvwEdit(IDC_CAM_XOFFSET, m_xOffset, QVL_CAM_ACTIVE_XOFFSET),
        QvwEdit(IDC_CAM_YOFFSET, m_yOffset, QVL_CAM_ACTIVE_YOFFSET),
        QvwEdit(IDC_CAM_XLENGTH, m_xLength, QVL_CAM_ACTIVE_XLENGTH),
        QvwEdit(IDC_CAM_YLENGTH, m_yLength, QVL_CAM_ACTIVE_YLENGTH),
        QvwCombo(IDC_CAM_HTAP_NUM, m_hTapNumRow, kHTapNumbers, QVL_CAM_HTAP_NUM),
        QvwCombo(IDC_CAM_HTAP_DIR, m_hTapDirRow, kHTapDirections, QVL_CAM_HTAP_DIR),
        QvwCombo(IDC_CAM_HTAP_TYPE, m_hTapTypeRow, kHTapTypes, QVL_CAM_HTAP_TYPE),
        QvwCombo(IDC_CAM_HTAP_ORDER, m_hTapOrderRow, kHTapOrders, QVL_CAM_HTAP_ORDER),
        QvwCombo(IDC_CAM_VTAP_NUM, m_vTapNumRow, kVTapNumbers, QVL_CAM_VTAP_NUM),
        QvwCombo(IDC_CAM_VTAP_DIR, m_vTapDirRow, kVTapDirections, QVL_CAM_VTAP_DIR),
        QvwCombo(IDC_CAM_VTAP_TYPE, m_vTapTypeRow, kVTapTypes, QVL_CAM_VTAP_TYPE),
        QvwCombo(IDC_CAM_VTAP_ORDER, m_vTapOrderRow, kVTapOrders, QVL_CAM_VTAP_ORDER),
        QvwCheck(IDC_CAM_DATA_VALID, m_dataValid, QVL_CAM_DATA_VALID),
        QvwCheck(IDC_CAM_INTERLACED, m_interlaced, QVL_CAM_FORMAT, QVW_CAM_INTERLACED, QVW_CAM_PROGRESSIVE),
    }};
}

// Hands this page and its control table to the shared apply helper and returns that helper's
// result to the sender.
LRESULT CQvlPageCamera::OnApplyPage(WPARAM, LPARAM) { return QvwApplyRows(*this, m_controls); }

// Hands the same table to the shared refresh helper and returns its result.
LRESULT CQvlPageCamera::OnRefreshPage(WPARAM, LPARAM) { return QvwRefreshRows(*this, m_controls); }

LRESULT CQvlPageCamera::UpdateControls(WPARAM, LPARAM)
{
    // Before the page's window exists there are no controls to enable, and -1 reports that to the
    // caller.
    if (m_hWnd == nullptr) return -1;
    bool const active = QvwAcquisitionActive(*this);
    bool const parallel = m_owner->GetCxpTabHidden() == 1; // every board but the CoaXPress board
    // Camera controls follow only whether acquisition is active. Parallel controls also need
    // GetCxpTabHidden() to be exactly 1, so any other value disables them: with acquisition active
    // and the CoaXPress tab shown, type and region stay editable while taps, clock and data valid
    // are greyed.
    for (int id : kCameraControls) EnableControl(id, active);
    for (int id : kParallelControls) EnableControl(id, active && parallel);
    return 0;
}

// The page's template.
namespace {

// Each item gives its kind, control id (-1 for labels the code never addresses), position and
// size, text, extra style, and a final null. WS_GROUP starts a new tab group at each box. The edit
// boxes' initial texts 0, 0, 640 and 480 match the header's field defaults, so the page shows the
// same region before any refresh.
constexpr DLGITEM_QVL kCameraItems[] = {
    {DlgKind::GroupBox, -1, 7, 4, 94, 26, "Camera Type", WS_GROUP, nullptr},
    {DlgKind::ComboBox, IDC_CAM_TYPE, 10, 14, 88, 12, nullptr, kQvwList | WS_GROUP, nullptr},
    {DlgKind::GroupBox, -1, 104, 4, 94, 26, "Clock Polarity", WS_GROUP, nullptr},
    {DlgKind::ComboBox, IDC_CAM_CLOCK, 109, 14, 84, 12, nullptr, kQvwList | WS_GROUP, nullptr},
    {DlgKind::GroupBox, -1, 7, 32, 94, 44, "Image", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 12, 44, 30, 10, "Depth", 0, nullptr},
    {DlgKind::ComboBox, IDC_CAM_DEPTH, 44, 42, 52, 12, nullptr, kQvwList | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 12, 60, 30, 10, "Colours", 0, nullptr},
    {DlgKind::ComboBox, IDC_CAM_COLOURS, 44, 58, 52, 12, nullptr, kQvwList, nullptr},
    {DlgKind::GroupBox, -1, 104, 32, 94, 76, "Active Region", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 109, 44, 40, 10, "X Offset", 0, nullptr},
    {DlgKind::Edit, IDC_CAM_XOFFSET, 151, 42, 42, 12, "0", kQvwField | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 109, 60, 40, 10, "Y Offset", 0, nullptr},
    {DlgKind::Edit, IDC_CAM_YOFFSET, 151, 58, 42, 12, "0", kQvwField, nullptr},
    {DlgKind::Static, -1, 109, 76, 40, 10, "X Length", 0, nullptr},
    {DlgKind::Edit, IDC_CAM_XLENGTH, 151, 74, 42, 12, "640", kQvwField, nullptr},
    {DlgKind::Static, -1, 109, 92, 40, 10, "Y Length", 0, nullptr},
    {DlgKind::Edit, IDC_CAM_YLENGTH, 151, 90, 42, 12, "480", kQvwField, nullptr},
    {DlgKind::GroupBox, -1, 7, 110, 94, 78, "Horizontal Taps", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 12, 122, 29, 10, "Number", 0, nullptr},
    {DlgKind::ComboBox, IDC_CAM_HTAP_NUM, 41, 120, 57, 12, nullptr, kQvwList | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 12, 138, 29, 10, "Direction", 0, nullptr},
    {DlgKind::ComboBox, IDC_CAM_HTAP_DIR, 41, 136, 57, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 12, 154, 29, 10, "Type", 0, nullptr},
    {DlgKind::ComboBox, IDC_CAM_HTAP_TYPE, 41, 152, 57, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 12, 170, 29, 10, "Order", 0, nullptr},
    {DlgKind::ComboBox, IDC_CAM_HTAP_ORDER, 41, 168, 57, 12, nullptr, kQvwList, nullptr},
    {DlgKind::GroupBox, -1, 104, 110, 94, 78, "Vertical Taps", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 108, 122, 29, 10, "Number", 0, nullptr},
    {DlgKind::ComboBox, IDC_CAM_VTAP_NUM, 137, 120, 60, 12, nullptr, kQvwList | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 108, 138, 29, 10, "Direction", 0, nullptr},
    {DlgKind::ComboBox, IDC_CAM_VTAP_DIR, 137, 136, 60, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 108, 154, 29, 10, "Type", 0, nullptr},
    {DlgKind::ComboBox, IDC_CAM_VTAP_TYPE, 137, 152, 60, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 108, 170, 29, 10, "Order", 0, nullptr},
    {DlgKind::ComboBox, IDC_CAM_VTAP_ORDER, 137, 168, 60, 12, nullptr, kQvwList, nullptr},
    {DlgKind::CheckBox, IDC_CAM_DATA_VALID, 7, 194, 94, 12, "Data Valid Enable", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_CAM_INTERLACED, 104, 194, 94, 12, "Interlaced", kQvwTab, nullptr},
};

} // namespace

// This builds the page's template at 205 by 220, with its own size rather than the shared page
// width. It is extern so that other files can reach it by this name.
extern const DLGTEMPLATE_QVL kQvwDialogCamera =
    MakeDialogTemplate(IDD_QVW_CAMERA, "Camera", 205, 220, kQvwPageStyle, kCameraItems);
