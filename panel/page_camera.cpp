// The Camera page.
#include "page_camera.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageCamera, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageCamera, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
ON_CBN_SELCHANGE(IDC_CAM_TYPE, OnControlChange)
ON_CBN_SELCHANGE(IDC_CAM_CLOCK, OnControlChange)
ON_CBN_SELCHANGE(IDC_CAM_DEPTH, OnControlChange)
ON_CBN_SELCHANGE(IDC_CAM_COLOURS, OnControlChange)
ON_CBN_SELCHANGE(IDC_CAM_HTAP_NUM, OnControlChange)
ON_CBN_SELCHANGE(IDC_CAM_HTAP_DIR, OnControlChange)
ON_CBN_SELCHANGE(IDC_CAM_HTAP_TYPE, OnControlChange)
ON_CBN_SELCHANGE(IDC_CAM_HTAP_ORDER, OnControlChange)
ON_CBN_SELCHANGE(IDC_CAM_VTAP_NUM, OnControlChange)
ON_CBN_SELCHANGE(IDC_CAM_VTAP_DIR, OnControlChange)
ON_CBN_SELCHANGE(IDC_CAM_VTAP_TYPE, OnControlChange)
ON_CBN_SELCHANGE(IDC_CAM_VTAP_ORDER, OnControlChange)
ON_BN_CLICKED(IDC_CAM_DATA_VALID, OnControlChange)
ON_BN_CLICKED(IDC_CAM_INTERLACED, OnControlChange)
ON_EN_KILLFOCUS(IDC_CAM_XOFFSET, OnControlChange)
ON_EN_KILLFOCUS(IDC_CAM_YOFFSET, OnControlChange)
ON_EN_KILLFOCUS(IDC_CAM_XLENGTH, OnControlChange)
ON_EN_KILLFOCUS(IDC_CAM_YLENGTH, OnControlChange)
ON_EN_CHANGE(IDC_CAM_XOFFSET, OnEditChange)
ON_EN_CHANGE(IDC_CAM_YOFFSET, OnEditChange)
ON_EN_CHANGE(IDC_CAM_XLENGTH, OnEditChange)
ON_EN_CHANGE(IDC_CAM_YLENGTH, OnEditChange)
END_MESSAGE_MAP()

namespace {

const tQvwComboRow kCameraTypes[] = {{0xC0021901, "Linescan with ROI"},
                                     {0xC0021902, "Linescan (datastream)"},
                                     {0xC0021903, "Areascan with ROI"},
                                     {0xC0021904, "Areascan (datastream)"},
                                     {0xFFFFFFFF, ""}};
const tQvwComboRow kClocks[] = {{0xC0020E01, "Positive"}, {0xC0020E02, "Negative"}, {0xFFFFFFFF, ""}};
const tQvwComboRow kDepths[] = {{8, "8"}, {10, "10"}, {12, "12"}, {14, "14"}, {16, "16"}, {32, "32"}, {0xFFFFFFFF, ""}};
// A band count (1 mono, 3 RGB) beside the enumerated Bayer and YUV values,
// as the board takes them.
const tQvwComboRow kColours[] = {{1, "Mono"},
                                 {0xC0021201, "Bayer RGGB"},
                                 {0xC0021202, "Bayer GRBG"},
                                 {0xC0021203, "Bayer GBRG"},
                                 {0xC0021204, "Bayer BGGR"},
                                 {0xC0021205, "YUV"},
                                 {3, "RGB"},
                                 {0xFFFFFFFF, ""}};
const tQvwComboRow kHTapNumbers[] = {{1, "1"}, {2, "2"}, {3, "3"}, {4, "4"}, {8, "8"}, {10, "10"}, {0xFFFFFFFF, ""}};
const tQvwComboRow kHTapDirections[] = {{0xC0021301, "Left to Right"},
                                        {0xC0021302, "Right to Left"},
                                        {0xC0021303, "Converging"},
                                        {0xC0021304, "Diverging"},
                                        {0xFFFFFFFF, ""}};
const tQvwComboRow kHTapTypes[] = {
    {0xC0021401, "Linear"}, {0xC0021402, "Offset_1"}, {0xC0021404, "Offset_2"}, {0xFFFFFFFF, ""}};
const tQvwComboRow kHTapOrders[] = {{0xC0027C01, "Ascending"}, {0xC0027C02, "Descending"}, {0xFFFFFFFF, ""}};
const tQvwComboRow kVTapNumbers[] = {{1, "1"}, {2, "2"}, {4, "4"}, {0xFFFFFFFF, ""}};
const tQvwComboRow kVTapDirections[] = {{0xC0021601, "Top to Bottom"},
                                        {0xC0021602, "Bottom to Top"},
                                        {0xC0021603, "Converging"},
                                        {0xC0021604, "Diverging"},
                                        {0xFFFFFFFF, ""}};
const tQvwComboRow kVTapTypes[] = {{0xC0021701, "Linear"}, {0xC0021702, "Offset"}, {0xFFFFFFFF, ""}};
const tQvwComboRow kVTapOrders[] = {{0xC0027D01, "Ascending"}, {0xC0027D02, "Descending"}, {0xFFFFFFFF, ""}};

constexpr u32 kInterlaced = 0xC0020F01;
constexpr u32 kProgressive = 0xC0020F02;

// The tap, clock and data-valid controls serve parallel camera interfaces.
constexpr int kParallelControls[] = {IDC_CAM_CLOCK,      IDC_CAM_HTAP_NUM,  IDC_CAM_HTAP_DIR, IDC_CAM_HTAP_TYPE,
                                     IDC_CAM_HTAP_ORDER, IDC_CAM_VTAP_NUM,  IDC_CAM_VTAP_DIR, IDC_CAM_VTAP_TYPE,
                                     IDC_CAM_VTAP_ORDER, IDC_CAM_DATA_VALID};
constexpr int kCameraControls[] = {IDC_CAM_TYPE,    IDC_CAM_DEPTH,   IDC_CAM_COLOURS, IDC_CAM_XOFFSET,
                                   IDC_CAM_YOFFSET, IDC_CAM_XLENGTH, IDC_CAM_YLENGTH, IDC_CAM_INTERLACED};

} // namespace

