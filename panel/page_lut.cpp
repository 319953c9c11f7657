// The look-up-table page. Scroll moves and resets reach the board at once,
// live acquisition stopped and started again around the writes; floor and
// ceiling, shift and bypass wait for the panel's apply.
#include "page_lut.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageLut, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageLut, CQvlPage)
ON_WM_HSCROLL()
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
END_MESSAGE_MAP()

namespace {

// What a reset sets brightness, contrast and gamma to; it lies inside both scroll ranges (0 to 200
// and 1 to 400).
constexpr int kNeutral = 100;
// Positions moved by a page-left or page-right scroll.
constexpr int kPageStep = 8;

// "+15" down to "-15", three characters wide.
const tQvwComboRow kShiftRows[] = {
    {15, "+15"},       {14, "+14"},       {13, "+13"},       {12, "+12"},       {11, "+11"},       {10, "+10"},
    {9, " +9"},        {8, " +8"},        {7, " +7"},        {6, " +6"},        {5, " +5"},        {4, " +4"},
    {3, " +3"},        {2, " +2"},        {1, " +1"},        {0, "  0"},        {(u32)-1, " -1"},  {(u32)-2, " -2"},
    {(u32)-3, " -3"},  {(u32)-4, " -4"},  {(u32)-5, " -5"},  {(u32)-6, " -6"},  {(u32)-7, " -7"},  {(u32)-8, " -8"},
    {(u32)-9, " -9"},  {(u32)-10, "-10"}, {(u32)-11, "-11"}, {(u32)-12, "-12"}, {(u32)-13, "-13"}, {(u32)-14, "-14"},
    {(u32)-15, "-15"}, {0xFFFFFFFF, ""},
};

// The largest level of a camera depth, unsigned so that 32 bits fit.
u32 Ceiling(int depth)
{
    // Depth 0 or less gives 0. Depth 32 or more gives all ones, avoiding a 32-bit shift;
    // otherwise, for example, depth 10 gives 1023.
    if (depth <= 0) return 0;
    return depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1u;
}

} // namespace

// Apply, refresh and the enable state all need an initialised board with acquisition set up.
bool CQvlPageLut::Active() { return m_owner && m_owner->GetInit() && m_owner->GetAcq(); }

// Colour when the capture format has colour bands or is a Bayer format.
bool CQvlPageLut::Colour() { return m_owner && (m_owner->GetColourBands() >= 13 || m_owner->GetBayer()); }

// Link and lock, then the shift and the bypass in the order apply writes and
// refresh reads them, then each component's floor and ceiling, which a typed
// change may carry to the other components; the buttons. The curves are
// written and read whole by the page.
std::array<tQvwControl, 14> CQvlPageLut::MakeControls()
{
    // Link and lock only have handlers. Shift and bypass carry their parameters, so QvwWriteRows
    // and QvwReadRows exchange them with the board.
    std::array<tQvwControl, 14> controls{{
        QvwOn<&CQvlPageLut::OnLink>(QvwCheck(IDC_LUT_LINK, m_link)),
        QvwOn<&CQvlPageLut::OnLock>(QvwCheck(IDC_LUT_LOCK, m_lock)),
        QvwCombo(IDC_LUT_SHIFT, m_shiftRow, kShiftRows, QVL_LUT_SHIFT),
        QvwCheck(IDC_LUT_BYPASS, m_bypass, QVL_LUT_BYPASS),
    }};
    for (int c = 0; c < 3; ++c) {
        const tQvwLutControls& k = kQvwLutComponents[c];
        // Component c's floor goes to slot 4 + 2c, its ceiling to 5 + 2c and its reset to 10 + c.
        // For c = 2 that is 8, 9 and 12, so slot 13 is left for the white balance button.
        controls[4 + 2 * c] = QvwOn<&CQvlPageLut::OnLimitChange>(QvwEdit(k.floor, m_floor[c]));
        controls[5 + 2 * c] = QvwOn<&CQvlPageLut::OnLimitChange>(QvwEdit(k.ceiling, m_ceiling[c]));
        controls[10 + c] = QvwOn<&CQvlPageLut::OnReset>(QvwButton(k.reset));
    }
    controls[13] = QvwOn<&CQvlPageLut::OnWhiteBalance>(QvwButton(IDC_LUT_WHITE_BALANCE));
    return controls;
}

