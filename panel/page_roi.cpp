// The region-of-interest page.
#include "page_roi.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageRoi, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageRoi, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
ON_CBN_SELCHANGE(IDC_ROI_XSUB, OnControlChange)
ON_CBN_SELCHANGE(IDC_ROI_YSUB, OnControlChange)
ON_CBN_SELCHANGE(IDC_ROI_ACQ_TYPE, OnControlChange)
ON_EN_KILLFOCUS(IDC_ROI_SRC_XOFFSET, OnControlChange)
ON_EN_KILLFOCUS(IDC_ROI_SRC_YOFFSET, OnControlChange)
ON_EN_KILLFOCUS(IDC_ROI_SRC_XLENGTH, OnControlChange)
ON_EN_KILLFOCUS(IDC_ROI_SRC_YLENGTH, OnControlChange)
ON_EN_KILLFOCUS(IDC_ROI_XBINNING, OnControlChange)
ON_EN_KILLFOCUS(IDC_ROI_YBINNING, OnControlChange)
ON_EN_KILLFOCUS(IDC_ROI_DST_XOFFSET, OnControlChange)
ON_EN_KILLFOCUS(IDC_ROI_DST_YOFFSET, OnControlChange)
ON_EN_KILLFOCUS(IDC_ROI_DST_XLENGTH, OnControlChange)
ON_EN_KILLFOCUS(IDC_ROI_DST_YLENGTH, OnControlChange)
ON_EN_CHANGE(IDC_ROI_SRC_XOFFSET, OnEditChange)
ON_EN_CHANGE(IDC_ROI_SRC_YOFFSET, OnEditChange)
ON_EN_CHANGE(IDC_ROI_SRC_XLENGTH, OnEditChange)
ON_EN_CHANGE(IDC_ROI_SRC_YLENGTH, OnEditChange)
ON_EN_CHANGE(IDC_ROI_XBINNING, OnEditChange)
ON_EN_CHANGE(IDC_ROI_YBINNING, OnEditChange)
ON_EN_CHANGE(IDC_ROI_DST_XOFFSET, OnEditChange)
ON_EN_CHANGE(IDC_ROI_DST_YOFFSET, OnEditChange)
ON_EN_CHANGE(IDC_ROI_DST_XLENGTH, OnEditChange)
ON_EN_CHANGE(IDC_ROI_DST_YLENGTH, OnEditChange)
END_MESSAGE_MAP()

namespace {

// Both axes take the same value words.
const tQvwComboRow kSubsampling[] = {
    {0xC0020701, "x 1"}, {0xC0020702, "x 2"}, {0xC0020703, "x 4"}, {0xC0020704, "x 8"}, {0xFFFFFFFF, ""}};

const tQvwComboRow kAcquisitionTypes[] = {
    {0xC0020601, "Interleave 1 and 2"},
    {0xC0020602, "Interleave 2 and 1"},
    {0xC0020608, "Line double 1 then 2"},
    {0xC0020609, "Line double 2 then 1"},
    {0xC002060A, "Line double next"},
    {0xC002060B, "Line double 1 only"},
    {0xC002060C, "Line double 2 only"},
    {0xC0020603, "Field 1 then 2"},
    {0xC0020604, "Field 2 then 1"},
    {0xC0020607, "Field next"},
    {0xC0020605, "Field 1 only"},
    {0xC0020606, "Field 2 only"},
    {0xFFFFFFFF, ""},
};

constexpr int kRegionControls[] = {IDC_ROI_SRC_XOFFSET, IDC_ROI_SRC_YOFFSET, IDC_ROI_SRC_XLENGTH, IDC_ROI_SRC_YLENGTH,
                                   IDC_ROI_DST_XOFFSET, IDC_ROI_DST_YOFFSET, IDC_ROI_DST_XLENGTH, IDC_ROI_DST_YLENGTH};
// Sub-sampling and binning serve parallel camera interfaces.
constexpr int kParallelControls[] = {IDC_ROI_XSUB, IDC_ROI_YSUB, IDC_ROI_XBINNING, IDC_ROI_YBINNING};

} // namespace