void CQvlPageCamera::DoDataExchange(CDataExchange* dx)
{
    CQvlPage::DoDataExchange(dx);
    DDX_CBIndex(dx, IDC_CAM_TYPE, m_cameraTypeRow);
    DDX_CBIndex(dx, IDC_CAM_CLOCK, m_clockRow);
    DDX_CBIndex(dx, IDC_CAM_DEPTH, m_depthRow);
    DDX_CBIndex(dx, IDC_CAM_COLOURS, m_colourRow);
    DDX_Text(dx, IDC_CAM_XOFFSET, m_xOffset);
    DDX_Text(dx, IDC_CAM_YOFFSET, m_yOffset);
    DDX_Text(dx, IDC_CAM_XLENGTH, m_xLength);
    DDX_Text(dx, IDC_CAM_YLENGTH, m_yLength);
    DDX_CBIndex(dx, IDC_CAM_HTAP_NUM, m_hTapNumRow);
    DDX_CBIndex(dx, IDC_CAM_HTAP_DIR, m_hTapDirRow);
    DDX_CBIndex(dx, IDC_CAM_HTAP_TYPE, m_hTapTypeRow);
    DDX_CBIndex(dx, IDC_CAM_HTAP_ORDER, m_hTapOrderRow);
    DDX_CBIndex(dx, IDC_CAM_VTAP_NUM, m_vTapNumRow);
    DDX_CBIndex(dx, IDC_CAM_VTAP_DIR, m_vTapDirRow);
    DDX_CBIndex(dx, IDC_CAM_VTAP_TYPE, m_vTapTypeRow);
    DDX_CBIndex(dx, IDC_CAM_VTAP_ORDER, m_vTapOrderRow);
    DDX_Check(dx, IDC_CAM_DATA_VALID, m_dataValid);
    DDX_Check(dx, IDC_CAM_INTERLACED, m_interlaced);
}

BOOL CQvlPageCamera::OnInitDialog()
{
    FillCombo(IDC_CAM_TYPE, kCameraTypes);
    FillCombo(IDC_CAM_CLOCK, kClocks);
    FillCombo(IDC_CAM_DEPTH, kDepths);
    FillCombo(IDC_CAM_COLOURS, kColours);
    FillCombo(IDC_CAM_HTAP_NUM, kHTapNumbers);
    FillCombo(IDC_CAM_HTAP_DIR, kHTapDirections);
    FillCombo(IDC_CAM_HTAP_TYPE, kHTapTypes);
    FillCombo(IDC_CAM_HTAP_ORDER, kHTapOrders);
    FillCombo(IDC_CAM_VTAP_NUM, kVTapNumbers);
    FillCombo(IDC_CAM_VTAP_DIR, kVTapDirections);
    FillCombo(IDC_CAM_VTAP_TYPE, kVTapTypes);
    FillCombo(IDC_CAM_VTAP_ORDER, kVTapOrders);
    return CQvlPage::OnInitDialog();
}