BOOL CQvlPageLut::OnInitDialog()
{
    // Brightness and contrast bars get 0 to 200 and gamma bars 1 to 400, the same ranges Curve
    // reports for clamping. A bar missing from the dialog is skipped.
    for (const tQvwLutControls& k : kQvwLutComponents) {
        for (int bar : {k.brightnessBar, k.contrastBar, k.gammaBar}) {
            HWND const control = ::GetDlgItem(m_hWnd, bar);
            if (control)
                ::SetScrollRange(control, SB_CTL, bar == k.gammaBar ? 1 : 0, bar == k.gammaBar ? 400 : 200, FALSE);
        }
    }
    return CQvlPage::OnInitDialog();
}

bool CQvlPageLut::WriteCurves(bool restart)
{
    hQvl const camera = m_owner->GetCameraHandle();
    // Acquisition is aborted before the tables are written, whether or not it was live.
    QVL_Acquire(camera, QVL_ABORT, nullptr);
    bool written = true;
    // Each component's record is read, overwritten with the page's values and written back. The
    // first failure stops the loop, leaving later components unwritten.
    for (u32 c = 0; c < 3 && written; ++c) {
        // The second field selects the component (0, 1 or 2) whose record is read.
        tQvwLutInfo info{0, c, 0, 0, 0, 0, 0, 0, nullptr};
        // A record that could not be read is not written: it holds no
        // table pointer of the board's.
        if (QVL_ParameterGet(camera, QVL_LUT_INFO, &info) != QVL_OK) {
            written = false;
            break;
        }
        info.brightness = (u32)m_brightness[c];
        info.contrast = (u32)m_contrast[c];
        info.gamma = (u32)m_gamma[c];
        info.floor = (u32)m_floor[c];
        info.ceiling = m_ceiling[c];
        written = QVL_ParameterSet(camera, QVL_LUT_INFO, &info) == QVL_OK;
    }
    // Without an initialised board there is nothing to restart.
    if (!m_owner->GetInit()) return written;
    // Only scroll moves and resets ask for a restart, and only when live. Apply passes false.
    if (m_owner->GetLive() && restart) m_owner->RestartAcquisition();
    return written;
}

