// The I/O ports page. Each output line is written as its line bit OR-ed with
// the mode code of its combo row; directions as on/off rows. Bit edits take
// only 0 or 1; line 1 of an opto port is written when the board marks it as
// an output, as line 2 always is.
#include "page_ioports.h"

#include "templates.h"

IMPLEMENT_DYNCREATE(CQvlPageIoPorts, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageIoPorts, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
END_MESSAGE_MAP()

namespace {

// First bit edit of each port, index 0 for port A; bit k of port p is kBit0[p] + k, matching the
// header's ID layout.
constexpr int kBit0[2] = {IDC_IO_TTL_A_BIT0, IDC_IO_TTL_B_BIT0};
constexpr int kTtlDir[2] = {IDC_IO_TTL_A_DIR, IDC_IO_TTL_B_DIR};
constexpr int kCcDir[2] = {IDC_IO_CC_A_DIR, IDC_IO_CC_B_DIR};
// First line combo of each port; line l of port p is kCcLine[p] + l, so port A's four lines are
// 17294 to 17297.
constexpr int kCcLine[2] = {IDC_IO_CC_A1, IDC_IO_CC_B1};
constexpr int kOpto[2][2] = {{IDC_IO_OPTO_A1, IDC_IO_OPTO_A2}, {IDC_IO_OPTO_B1, IDC_IO_OPTO_B2}};

// Parameters by port, absolute and relative (the channel's own port only).
struct PortParams {
    // The direction and value parameters of the TTL port, the opto output flags and opto lines,
    // and the camera-control direction and lines.
    u32 ttlDir, ttl, optoOut, opto, ccDir, cc;
};
constexpr PortParams kAbsolute[2] = {
    {QVL_IO_TTL_A_OUT, QVL_IO_TTL_A, QVL_IO_OPTO_A_OUT, QVL_IO_OPTO_A, QVL_IO_CCIO_A_OUT, QVL_IO_CCIO_A},
    {QVL_IO_TTL_B_OUT, QVL_IO_TTL_B, QVL_IO_OPTO_B_OUT, QVL_IO_OPTO_B, QVL_IO_CCIO_B_OUT, QVL_IO_CCIO_B},
};
// Addresses the open channel's own port and is used only for port index 0 in relative mode.
constexpr PortParams kRelative = {QVL_IO_TTL_OUT, QVL_IO_TTL,      QVL_IO_OPTO_OUT,
                                  QVL_IO_OPTO,    QVL_IO_CCIO_OUT, QVL_IO_CCIO};

// Port 1 always gets the absolute port B parameters, even in relative mode, which is how refresh
// reads port B back in both modes. For example, Params(0, true) is kRelative and Params(1, true)
// is kAbsolute[1]. port must be 0 or 1, since it indexes kAbsolute unchecked.
const PortParams& Params(int port, bool relative) { return port == 0 && relative ? kRelative : kAbsolute[port]; }

constexpr u32 LineBit(int line) { return 1u << line; }

// What a refresh reads, kept apart until every read has succeeded.
struct Readings {
    // Filled only by a refresh; ccLineRow has room for four lines, but only the lines read are
    // set.
    u32 ttlRow[2], ttlWord[2], optoFlags[2], optoRow[2][2], ccDirRow[2], ccLineRow[2][4];
};

} // namespace

// relative follows the radio member even when the board is inactive, and cameraLink and base are
// false whenever active is false.
CQvlPageIoPorts::Board CQvlPageIoPorts::State()
{
    // Active needs an owner sheet with an initialised board and acquisition set up; every later
    // owner call depends on this check.
    bool const active = m_owner && m_owner->GetInit() && m_owner->GetAcq();
    return {active, active && m_owner->GetCameraLink() == 1, active && m_owner->GetCLBase() != 0, m_referenceMode == 1};
}

// The reference mode and each port's combo boxes, then the bits, last so
// that a refused bit (only 0 and 1 are taken) leaves every other control
// exchanged. Apply and refresh write and read the ports by mode themselves.
std::array<tQvwControl, CQvlPageIoPorts::kControlCount> CQvlPageIoPorts::MakeControls()
{
    // Filled in a fixed order. n ends at 1 + 2 * (2 + 4 + 2) + 2 * 8 = 33, which must equal
    // kControlCount.
    std::array<tQvwControl, kControlCount> controls{};
    size_t n = 0;
    controls[n++] = QvwRadio(IDC_IO_ABSOLUTE, IDC_IO_RELATIVE, m_referenceMode);
    for (int p = 0; p < 2; ++p) {
        controls[n++] = QvwCombo(kTtlDir[p], m_ttlRow[p], nullptr);
        controls[n++] = QvwCombo(kCcDir[p], m_ccDirRow[p], nullptr);
        for (int l = 0; l < 4; ++l) controls[n++] = QvwCombo(kCcLine[p] + l, m_ccLineRow[p][l], nullptr);
        for (int l = 0; l < 2; ++l) controls[n++] = QvwCombo(kOpto[p][l], m_optoRow[p][l], nullptr);
    }
    for (int p = 0; p < 2; ++p)
        for (int k = 0; k < 8; ++k) controls[n++] = QvwRanged(QvwEdit(kBit0[p] + k, m_ttlBits[p][k]), 0, 1);
    return controls;
}

LRESULT CQvlPageIoPorts::OnApplyPage(WPARAM, LPARAM)
{
    // Board state is taken once, so every write below sees the same mode and board kind.
    Board const b = State();
    if (!b.active) {
        // Inactive: only the controls' show and enable state is refreshed, and nothing is read
        // from the fields.
        UpdateControls(0, 0);
        return -1;
    }
    // A bit other than 0 or 1 is refused with a message before any write.
    if (!UpdateData(TRUE)) return -1;
    // Order is TTL, then opto, then camera control. The first failing write stops the rest, leaves
    // earlier writes on the board and skips re-showing the fields.
    hQvl const camera = m_owner->GetCameraHandle();
    if (!ApplyTtl(camera, b.relative) || !ApplyOpto(camera, b.relative) || !ApplyCameraControl(camera, b)) return -1;
    // Re-shows members such as the TTL word that ApplyTtl recomputed from the bit edits.
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

bool CQvlPageIoPorts::ApplyTtl(hQvl camera, bool relative)
{
    // In relative mode only port 0, the channel's own port, is written; absolute mode writes ports
    // A and B.
    for (int p = 0; p < (relative ? 1 : 2); ++p) {
        const PortParams& params = Params(p, relative);
        // Direction goes first. Row 0 of kDirRows is "o/p", so only an output port gets its value
        // word written; an input port (row 1) skips to the next port.
        if (SetOnOffRow(camera, (u32)m_ttlRow[p], params.ttlDir) != 0) return false;
        if (m_ttlRow[p] != 0) continue;
        m_ttlWord[p] = 0;
        // Packs the eight bit edits into one word with bit k from edit k. For example, bits
        // 1,0,1,0,0,0,0,0 give 0x05.
        for (int k = 0; k < 8; ++k) m_ttlWord[p] |= (m_ttlBits[p][k] & 1u) << k;
        u32 word = m_ttlWord[p];
        if (QVL_ParameterSet(camera, params.ttl, &word) != QVL_OK) return false;
    }
    return true;
}

bool CQvlPageIoPorts::ApplyOpto(hQvl camera, bool relative)
{
    for (int p = 0; p < (relative ? 1 : 2); ++p) {
        u32 const param = Params(p, relative).opto;
        if (m_optoOut[p][0] && SetModeRow(camera, (u32)m_optoRow[p][0], LineBit(0), param) != 0) return false;
        if (SetModeRow(camera, (u32)m_optoRow[p][1], LineBit(1), param) != 0) return false;
    }
    return true;
}

bool CQvlPageIoPorts::WriteLines(hQvl camera, int port, int lines, u32 param)
{
    for (int l = 0; l < lines; ++l)
        if (SetModeRow(camera, (u32)m_ccLineRow[port][l], LineBit(l), param) != 0) return false;
    return true;
}

// Camera Link lines are outputs of four lines a port, without a direction;
// the other boards' two lines a port are written when the port is an output.
bool CQvlPageIoPorts::ApplyCameraControl(hQvl camera, const Board& b)
{
    // Same port count rule as the TTL and opto writes: one port in relative mode, two in absolute.
    int const ports = b.relative ? 1 : 2;
    for (int p = 0; p < ports; ++p) {
        const PortParams& params = Params(p, b.relative);
        // A Camera Link board writes all four lines, whatever the direction row holds.
        if (b.cameraLink) {
            if (!WriteLines(camera, p, 4, params.cc)) return false;
        } else if (m_ccDirRow[p] == 0 && !WriteLines(camera, p, 2, params.cc)) {
            return false;
        }
    }
    // Camera Link has no direction parameter written. Other boards write the direction rows after
    // the lines, and a failure on port A leaves port B's direction unwritten.
    if (b.cameraLink) return true;
    for (int p = 0; p < ports; ++p)
        if (SetOnOffRow(camera, (u32)m_ccDirRow[p], Params(p, b.relative).ccDir) != 0) return false;
    return true;
}

// Port B is read back in both modes; a failing read, or a line mode that is
// none of the eight, leaves the page as it was.
LRESULT CQvlPageIoPorts::OnRefreshPage(WPARAM, LPARAM)
{
    // Same inactive handling as apply: show and enable state only, with -1 returned.
    Board const b = State();
    if (!b.active) {
        UpdateControls(0, 0);
        return -1;
    }
    hQvl const camera = m_owner->GetCameraHandle();
    Readings r{};
    // Each loop covers both ports in either mode, port 1 through the absolute parameters, and
    // returns before any member changes.
    for (int p = 0; p < 2; ++p)
        if (GetOnOffRow(camera, &r.ttlRow[p], Params(p, b.relative).ttlDir) != 0) return -1;
    for (int p = 0; p < 2; ++p)
        if (QVL_ParameterGet(camera, Params(p, b.relative).ttl, &r.ttlWord[p]) != QVL_OK) return -1;
    for (int p = 0; p < 2; ++p)
        if (QVL_ParameterGet(camera, Params(p, b.relative).optoOut, &r.optoFlags[p]) != QVL_OK) return -1;
    for (int p = 0; p < 2; ++p) {
        for (int l = 0; l < 2; ++l) {
            BOOL const input = (r.optoFlags[p] & LineBit(l)) == 0;
            if (GetModeRow(camera, &r.optoRow[p][l], input, LineBit(l), Params(p, b.relative).opto) != 0) return -1;
        }
    }
    for (int p = 0; p < 2; ++p)
        if (GetOnOffRow(camera, &r.ccDirRow[p], Params(p, b.relative).ccDir) != 0) return -1;
    for (int p = 0; p < 2; ++p) {
        // Camera Link lines are always read as outputs; other boards read a port's lines as inputs
        // when its direction row is 1 (i/p).
        BOOL const input = !b.cameraLink && r.ccDirRow[p] == 1;
        for (int l = 0; l < (b.cameraLink ? 4 : 2); ++l)
            if (GetModeRow(camera, &r.ccLineRow[p][l], input, LineBit(l), Params(p, b.relative).cc) != 0) return -1;
    }
    // Every read has succeeded, so the members change only from here on.
    for (int p = 0; p < 2; ++p) {
        m_ttlRow[p] = (int)r.ttlRow[p];
        m_ttlWord[p] = r.ttlWord[p];
        // Unpacks the word into the eight bit edits. For example, 0x05 sets bits 0 and 2 and
        // clears the rest.
        for (int k = 0; k < 8; ++k) m_ttlBits[p][k] = (r.ttlWord[p] >> k) & 1u;
        m_ccDirRow[p] = (int)r.ccDirRow[p];
        for (int l = 0; l < (b.cameraLink ? 4 : 2); ++l) m_ccLineRow[p][l] = (int)r.ccLineRow[p][l];
        for (int l = 0; l < 2; ++l) {
            m_optoOut[p][l] = (r.optoFlags[p] & LineBit(l)) != 0;
            m_optoRow[p][l] = (int)r.optoRow[p][l];
        }
    }
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

LRESULT CQvlPageIoPorts::UpdateControls(WPARAM, LPARAM)
{
    // No window means no controls to show or enable yet.
    if (m_hWnd == nullptr) return -1;
    Board const b = State();
    ShowPorts(b);
    EnablePorts(b);
    return 0;
}

void CQvlPageIoPorts::ShowPorts(const Board& b)
{
    bool const abs = !b.relative;
    bool const cl = b.cameraLink;
    // Port B's camera-control row shows in absolute mode, except on a Camera Link board with the
    // base flag. Example: absolute mode, Camera Link, base set gives portB false.
    bool const portB = abs && (!cl || !b.base);
    ShowControl(IDC_IO_TTL_A_LABEL, abs);
    ShowControl(IDC_IO_TTL_B_LABEL, abs);
    ShowControl(IDC_IO_TTL_B_DIR, abs);
    // Port A's bits are shown in both modes; port B's only in absolute mode.
    for (int k = 0; k < 8; ++k) ShowControl(kBit0[1] + k, abs);
    for (int id : {IDC_IO_OPTO_A1_LABEL, IDC_IO_OPTO_A2_LABEL, IDC_IO_OPTO_B1_LABEL, IDC_IO_OPTO_B2_LABEL,
                   IDC_IO_OPTO_B1, IDC_IO_OPTO_B2})
        ShowControl(id, abs);
    for (int l = 0; l < 2; ++l) {
        ShowControl(IDC_IO_CCIO1 + l, !cl && b.relative);
        ShowControl(IDC_IO_CCIO_A1 + l, !cl && abs);
        ShowControl(IDC_IO_CCIO_B1 + l, !cl && abs);
        // Port B's first two line combos follow portB; port A's are never hidden here.
        ShowControl(kCcLine[1] + l, portB);
    }
    constexpr int kCcOut[4] = {IDC_IO_CCOUT1, IDC_IO_CCOUT2, IDC_IO_CCOUT3, IDC_IO_CCOUT4};
    for (int l = 0; l < 4; ++l) {
        // Camera Link output labels: the unlettered set in relative mode, the A set in absolute
        // mode, and the B set in absolute mode without base.
        ShowControl(kCcOut[l], cl && b.relative);
        ShowControl(IDC_IO_CCOUT_A1 + l, cl && abs);
        ShowControl(IDC_IO_CCOUT_B1 + l, cl && abs && !b.base);
    }
    // Line combos 3 and 4 exist only on Camera Link. Port A's show in both modes; port B's need
    // absolute mode and no base.
    for (int l = 2; l < 4; ++l) {
        ShowControl(kCcLine[0] + l, cl);
        ShowControl(kCcLine[1] + l, cl && abs && !b.base);
    }
    ShowControl(IDC_IO_PORT_LABEL, b.relative);
    ShowControl(IDC_IO_PORT_A_LABEL, abs);
    ShowControl(IDC_IO_PORT_B_LABEL, portB);
    // Port B's direction combo follows portB. Port A's direction combo is never hidden.
    ShowControl(IDC_IO_CC_B_DIR, portB);
}

void CQvlPageIoPorts::EnablePorts(const Board& b)
{
    // Everything on the page is disabled while the board is inactive.
    EnableControl(IDC_IO_ABSOLUTE, b.active);
    EnableControl(IDC_IO_RELATIVE, b.active);
    for (int p = 0; p < 2; ++p) {
        EnableControl(kTtlDir[p], b.active);
        // Bit edits are editable only while the TTL port is an output (row 0), the same rule apply
        // uses to write the word.
        for (int k = 0; k < 8; ++k) EnableControl(kBit0[p] + k, b.active && m_ttlRow[p] == 0);
        // An opto combo is enabled only for a line the board reported as an output.
        for (int l = 0; l < 2; ++l) EnableControl(kOpto[p][l], b.active && m_optoOut[p][l]);
        // All four line combos follow the port's direction row being 0.
        for (int l = 0; l < 4; ++l) EnableControl(kCcLine[p] + l, b.active && m_ccDirRow[p] == 0);
        // The direction combo is disabled on Camera Link boards, whose direction apply never
        // writes.
        EnableControl(kCcDir[p], b.active && !b.cameraLink);
    }
}

// The page's template. Labels drawn at the same place are alternatives of
// which at most one is shown.
namespace {

// Row 0 is output and row 1 is input, which is the 0/1 meaning that apply, refresh and enabling
// give the direction members; the null ends the list.
const char* const kDirRows[] = {"o/p", "i/p", nullptr};
// The four opto line modes; the members default to row 3.
const char* const kOptoRows[] = {"1", "0", "Timer_Pos", "Timer_Neg", nullptr};
// The eight line modes; a read mode outside these makes the refresh fail.
const char* const kLineRows[] = {"1",           "0",        "Timer_Pos", "Timer_Neg", "Acqtrig_Pos",
                                 "Acqtrig_Neg", "FIFO_Pos", "FIFO_Neg",  nullptr};

// Bit k sits at x = 182 - 14k, so bit 0 is rightmost at 182 and bit 7 is at 84, each 12 wide.
#define QVW_BIT(id, row, k)                                                                                            \
    {                                                                                                                  \
        DlgKind::Edit, (id) + (k), (short)(182 - 14 * (k)), row, 12, 12, "0", kQvwTab, nullptr                         \
    }
// Listed from bit 7 down to bit 0, so the tab order runs left to right across the row.
#define QVW_BITS(id, row)                                                                                              \
    QVW_BIT(id, row, 7), QVW_BIT(id, row, 6), QVW_BIT(id, row, 5), QVW_BIT(id, row, 4), QVW_BIT(id, row, 3),           \
        QVW_BIT(id, row, 2), QVW_BIT(id, row, 1), QVW_BIT(id, row, 0)
// The label is moved 2 down from y so that its 8-high text lines up with the 12-high combo at the
// same y.
#define QVW_LABEL(id, x, y, cx, text)                                                                                  \
    {                                                                                                                  \
        DlgKind::Static, id, x, (short)((y) + 2), cx, 8, text, 0, nullptr                                              \
    }
// A camera-control line combo: 54 wide, offering the eight kLineRows modes.
#define QVW_LINE(id, x, y)                                                                                             \
    {                                                                                                                  \
        DlgKind::ComboBox, id, x, y, 54, 12, nullptr, kQvwList, kLineRows                                              \
    }

// Item IDs here must match the IDs that ShowPorts and EnablePorts address, or those calls find no
// control.
constexpr DLGITEM_QVL kIoItems[] = {
    {DlgKind::GroupBox, -1, 7, 2, 196, 26, "Reference Mode", WS_GROUP, nullptr},
    {DlgKind::RadioButton, IDC_IO_ABSOLUTE, 14, 13, 60, 10, "Absolute", kQvwTab | WS_GROUP, nullptr},
    {DlgKind::RadioButton, IDC_IO_RELATIVE, 80, 13, 60, 10, "Relative", 0, nullptr},
    {DlgKind::GroupBox, -1, 7, 30, 196, 48, "TTL Ports", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 40, 24, 8, "TTL", 0, nullptr},
    {DlgKind::Static, IDC_IO_TTL_A_LABEL, 14, 52, 26, 8, "TTL_A", 0, nullptr},
    {DlgKind::ComboBox, IDC_IO_TTL_A_DIR, 42, 50, 36, 12, nullptr, kQvwList, kDirRows},
    QVW_BITS(IDC_IO_TTL_A_BIT0, 50),
    {DlgKind::Static, IDC_IO_TTL_B_LABEL, 14, 65, 26, 8, "TTL_B", 0, nullptr},
    {DlgKind::ComboBox, IDC_IO_TTL_B_DIR, 42, 63, 36, 12, nullptr, kQvwList, kDirRows},
    QVW_BITS(IDC_IO_TTL_B_BIT0, 63),
    {DlgKind::GroupBox, -1, 7, 80, 196, 42, "Opto Ports", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 93, 24, 8, "Opto1", 0, nullptr},
    {DlgKind::Static, IDC_IO_OPTO_A1_LABEL, 40, 93, 26, 8, "OptoA1", 0, nullptr},
    {DlgKind::ComboBox, IDC_IO_OPTO_A1, 68, 91, 50, 12, nullptr, kQvwList, kOptoRows},
    {DlgKind::Static, IDC_IO_OPTO_B1_LABEL, 124, 93, 26, 8, "OptoB1", 0, nullptr},
    {DlgKind::ComboBox, IDC_IO_OPTO_B1, 152, 91, 48, 12, nullptr, kQvwList, kOptoRows},
    {DlgKind::Static, -1, 14, 107, 24, 8, "Opto2", 0, nullptr},
    {DlgKind::Static, IDC_IO_OPTO_A2_LABEL, 40, 107, 26, 8, "OptoA2", 0, nullptr},
    {DlgKind::ComboBox, IDC_IO_OPTO_A2, 68, 105, 50, 12, nullptr, kQvwList, kOptoRows},
    {DlgKind::Static, IDC_IO_OPTO_B2_LABEL, 124, 107, 26, 8, "OptoB2", 0, nullptr},
    {DlgKind::ComboBox, IDC_IO_OPTO_B2, 152, 105, 48, 12, nullptr, kQvwList, kOptoRows},
    {DlgKind::GroupBox, -1, 7, 124, 196, 66, "Camera Control Ports", WS_GROUP, nullptr},
    // Lines 1 and 2 are the two bidirectional lines of a parallel-LVDS board
    // or the first two of a Camera Link board's four outputs.
    QVW_LABEL(IDC_IO_CCIO1, 14, 134, 36, "CCIO1"),
    QVW_LABEL(IDC_IO_CCIO_A1, 14, 134, 36, "CCIO_A1"),
    QVW_LABEL(IDC_IO_CCOUT1, 14, 134, 36, "CCOUT1"),
    QVW_LABEL(IDC_IO_CCOUT_A1, 14, 134, 36, "CCOUT_A1"),
    QVW_LINE(IDC_IO_CC_A1, 52, 134),
    QVW_LABEL(IDC_IO_CCIO_B1, 108, 134, 38, "CCIO_B1"),
    QVW_LABEL(IDC_IO_CCOUT_B1, 108, 134, 38, "CCOUT_B1"),
    QVW_LINE(IDC_IO_CC_B1, 147, 134),
    QVW_LABEL(IDC_IO_CCIO2, 14, 147, 36, "CCIO2"),
    QVW_LABEL(IDC_IO_CCIO_A2, 14, 147, 36, "CCIO_A2"),
    QVW_LABEL(IDC_IO_CCOUT2, 14, 147, 36, "CCOUT2"),
    QVW_LABEL(IDC_IO_CCOUT_A1 + 1, 14, 147, 36, "CCOUT_A2"),
    QVW_LINE(IDC_IO_CC_A1 + 1, 52, 147),
    QVW_LABEL(IDC_IO_CCIO_B2, 108, 147, 38, "CCIO_B2"),
    QVW_LABEL(IDC_IO_CCOUT_B1 + 1, 108, 147, 38, "CCOUT_B2"),
    QVW_LINE(IDC_IO_CC_B1 + 1, 147, 147),
    QVW_LABEL(IDC_IO_CCOUT3, 14, 160, 36, "CCOUT3"),
    QVW_LABEL(IDC_IO_CCOUT_A1 + 2, 14, 160, 36, "CCOUT_A3"),
    QVW_LINE(IDC_IO_CC_A1 + 2, 52, 160),
    QVW_LABEL(IDC_IO_CCOUT_B1 + 2, 108, 160, 38, "CCOUT_B3"),
    QVW_LINE(IDC_IO_CC_B1 + 2, 147, 160),
    QVW_LABEL(IDC_IO_CCOUT4, 14, 173, 36, "CCOUT4"),
    QVW_LABEL(IDC_IO_CCOUT_A1 + 3, 14, 173, 36, "CCOUT_A4"),
    QVW_LINE(IDC_IO_CC_A1 + 3, 52, 173),
    QVW_LABEL(IDC_IO_CCOUT_B1 + 3, 108, 173, 38, "CCOUT_B4"),
    QVW_LINE(IDC_IO_CC_B1 + 3, 147, 173),
    {DlgKind::GroupBox, -1, 7, 192, 196, 30, "Camera Control Port Direction", WS_GROUP, nullptr},
    {DlgKind::Static, IDC_IO_PORT_LABEL, 14, 206, 36, 8, "Port", 0, nullptr},
    {DlgKind::Static, IDC_IO_PORT_A_LABEL, 14, 206, 36, 8, "Port A", 0, nullptr},
    {DlgKind::ComboBox, IDC_IO_CC_A_DIR, 52, 204, 50, 12, nullptr, kQvwList, kDirRows},
    {DlgKind::Static, IDC_IO_PORT_B_LABEL, 108, 206, 38, 8, "Port B", 0, nullptr},
    {DlgKind::ComboBox, IDC_IO_CC_B_DIR, 148, 204, 50, 12, nullptr, kQvwList, kDirRows},
};

#undef QVW_LINE
#undef QVW_LABEL
#undef QVW_BITS
#undef QVW_BIT

} // namespace

// Binds the item list to the page's dialog ID and caption.
extern const DLGTEMPLATE_QVL kQvwDialogIoPorts = QvwPageTemplate(IDD_QVW_IOPORTS, "I/O Ports", kIoItems);