void CQvlPageRoi::DoDataExchange(CDataExchange* dx)
{
    CQvlPage::DoDataExchange(dx);
    DDX_Text(dx, IDC_ROI_SRC_XOFFSET, m_srcXOffset);
    DDX_Text(dx, IDC_ROI_SRC_YOFFSET, m_srcYOffset);
    DDX_Text(dx, IDC_ROI_SRC_XLENGTH, m_srcXLength);
    DDX_Text(dx, IDC_ROI_SRC_YLENGTH, m_srcYLength);
    DDX_CBIndex(dx, IDC_ROI_XSUB, m_xSubRow);
    DDX_CBIndex(dx, IDC_ROI_YSUB, m_ySubRow);
    DDX_Text(dx, IDC_ROI_XBINNING, m_xBinning);
    DDX_Text(dx, IDC_ROI_YBINNING, m_yBinning);
    DDX_Text(dx, IDC_ROI_DST_XOFFSET, m_dstXOffset);
    DDX_Text(dx, IDC_ROI_DST_YOFFSET, m_dstYOffset);
    DDX_Text(dx, IDC_ROI_DST_XLENGTH, m_dstXLength);
    DDX_Text(dx, IDC_ROI_DST_YLENGTH, m_dstYLength);
    DDX_CBIndex(dx, IDC_ROI_ACQ_TYPE, m_acqTypeRow);
    TrackTypedLineLength(dx->m_bSaveAndValidate != FALSE);
}

// A value read from the edit that differs from what the page last put there
// is the user's.
void CQvlPageRoi::TrackTypedLineLength(bool saving)
{
    if (saving) {
        if (m_dstXLength != m_dstXLengthShown) m_dstLineLength = m_dstXLength;
        return;
    }
    m_dstXLengthShown = m_dstXLength;
    if (m_dstLineLength != 0) m_dstLineLength = m_dstXLength;
}

BOOL CQvlPageRoi::OnInitDialog()
{
    FillCombo(IDC_ROI_XSUB, kSubsampling);
    FillCombo(IDC_ROI_YSUB, kSubsampling);
    FillCombo(IDC_ROI_ACQ_TYPE, kAcquisitionTypes);
    return CQvlPage::OnInitDialog();
}

// The order apply writes and refresh reads, whether or not a control is
// enabled (the acquisition type also for a camera that is not interlaced).
std::array<tQvwParamRow, 13> CQvlPageRoi::ParamRows()
{
    return {{
        {QvwBind::Int, IDC_ROI_SRC_XOFFSET, QVL_ROI_SRC_XOFFSET, &m_srcXOffset},
        {QvwBind::Int, IDC_ROI_SRC_YOFFSET, QVL_ROI_SRC_YOFFSET, &m_srcYOffset},
        {QvwBind::Int, IDC_ROI_SRC_XLENGTH, QVL_ROI_XLENGTH, &m_srcXLength},
        {QvwBind::Int, IDC_ROI_SRC_YLENGTH, QVL_ROI_YLENGTH, &m_srcYLength},
        {QvwBind::Combo, IDC_ROI_XSUB, QVL_ACQ_XSUB, &m_xSubRow},
        {QvwBind::Combo, IDC_ROI_YSUB, QVL_ACQ_YSUB, &m_ySubRow},
        {QvwBind::Int, IDC_ROI_XBINNING, QVL_CAM_XBINNING, &m_xBinning},
        {QvwBind::Int, IDC_ROI_YBINNING, QVL_CAM_YBINNING, &m_yBinning},
        {QvwBind::Int, IDC_ROI_DST_XOFFSET, QVL_ROI_DST_XOFFSET, &m_dstXOffset},
        {QvwBind::Int, IDC_ROI_DST_YOFFSET, QVL_ROI_DST_YOFFSET, &m_dstYOffset},
        {QvwBind::Int, IDC_ROI_DST_XLENGTH, QVL_BUF_DST_XLENGTH, &m_dstXLength},
        {QvwBind::Int, IDC_ROI_DST_YLENGTH, QVL_BUF_DST_YLENGTH, &m_dstYLength},
        {QvwBind::Combo, IDC_ROI_ACQ_TYPE, QVL_ACQ_TYPE, &m_acqTypeRow},
    }};
}

LRESULT CQvlPageRoi::OnApplyPage(WPARAM, LPARAM)
{
    auto const rows = ParamRows();
    return QvwApplyRows(*this, rows.data(), rows.size());
}