LRESULT CQvlPageLut::OnApplyPage(WPARAM, LPARAM)
{
    if (!Active()) {
        UpdateControls(0, 0);
        return -1;
    }
    // Shift and bypass are written first, and a failure there leaves the curves unwritten.
    if (!QvwWriteRows(*this, m_owner->GetCameraHandle(), m_controls)) return -1;
    if (!WriteCurves(false)) return -1;
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

// A record, the shift or the bypass that cannot be read leaves the page as
// it was.
LRESULT CQvlPageLut::OnRefreshPage(WPARAM, LPARAM)
{
    if (!Active()) {
        UpdateControls(0, 0);
        return -1;
    }
    hQvl const camera = m_owner->GetCameraHandle();
    // Zeroed; the component is set in each record before its read.
    tQvwLutInfo info[3] = {};
    for (u32 c = 0; c < 3; ++c) {
        info[c].colour = c;
        if (QVL_ParameterGet(camera, QVL_LUT_INFO, &info[c]) != QVL_OK) return -1;
    }
    // Shift and bypass are read only after all three records, and the members change only once
    // both reads have succeeded.
    if (!QvwReadRows(*this, camera, m_controls)) return -1;
    for (int c = 0; c < 3; ++c) {
        m_brightness[c] = (int)info[c].brightness;
        m_contrast[c] = (int)info[c].contrast;
        m_gamma[c] = (int)info[c].gamma;
        m_floor[c] = (int)info[c].floor;
        m_ceiling[c] = info[c].ceiling;
    }
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

void CQvlPageLut::OnLink()
{
    // Flips between 0 and 1, then re-enables the controls.
    m_link = 1 - m_link;
    UpdateControls(0, 0);
}

void CQvlPageLut::OnLock()
{
    m_lock = 1 - m_lock;
    UpdateControls(0, 0);
}

// With link on, a typed floor or ceiling becomes every component's.
void CQvlPageLut::OnLimitChange(UINT id)
{
    // m_propagating blocks the re-entry that ShowFields below would otherwise cause through the
    // other limit edits.
    if (m_propagating || ShowingFields()) return; // a refresh showing the board's values is no edit
    if (m_link) {
        m_propagating = true;
        // Takes the typed value into the members first. For example, with link on, a green floor
        // typed as 10 makes all three floors 10.
        ReadFields();
        for (int c = 0; c < 3; ++c) {
            if (kQvwLutComponents[c].floor == (int)id) m_floor[0] = m_floor[1] = m_floor[2] = m_floor[c];
            if (kQvwLutComponents[c].ceiling == (int)id) m_ceiling[0] = m_ceiling[1] = m_ceiling[2] = m_ceiling[c];
        }
        ShowFields();
        m_propagating = false;
    }
    // The change is reported whether or not link is on.
    OnControlChange();
}

// The member of a bar, with its component and range; null for another bar.
int* CQvlPageLut::Curve(int bar, int* component, int* minimum, int* maximum)
{
    // component, minimum and maximum are set on every pass, so on a match they describe that
    // component's bar. Without a match, null is returned and the outputs are left for component 2.
    for (int c = 0; c < 3; ++c) {
        const tQvwLutControls& k = kQvwLutComponents[c];
        *component = c;
        *minimum = bar == k.gammaBar ? 1 : 0;
        *maximum = bar == k.gammaBar ? 400 : 200;
        // The whole three-element array is returned; the caller indexes it by component.
        if (bar == k.brightnessBar) return m_brightness;
        if (bar == k.contrastBar) return m_contrast;
        if (bar == k.gammaBar) return m_gamma;
    }
    return nullptr;
}

void CQvlPageLut::OnHScroll(UINT code, UINT position, CScrollBar* bar)
{
    if (bar == nullptr) return;
    int component = 0, minimum = 0, maximum = 0;
    int* curve = Curve(bar->GetDlgCtrlID(), &component, &minimum, &maximum);
    if (curve == nullptr) return;
    // Line and page moves start from the bar's current position.
    int p = bar->GetScrollPos();
    switch (code) {
    case SB_LINELEFT:
        --p;
        break;
    case SB_LINERIGHT:
        ++p;
        break;
    case SB_PAGELEFT:
        p -= kPageStep;
        break;
    case SB_PAGERIGHT:
        p += kPageStep;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        p = (int)position;
        break;
    case SB_TOP:
        p = minimum;
        break;
    case SB_BOTTOM:
        p = maximum;
        break;
    default:
        break;
    }
    // Clamped to the bar's range. For example, a page right at 196 on a brightness bar gives 204,
    // clamped to 200.
    p = p < minimum ? minimum : p > maximum ? maximum : p;
    bar->SetScrollPos(p, TRUE);
    for (int c = 0; c < 3; ++c) {
        // With link on, every component takes the new position; otherwise only the bar's own
        // component does.
        if (c != component && !m_link) continue;
        curve[c] = p;
    }
    // Written at once, restarting live acquisition; a failed write is not reported here.
    WriteCurves(true);
    UpdateControls(0, 0);
}

void CQvlPageLut::OnReset(UINT id)
{
    // The ceiling is the largest level of the camera depth, for example 255 at depth 8.
    int const depth = m_owner->GetDepth();
    for (int c = 0; c < 3; ++c) {
        // A reset applies to its own component, or to all three when link is on.
        if (kQvwLutComponents[c].reset != (int)id && !m_link) continue;
        // Lock keeps brightness and contrast; gamma, floor and ceiling are reset regardless.
        if (!m_lock) m_brightness[c] = m_contrast[c] = kNeutral;
        m_gamma[c] = kNeutral;
        m_floor[c] = 0;
        m_ceiling[c] = Ceiling(depth);
    }
    // The reset values are shown in the floor and ceiling edits before they are written.
    ShowFields();
    WriteCurves(true);
    UpdateControls(0, 0);
}

void CQvlPageLut::OnWhiteBalance()
{
    hQvl const camera = m_owner->GetCameraHandle();
    // Acquisition is aborted before the white balance runs and restarted only if it was live.
    QVL_Acquire(camera, QVL_ABORT, nullptr);
    QVL_Acquire(camera, QVL_AUTO_WHITE_BALANCE, nullptr);
    if (m_owner->GetInit() && m_owner->GetLive()) m_owner->RestartAcquisition();
    // Reads back the records that the white balance changed.
    OnRefreshPage(0, 0);
}

void CQvlPageLut::ShowComponent(int c, bool shown, bool open)
{
    const tQvwLutControls& k = kQvwLutComponents[c];
    // Brightness and contrast bars are enabled only when the LUT is open and lock is off; the
    // gamma bar ignores lock.
    BOOL const curves = open && !m_lock;
    SetScrollControl(k.brightnessBar, m_brightness[c], curves, shown);
    SetScrollControl(k.contrastBar, m_contrast[c], curves, shown);
    SetScrollControl(k.gammaBar, m_gamma[c], open, shown);
    SetControlInt(k.brightnessValue, m_brightness[c], shown);
    SetControlInt(k.contrastValue, m_contrast[c], shown);
    SetControlInt(k.gammaValue, m_gamma[c], shown);
    for (int id : {k.floor, k.ceiling, k.reset}) {
        EnableControl(id, open);
        ShowControl(id, shown);
    }
    ShowControl(k.group, shown);
    for (int label : k.labels)
        if (label != -1) ShowControl(label, shown);
}

LRESULT CQvlPageLut::UpdateControls(WPARAM, LPARAM)
{
    if (m_hWnd == nullptr) return -1;
    bool const active = Active();
    // Open means active and not bypassed, and it gates every curve and limit control.
    bool const open = active && !m_bypass;
    bool const colour = Colour();
    // Relabels the first group, whose template title is "Mono".
    SetDlgItemText(IDC_LUT_GROUP_RED, colour ? "Red" : "Mono");
    // Component 0 is always shown; the other two only for a colour format.
    for (int c = 0; c < 3; ++c) ShowComponent(c, c == 0 || colour, open);
    ShowControl(IDC_LUT_LINK, colour);
    ShowControl(IDC_LUT_LOCK, colour);
    for (int id : {IDC_LUT_LINK, IDC_LUT_LOCK, IDC_LUT_SHIFT}) EnableControl(id, open);
    // White balance is offered only for a Bayer format.
    EnableControl(IDC_LUT_WHITE_BALANCE, open && m_owner->GetBayer());
    // Bypass follows only activity, so it can still be turned off while the LUT is bypassed.
    EnableControl(IDC_LUT_BYPASS, active);
    return 0;
}

// The page's template.
namespace {

// A curve row: its label, a value text 48 to the right, and a 56-wide bar 10 below.
#define QVW_CURVE(gx, y, label, labelId, bar, value)                                                                   \
    {DlgKind::Static, labelId, (short)((gx) + 3), y, 45, 8, label, 0, nullptr},                                        \
        {DlgKind::Static, value, (short)((gx) + 48), y, 14, 8, "100", 0, nullptr},                                     \
    {                                                                                                                  \
        DlgKind::ScrollBar, bar, (short)((gx) + 4), (short)((y) + 10), 56, 9, nullptr, kQvwTab | SBS_HORZ, nullptr     \
    }
// A 64-wide group per component. The groups start at 7, 73 and 139, each 66 apart.
#define QVW_COMPONENT(gx, title, k)                                                                                    \
    {DlgKind::GroupBox, k.group, gx, 4, 64, 134, title, WS_GROUP, nullptr},                                            \
        QVW_CURVE(gx, 16, "Brightness:", k.labels[0], k.brightnessBar, k.brightnessValue),                             \
        QVW_CURVE(gx, 38, "Contrast:", k.labels[1], k.contrastBar, k.contrastValue),                                   \
        QVW_CURVE(gx, 60, "Gamma:", k.labels[2], k.gammaBar, k.gammaValue),                                            \
        {DlgKind::Static, k.labels[3], (short)((gx) + 3), 86, 29, 8, "Floor", 0, nullptr},                             \
        {DlgKind::Edit, k.floor, (short)((gx) + 33), 84, 28, 12, "0", kQvwField, nullptr},                             \
        {DlgKind::Static, k.labels[4], (short)((gx) + 3), 102, 29, 8, "Ceiling", 0, nullptr},                          \
        {DlgKind::Edit, k.ceiling, (short)((gx) + 33), 100, 28, 12, "0", kQvwField, nullptr},                          \
    {                                                                                                                  \
        DlgKind::PushButton, k.reset, (short)((gx) + 10), 118, 44, 14, "Reset", kQvwTab, nullptr                       \
    }

// Group titles are set here; UpdateControls retitles only the first.
constexpr DLGITEM_QVL kLutItems[] = {
    QVW_COMPONENT(7, "Mono", kQvwLutComponents[0]),
    QVW_COMPONENT(73, "Green", kQvwLutComponents[1]),
    QVW_COMPONENT(139, "Blue", kQvwLutComponents[2]),
    {DlgKind::CheckBox, IDC_LUT_LINK, 7, 144, 104, 10, "Link colour components", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_LUT_WHITE_BALANCE, 113, 142, 88, 14, "Auto White Balance", kQvwTab, nullptr},
    {DlgKind::CheckBox, IDC_LUT_LOCK, 7, 160, 132, 10, "Lock brightness and contrast", kQvwTab, nullptr},
    {DlgKind::Static, -1, 7, 178, 40, 8, "LUT Shift", 0, nullptr},
    {DlgKind::ComboBox, IDC_LUT_SHIFT, 50, 176, 40, 12, nullptr, kQvwList, nullptr},
    {DlgKind::CheckBox, IDC_LUT_BYPASS, 110, 177, 80, 10, "Bypass LUT", kQvwTab, nullptr},
};

#undef QVW_COMPONENT
#undef QVW_CURVE

} // namespace

// Binds the LUT items to the page's dialog ID and caption.
extern const DLGTEMPLATE_QVL kQvwDialogLut = QvwPageTemplate(IDD_QVW_LUT, "LUT", kLutItems);