// The order apply writes and refresh reads, whether or not a control is
// enabled; no option bits.
std::array<tQvwParamRow, 18> CQvlPageCamera::ParamRows()
{
    return {{
        {QvwBind::Combo, IDC_CAM_TYPE, QVL_CAM_TYPE, &m_cameraTypeRow},
        {QvwBind::Combo, IDC_CAM_CLOCK, QVL_CAM_CLOCK_POLARITY, &m_clockRow},
        {QvwBind::Combo, IDC_CAM_DEPTH, QVL_CAM_SRC_DEPTH, &m_depthRow},
        {QvwBind::Combo, IDC_CAM_COLOURS, QVL_CAM_SRC_COL, &m_colourRow},
        {QvwBind::Int, IDC_CAM_XOFFSET, QVL_CAM_ACTIVE_XOFFSET, &m_xOffset},
        {QvwBind::Int, IDC_CAM_YOFFSET, QVL_CAM_ACTIVE_YOFFSET, &m_yOffset},
        {QvwBind::Int, IDC_CAM_XLENGTH, QVL_CAM_ACTIVE_XLENGTH, &m_xLength},
        {QvwBind::Int, IDC_CAM_YLENGTH, QVL_CAM_ACTIVE_YLENGTH, &m_yLength},
        {QvwBind::Combo, IDC_CAM_HTAP_NUM, QVL_CAM_HTAP_NUM, &m_hTapNumRow},
        {QvwBind::Combo, IDC_CAM_HTAP_DIR, QVL_CAM_HTAP_DIR, &m_hTapDirRow},
        {QvwBind::Combo, IDC_CAM_HTAP_TYPE, QVL_CAM_HTAP_TYPE, &m_hTapTypeRow},
        {QvwBind::Combo, IDC_CAM_HTAP_ORDER, QVL_CAM_HTAP_ORDER, &m_hTapOrderRow},
        {QvwBind::Combo, IDC_CAM_VTAP_NUM, QVL_CAM_VTAP_NUM, &m_vTapNumRow},
        {QvwBind::Combo, IDC_CAM_VTAP_DIR, QVL_CAM_VTAP_DIR, &m_vTapDirRow},
        {QvwBind::Combo, IDC_CAM_VTAP_TYPE, QVL_CAM_VTAP_TYPE, &m_vTapTypeRow},
        {QvwBind::Combo, IDC_CAM_VTAP_ORDER, QVL_CAM_VTAP_ORDER, &m_vTapOrderRow},
        {QvwBind::Check, IDC_CAM_DATA_VALID, QVL_CAM_DATA_VALID, &m_dataValid, QVL_ENABLE, QVL_DISABLE},
        {QvwBind::Check, IDC_CAM_INTERLACED, QVL_CAM_FORMAT, &m_interlaced, kInterlaced, kProgressive},
    }};
}

LRESULT CQvlPageCamera::OnApplyPage(WPARAM, LPARAM)
{
    auto const rows = ParamRows();
    return QvwApplyRows(*this, rows.data(), rows.size());
}

LRESULT CQvlPageCamera::OnRefreshPage(WPARAM, LPARAM)
{
    auto const rows = ParamRows();
    return QvwRefreshRows(*this, rows.data(), rows.size());
}

LRESULT CQvlPageCamera::UpdateControls(WPARAM, LPARAM)
{
    if (m_hWnd == nullptr) return -1;
    bool const active = QvwAcquisitionActive(*this);
    bool const parallel = m_owner->GetCxpTabHidden() == 1; // every board but the CoaXPress board
    for (int id : kCameraControls) EnableControl(id, active);
    for (int id : kParallelControls) EnableControl(id, active && parallel);
    return 0;
}

// The page's template.
namespace {

constexpr DLGITEM_QVL kCameraItems[] = {
    {DlgKind::GroupBox, -1, 7, 4, 94, 26, "Camera Type", WS_GROUP, nullptr},
    {DlgKind::ComboBox, IDC_CAM_TYPE, 12, 14, 84, 12, nullptr, kQvwList | WS_GROUP, nullptr},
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
    {DlgKind::ComboBox, IDC_CAM_VTAP_NUM, 137, 120, 58, 12, nullptr, kQvwList | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 108, 138, 29, 10, "Direction", 0, nullptr},
    {DlgKind::ComboBox, IDC_CAM_VTAP_DIR, 137, 136, 58, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 108, 154, 29, 10, "Type", 0, nullptr},
    {DlgKind::ComboBox, IDC_CAM_VTAP_TYPE, 137, 152, 58, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 108, 170, 29, 10, "Order", 0, nullptr},
    {DlgKind::ComboBox, IDC_CAM_VTAP_ORDER, 137, 168, 58, 12, nullptr, kQvwList, nullptr},
    {DlgKind::CheckBox, IDC_CAM_DATA_VALID, 7, 194, 94, 12, "Data Valid Enable", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::CheckBox, IDC_CAM_INTERLACED, 104, 194, 94, 12, "Interlaced", kQvwTab, nullptr},
};

} // namespace

extern const DLGTEMPLATE_QVL kQvwDialogCamera =
    MakeDialogTemplate(IDD_QVW_CAMERA, "Camera", 205, 220, kQvwPageStyle, kCameraItems);