LRESULT CQvlPageRoi::OnRefreshPage(WPARAM, LPARAM)
{
    auto const rows = ParamRows();
    return QvwRefreshRows(*this, rows.data(), rows.size());
}

LRESULT CQvlPageRoi::UpdateControls(WPARAM, LPARAM)
{
    if (m_hWnd == nullptr) return -1;
    bool const active = QvwAcquisitionActive(*this);
    bool const parallel = m_owner->GetCxpTabHidden() == 1; // every board but the CoaXPress board
    for (int id : kRegionControls) EnableControl(id, active);
    for (int id : kParallelControls) EnableControl(id, active && parallel);
    EnableControl(IDC_ROI_ACQ_TYPE, active && m_owner->GetInterlaced() != 0);
    return 0;
}

// The page's template.
namespace {

constexpr DLGITEM_QVL kRoiItems[] = {
    {DlgKind::GroupBox, -1, 7, 4, 94, 76, "Source ROI", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 12, 18, 40, 10, "X Offset", 0, nullptr},
    {DlgKind::Edit, IDC_ROI_SRC_XOFFSET, 54, 16, 42, 12, "0", kQvwField | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 12, 34, 40, 10, "Y Offset", 0, nullptr},
    {DlgKind::Edit, IDC_ROI_SRC_YOFFSET, 54, 32, 42, 12, "0", kQvwField, nullptr},
    {DlgKind::Static, -1, 12, 50, 40, 10, "X Length", 0, nullptr},
    {DlgKind::Edit, IDC_ROI_SRC_XLENGTH, 54, 48, 42, 12, "640", kQvwField, nullptr},
    {DlgKind::Static, -1, 12, 66, 40, 10, "Y Length", 0, nullptr},
    {DlgKind::Edit, IDC_ROI_SRC_YLENGTH, 54, 64, 42, 12, "480", kQvwField, nullptr},
    {DlgKind::GroupBox, -1, 104, 4, 94, 76, "Destination Buffer", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 109, 18, 40, 10, "X Offset", 0, nullptr},
    {DlgKind::Edit, IDC_ROI_DST_XOFFSET, 151, 16, 42, 12, "0", kQvwField | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 109, 34, 40, 10, "Y Offset", 0, nullptr},
    {DlgKind::Edit, IDC_ROI_DST_YOFFSET, 151, 32, 42, 12, "0", kQvwField, nullptr},
    {DlgKind::Static, -1, 109, 50, 40, 10, "X Length", 0, nullptr},
    {DlgKind::Edit, IDC_ROI_DST_XLENGTH, 151, 48, 42, 12, "640", kQvwField, nullptr},
    {DlgKind::Static, -1, 109, 66, 40, 10, "Y Length", 0, nullptr},
    {DlgKind::Edit, IDC_ROI_DST_YLENGTH, 151, 64, 42, 12, "480", kQvwField, nullptr},
    {DlgKind::GroupBox, -1, 7, 84, 94, 44, "Subsampling Ratio", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 12, 98, 30, 10, "Pixel", 0, nullptr},
    {DlgKind::ComboBox, IDC_ROI_XSUB, 44, 96, 52, 12, nullptr, kQvwList | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 12, 114, 30, 10, "Line", 0, nullptr},
    {DlgKind::ComboBox, IDC_ROI_YSUB, 44, 112, 52, 12, nullptr, kQvwList, nullptr},
    {DlgKind::GroupBox, -1, 104, 84, 94, 44, "Camera Binning", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 109, 98, 40, 10, "Pixel", 0, nullptr},
    {DlgKind::Edit, IDC_ROI_XBINNING, 151, 96, 42, 12, "1", kQvwField | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 109, 114, 40, 10, "Line", 0, nullptr},
    {DlgKind::Edit, IDC_ROI_YBINNING, 151, 112, 42, 12, "1", kQvwField, nullptr},
    {DlgKind::Static, -1, 7, 136, 120, 10, "Interlaced acquisition type", 0, nullptr},
    {DlgKind::ComboBox, IDC_ROI_ACQ_TYPE, 7, 148, 191, 12, nullptr, kQvwList | WS_GROUP, nullptr},
};

} // namespace

extern const DLGTEMPLATE_QVL kQvwDialogRoi = MakeDialogTemplate(IDD_QVW_ROI, "ROI", 204, 194, kQvwPageStyle, kRoiItems);
