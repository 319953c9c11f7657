// The region-of-interest page.
#include "page_roi.h"

#include "templates.h"

// Thirteen bindings tie page members to board parameters. Apply and refresh delegate to
// QvwApplyRows and QvwRefreshRows over m_controls, in the array's order. UpdateControls enables
// three groups of controls on different conditions: whether acquisition is active, the board type,
// and interlacing. The data exchange also notes when the user has typed a destination line length,
// using m_dstLineLength and m_dstXLengthShown.
IMPLEMENT_DYNCREATE(CQvlPageRoi, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageRoi, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
END_MESSAGE_MAP()

namespace {

// Both axes take the same value words.
const tQvwComboRow kSubsampling[] = {{QVL_ACQ_XSUB + 1, "x 1"},
                                     {QVL_ACQ_XSUB + 2, "x 2"},
                                     {QVL_ACQ_XSUB + 3, "x 4"},
                                     {QVL_ACQ_XSUB + 4, "x 8"},
                                     {0xFFFFFFFF, ""}};

// The list order is not numeric order: the line-double rows 8 to 0x0C come before the field rows 3
// to 7. So a combo row index cannot be computed by subtracting QVL_ACQ_TYPE.
const tQvwComboRow kAcquisitionTypes[] = {
    {QVL_ACQ_TYPE + 1, "Interleave 1 and 2"},
    {QVL_ACQ_TYPE + 2, "Interleave 2 and 1"},
    {QVL_ACQ_TYPE + 8, "Line double 1 then 2"},
    {QVL_ACQ_TYPE + 9, "Line double 2 then 1"},
    {QVL_ACQ_TYPE + 0x0A, "Line double next"},
    {QVL_ACQ_TYPE + 0x0B, "Line double 1 only"},
    {QVL_ACQ_TYPE + 0x0C, "Line double 2 only"},
    {QVL_ACQ_TYPE + 3, "Field 1 then 2"},
    {QVL_ACQ_TYPE + 4, "Field 2 then 1"},
    {QVL_ACQ_TYPE + 7, "Field next"},
    {QVL_ACQ_TYPE + 5, "Field 1 only"},
    {QVL_ACQ_TYPE + 6, "Field 2 only"},
    {0xFFFFFFFF, ""},
};

// Enabled whenever acquisition is active, on any board.
constexpr int kRegionControls[] = {IDC_ROI_SRC_XOFFSET, IDC_ROI_SRC_YOFFSET, IDC_ROI_SRC_XLENGTH, IDC_ROI_SRC_YLENGTH,
                                   IDC_ROI_DST_XOFFSET, IDC_ROI_DST_YOFFSET, IDC_ROI_DST_XLENGTH, IDC_ROI_DST_YLENGTH};
// Sub-sampling and binning serve parallel camera interfaces.
constexpr int kParallelControls[] = {IDC_ROI_XSUB, IDC_ROI_YSUB, IDC_ROI_XBINNING, IDC_ROI_YBINNING};

} // namespace

void CQvlPageRoi::DoDataExchange(CDataExchange* dx)
{
    // The base exchange runs first. When saving, m_dstXLength then holds the edit's text; when
    // loading, it holds the value just shown.
    CQvlPage::DoDataExchange(dx);
    TrackTypedLineLength(dx->m_bSaveAndValidate != FALSE);
}

// A value read from the edit that differs from what the page last put there
// is the user's.
void CQvlPageRoi::TrackTypedLineLength(bool saving)
{
    if (saving) {
        // Example: the page last showed 640 and the user types 1024, so 1024 differs from 640 and
        // m_dstLineLength becomes 1024. Saving an untouched 640 leaves it at 0.
        if (m_dstXLength != m_dstXLengthShown) m_dstLineLength = m_dstXLength;
        return;
    }
    // Recording what was shown is what the next save compares against. Without it, any refreshed
    // value would later look typed.
    m_dstXLengthShown = m_dstXLength;
    // Example: a refresh brings 2048 from the board, so a typed length of 1024 becomes 2048. A 0,
    // meaning none typed, stays 0.
    if (m_dstLineLength != 0) m_dstLineLength = m_dstXLength;
}

// The controls bound to fields, in the order apply writes and refresh reads
// the board, whether or not a control is enabled (the acquisition type also
// for a camera that is not interlaced).
std::array<tQvwControl, 13> CQvlPageRoi::MakeControls()
{
    // Destination X and Y lengths map to the QVL_BUF_ parameters. The source X and Y lengths use
    // QVL_ROI_XLENGTH and QVL_ROI_YLENGTH, which have no SRC prefix.
    return {{
        QvwEdit(IDC_ROI_SRC_XOFFSET, m_srcXOffset, QVL_ROI_SRC_XOFFSET),
        QvwEdit(IDC_ROI_SRC_YOFFSET, m_srcYOffset, QVL_ROI_SRC_YOFFSET),
        QvwEdit(IDC_ROI_SRC_XLENGTH, m_srcXLength, QVL_ROI_XLENGTH),
        QvwEdit(IDC_ROI_SRC_YLENGTH, m_srcYLength, QVL_ROI_YLENGTH),
        QvwCombo(IDC_ROI_XSUB, m_xSubRow, kSubsampling, QVL_ACQ_XSUB),
        QvwCombo(IDC_ROI_YSUB, m_ySubRow, kSubsampling, QVL_ACQ_YSUB),
        QvwEdit(IDC_ROI_XBINNING, m_xBinning, QVL_CAM_XBINNING),
        QvwEdit(IDC_ROI_YBINNING, m_yBinning, QVL_CAM_YBINNING),
        QvwEdit(IDC_ROI_DST_XOFFSET, m_dstXOffset, QVL_ROI_DST_XOFFSET),
        QvwEdit(IDC_ROI_DST_YOFFSET, m_dstYOffset, QVL_ROI_DST_YOFFSET),
        QvwEdit(IDC_ROI_DST_XLENGTH, m_dstXLength, QVL_BUF_DST_XLENGTH),
        QvwEdit(IDC_ROI_DST_YLENGTH, m_dstYLength, QVL_BUF_DST_YLENGTH),
        QvwCombo(IDC_ROI_ACQ_TYPE, m_acqTypeRow, kAcquisitionTypes, QVL_ACQ_TYPE),
    }};
}

// The return value is whatever QvwApplyRows returns.
LRESULT CQvlPageRoi::OnApplyPage(WPARAM, LPARAM) { return QvwApplyRows(*this, m_controls); }

LRESULT CQvlPageRoi::OnRefreshPage(WPARAM, LPARAM) { return QvwRefreshRows(*this, m_controls); }

LRESULT CQvlPageRoi::UpdateControls(WPARAM, LPARAM)
{
    // Returns -1 before the window exists, without touching any control.
    if (m_hWnd == nullptr) return -1;
    bool const active = QvwAcquisitionActive(*this);
    bool const parallel = m_owner->GetCxpTabHidden() == 1; // every board but the CoaXPress board
    for (int id : kRegionControls) EnableControl(id, active);
    // Sub-sampling and binning need both an active acquisition and a board that passes the
    // CoaXPress test above.
    for (int id : kParallelControls) EnableControl(id, active && parallel);
    // Enabled only for an interlaced camera, although apply still writes this row.
    EnableControl(IDC_ROI_ACQ_TYPE, active && m_owner->GetInterlaced() != 0);
    return 0;
}

// The page's template.
namespace {

// The edit defaults "640", "480" and "1" match the members' initial values. Since
// m_dstXLengthShown also starts at 640, an unedited first save is not taken as a typed length.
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

// Builds the 204 x 194 page template from the item table.
extern const DLGTEMPLATE_QVL kQvwDialogRoi = MakeDialogTemplate(IDD_QVW_ROI, "ROI", 204, 194, kQvwPageStyle, kRoiItems);
