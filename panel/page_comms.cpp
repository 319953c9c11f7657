// The serial-communication page: link settings through the core library's
// parameters, and a terminal over its serial transmit and receive calls.
#include "page_comms.h"

#include "templates.h"

#include <cstdio>
#include <cstring>

IMPLEMENT_DYNCREATE(CQvlPageComms, CQvlPage)

BEGIN_MESSAGE_MAP(CQvlPageComms, CQvlPage)
ON_MESSAGE(WM_QVW_APPLY, OnApplyPage)
ON_MESSAGE(WM_QVW_REFRESH, OnRefreshPage)
END_MESSAGE_MAP()

namespace {

const tQvwComboRow kSpeeds[] = {{300, "300"},     {600, "600"},       {1200, "1200"},     {2400, "2400"},
                                {4800, "4800"},   {9600, "9600"},     {19200, "19200"},   {38400, "38400"},
                                {57600, "57600"}, {115200, "115200"}, {230400, "230400"}, {0xFFFFFFFF, ""}};
const tQvwComboRow kDataBits[] = {{QVL_COMMS_DATA + 1, "5"},
                                  {QVL_COMMS_DATA + 2, "6"},
                                  {QVL_COMMS_DATA + 3, "7"},
                                  {QVL_COMMS_DATA + 4, "8"},
                                  {0xFFFFFFFF, ""}};
const tQvwComboRow kFlows[] = {{QVL_COMMS_FLOW + 1, "None"},
                               {QVL_COMMS_FLOW + 2, "Hardware (rts/cts)"},
                               {QVL_COMMS_FLOW + 3, "Software (xon/xoff)"},
                               {0xFFFFFFFF, ""}};
const tQvwComboRow kParities[] = {
    {QVL_COMMS_PARITY + 1, "None"}, {QVL_COMMS_PARITY + 2, "Even"}, {QVL_COMMS_PARITY + 3, "Odd"}, {0xFFFFFFFF, ""}};
const tQvwComboRow kStopBits[] = {
    {QVL_COMMS_STOP + 1, "1"}, {QVL_COMMS_STOP + 2, "1.5"}, {QVL_COMMS_STOP + 3, "2"}, {0xFFFFFFFF, ""}};
const tQvwComboRow kAppends[] = {{0, "CRLF"}, {1, "CR"}, {2, "LF"}, {3, "None"}, {0xFFFFFFFF, ""}};

// The line ending of each "Append" row.
const char* const kEndings[] = {"\r\n", "\r", "\n", ""};

const char* StandardText(u32 standard)
{
    if (standard == QVL_COMMS_STANDARD + 1) return "RS232";
    if (standard == QVL_COMMS_STANDARD + 2) return "LVDS";
    return "";
}

// The next piece of a file: bytes up to and including a line feed, at most
// max of them; zero bytes are data like any other. The count read.
u32 ReadPiece(FILE* file, u8* piece, u32 max)
{
    u32 n = 0;
    while (n < max) {
        int const c = getc(file);
        if (c == EOF) break;
        piece[n++] = (u8)c;
        if (c == '\n') break;
    }
    return n;
}

} // namespace

// The link settings in the order they are written and read, the line
// ending the terminal appends (no board parameter; choosing it needs no
// Apply), and the terminal: the page reads the "Transmit" box itself as the
// user types, and its buttons send a file and collect what came back.
std::array<tQvwControl, 10> CQvlPageComms::MakeControls()
{
    return {{
        QvwCombo(IDC_COMMS_SPEED, m_baudRow, kSpeeds, QVL_COMMS_SPEED),
        QvwCombo(IDC_COMMS_DATA, m_dataRow, kDataBits, QVL_COMMS_DATA),
        QvwCombo(IDC_COMMS_FLOW, m_flowRow, kFlows, QVL_COMMS_FLOW),
        QvwCombo(IDC_COMMS_PARITY, m_parityRow, kParities, QVL_COMMS_PARITY),
        QvwCombo(IDC_COMMS_STOP, m_stopRow, kStopBits, QVL_COMMS_STOP),
        QvwQuiet(QvwCombo(IDC_COMMS_APPEND, m_appendRow, kAppends)),
        QvwOn<&CQvlPageComms::OnTransmitChange>(QvwEdit(IDC_COMMS_TRANSMIT)),
        QvwOn<&CQvlPageComms::OnSelectFile>(QvwButton(IDC_COMMS_SELECT_FILE)),
        QvwOn<&CQvlPageComms::OnSendFile>(QvwButton(IDC_COMMS_SEND_FILE)),
        QvwOn<&CQvlPageComms::OnGetChars>(QvwButton(IDC_COMMS_GET_CHARS)),
    }};
}

// Return reaches the "Transmit" box, where it ends a line.
BOOL CQvlPageComms::PreTranslateMessage(MSG* msg) { return CPropertyPage::PreTranslateMessage(msg); }

bool CQvlPageComms::Active() { return m_owner->GetInit() && m_owner->GetComms(); }

CEdit* CQvlPageComms::Edit(int id)
{
    HWND const control = m_hWnd ? ::GetDlgItem(m_hWnd, id) : nullptr;
    CWnd* w = control ? CWnd::FromHandle(control) : nullptr;
    return w && w->IsKindOf(RUNTIME_CLASS(CEdit)) ? static_cast<CEdit*>(w) : nullptr;
}

LRESULT CQvlPageComms::OnApplyPage(WPARAM, LPARAM)
{
    if (!Active()) {
        UpdateControls(0, 0);
        return -1;
    }
    if (!QvwWriteRows(*this, m_owner->GetCameraHandle(), m_controls)) return -1;
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

// The link settings, counts, port name and standard; the members change
// only when every read succeeds and every setting has its row.
bool CQvlPageComms::RefreshLink(hQvl camera)
{
    u32 rows[std::tuple_size_v<decltype(m_controls)>] = {};
    for (size_t i = 0; i < m_controls.size(); ++i)
        if (m_controls[i].param != kQvwNoParam &&
            SelectComboByParam(camera, m_controls[i].id, m_controls[i].param, &rows[i]) != 0)
            return false;
    int incoming = 0, outgoing = 0;
    char* name = nullptr;
    u32 standard = 0;
    if (QVL_ParameterGet(camera, QVL_COMMS_INCOMING, &incoming) != QVL_OK ||
        QVL_ParameterGet(camera, QVL_COMMS_OUTGOING, &outgoing) != QVL_OK ||
        QVL_ParameterGet(camera, QVL_COMMS_PORT_NAME, &name) != QVL_OK ||
        QVL_ParameterGet(camera, QVL_COMMS_STANDARD, &standard) != QVL_OK)
        return false;
    for (size_t i = 0; i < m_controls.size(); ++i)
        if (m_controls[i].param != kQvwNoParam) QvwIntField(m_controls[i]) = (int)rows[i];
    m_incoming = incoming;
    m_outgoing = outgoing;
    m_portName = name ? name : "";
    m_standard = standard;
    return true;
}

LRESULT CQvlPageComms::OnRefreshPage(WPARAM, LPARAM)
{
    if (!Active()) {
        UpdateControls(0, 0);
        return -1;
    }
    if (!RefreshLink(m_owner->GetCameraHandle())) return 0;
    ShowFields();
    UpdateControls(0, 0);
    return 0;
}

// A finished line (the caret on a new empty line below it) goes to the
// camera with the chosen ending.
void CQvlPageComms::OnTransmitChange()
{
    CEdit* box = Edit(IDC_COMMS_TRANSMIT);
    if (box == nullptr) return;
    int const length = box->LineLength(-1);
    int const line = box->LineFromChar(-1);
    if (length == 0 && line != 0 && line != m_lastLine) {
        m_lastLine = line - 1;
        if (!TransmitLine(box, line - 1)) return;
    }
    m_lastLine = line;
}

// Sends the line with its ending; the buffer's bound keeps the ending and
// the terminator inside it, so a long line loses its tail, not the ending.
// False when the transmit is refused.
bool CQvlPageComms::TransmitLine(CEdit* box, int line)
{
    char buffer[QVW_COMMS_LINE_BYTES];
    UpdateData(TRUE);
    const char* ending = kEndings[m_appendRow >= 0 && m_appendRow < 4 ? m_appendRow : 3];
    size_t const endingLength = strlen(ending);
    int const room = QVW_COMMS_LINE_BYTES - 1 - (int)endingLength;
    int const n = box->GetLine(line, buffer, room);
    m_txLength = (u32)(n < 0 ? 0 : n > room ? room : n);
    memcpy(buffer + m_txLength, ending, endingLength);
    m_txLength += (u32)endingLength;
    buffer[m_txLength] = '\0';
    ShowFields();
    if (m_txLength == 0) return true; // an empty line with no ending: nothing to send
    return QVL_CommsTransmit(m_owner->GetCameraHandle(), reinterpret_cast<u8*>(buffer), &m_txLength, 0) == QVL_OK;
}

void CQvlPageComms::OnSelectFile()
{
    char path[256] = "";
    char title[256] = "";
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = m_pSheet ? m_pSheet->m_hWnd : nullptr;
    ofn.lpstrFilter = "Serial Comms File (*.*)\0*.*\0";
    ofn.lpstrFile = path;
    ofn.nMaxFile = sizeof path;
    ofn.lpstrFileTitle = title;
    ofn.nMaxFileTitle = sizeof title;
    ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameA(&ofn)) return;
    m_filePath = path;
    m_fileName = ShortenPath(m_filePath);
    UpdateControls(0, 0);
}

void CQvlPageComms::OnSendFile()
{
    if (m_fileName.IsEmpty()) return;
    FILE* file = fopen(m_filePath, "rb");
    if (file == nullptr) {
        m_owner->ErrHandler("QvlPageComms::OnSendfileButton", QVL_ERR_SYSTEM_CALL_FAILED, "Failed to open serial file");
        return;
    }
    hQvl const camera = m_owner->GetCameraHandle();
    u8 piece[QVW_COMMS_FILE_PIECE];
    for (u32 n; (n = ReadPiece(file, piece, sizeof piece)) != 0;)
        if (QVL_CommsTransmit(camera, piece, &n, 0) != QVL_OK) break;
    fclose(file);
}

// What the camera has sent, appended to the "Receive" box; zero bytes show
// as blanks. One byte of the buffer stays for the terminator.
void CQvlPageComms::OnGetChars()
{
    u8 buffer[QVW_COMMS_LINE_BYTES];
    u32 length = QVW_COMMS_LINE_BYTES - 1;
    if (QVL_CommsReceive(m_owner->GetCameraHandle(), buffer, &length, 0) != QVL_OK || length == 0) return;
    if (length > QVW_COMMS_LINE_BYTES - 1) length = QVW_COMMS_LINE_BYTES - 1;
    for (u32 i = 0; i < length; ++i)
        if (buffer[i] == 0) buffer[i] = ' ';
    buffer[length] = '\0';
    CEdit* box = Edit(IDC_COMMS_RECEIVE);
    if (box == nullptr) return;
    int const boxLength = box->GetWindowTextLength();
    CString text = boxLength > 0 ? "\r\n" : "";
    text += reinterpret_cast<const char*>(buffer);
    int start = 0, end = 0;
    box->GetSel(start, end);
    box->SetSel(end, boxLength, TRUE);
    box->ReplaceSel(text);
    box->SendMessage(EM_SCROLLCARET);
}

LRESULT CQvlPageComms::UpdateControls(WPARAM, LPARAM)
{
    if (m_hWnd == nullptr) return -1;
    ReadFields();
    BOOL const active = Active();
    SetDlgItemText(IDC_COMMS_PORT_NAME, active ? (const char*)m_portName : "");
    SetDlgItemText(IDC_COMMS_STANDARD, StandardText(m_standard));
    CString count;
    count.Format("%d", m_incoming);
    SetDlgItemText(IDC_COMMS_RX_COUNT, active ? (const char*)count : "");
    count.Format("%d", m_outgoing);
    SetDlgItemText(IDC_COMMS_TX_COUNT, active ? (const char*)count : "");
    if (!m_fileName.IsEmpty()) SetDlgItemText(IDC_COMMS_FILE_TEXT, m_fileName);
    for (int id :
         {IDC_COMMS_SPEED, IDC_COMMS_DATA, IDC_COMMS_STOP, IDC_COMMS_PARITY, IDC_COMMS_FLOW, IDC_COMMS_TRANSMIT,
          IDC_COMMS_GET_CHARS, IDC_COMMS_RECEIVE, IDC_COMMS_SELECT_FILE, IDC_COMMS_FILE_TEXT, IDC_COMMS_APPEND})
        EnableControl(id, active);
    EnableControl(IDC_COMMS_SEND_FILE, active && !m_fileName.IsEmpty());
    return 0;
}

// The page's template.
namespace {

constexpr DWORD kBox = WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL;

constexpr DLGITEM_QVL kCommsItems[] = {
    {DlgKind::GroupBox, -1, 7, 4, 196, 96, "Configuration", WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 18, 44, 10, "Baud rate", 0, nullptr},
    {DlgKind::ComboBox, IDC_COMMS_SPEED, 60, 16, 62, 12, nullptr, kQvwList | WS_GROUP, nullptr},
    {DlgKind::Static, -1, 14, 34, 44, 10, "Data bits", 0, nullptr},
    {DlgKind::ComboBox, IDC_COMMS_DATA, 60, 32, 62, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 14, 50, 44, 10, "Stop bits", 0, nullptr},
    {DlgKind::ComboBox, IDC_COMMS_STOP, 60, 48, 62, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 14, 66, 44, 10, "Parity", 0, nullptr},
    {DlgKind::ComboBox, IDC_COMMS_PARITY, 60, 64, 62, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 14, 82, 44, 10, "Flow ctrl", 0, nullptr},
    {DlgKind::ComboBox, IDC_COMMS_FLOW, 60, 80, 82, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 128, 18, 68, 10, "Port Name", 0, nullptr},
    {DlgKind::Static, IDC_COMMS_PORT_NAME, 128, 30, 68, 12, "", SS_SUNKEN, nullptr},
    {DlgKind::Static, -1, 128, 50, 68, 10, "Interface Standard", 0, nullptr},
    {DlgKind::Static, IDC_COMMS_STANDARD, 128, 62, 68, 12, "", SS_SUNKEN, nullptr},
    {DlgKind::GroupBox, -1, 7, 104, 196, 86, "Transmit", WS_GROUP, nullptr},
    {DlgKind::Edit, IDC_COMMS_TRANSMIT, 14, 114, 182, 34, nullptr, kBox | ES_WANTRETURN | WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_COMMS_SEND_FILE, 14, 152, 44, 14, "Send File", kQvwTab | WS_DISABLED, nullptr},
    {DlgKind::Static, -1, 60, 154, 27, 10, "Append", 0, nullptr},
    {DlgKind::ComboBox, IDC_COMMS_APPEND, 88, 152, 42, 12, nullptr, kQvwList, nullptr},
    {DlgKind::Static, -1, 132, 154, 38, 10, "Char Count", 0, nullptr},
    {DlgKind::Static, IDC_COMMS_TX_COUNT, 170, 152, 26, 12, "", SS_SUNKEN, nullptr},
    {DlgKind::PushButton, IDC_COMMS_SELECT_FILE, 14, 170, 44, 14, "Select File", kQvwTab, nullptr},
    {DlgKind::Static, IDC_COMMS_FILE_TEXT, 62, 171, 134, 12, "Not Selected", SS_SUNKEN, nullptr},
    {DlgKind::GroupBox, -1, 7, 194, 196, 50, "Receive", WS_GROUP, nullptr},
    {DlgKind::Edit, IDC_COMMS_RECEIVE, 14, 204, 182, 22, nullptr, kBox | ES_READONLY | WS_GROUP, nullptr},
    {DlgKind::PushButton, IDC_COMMS_GET_CHARS, 14, 228, 44, 14, "Get chars", kQvwTab, nullptr},
    {DlgKind::Static, -1, 132, 230, 38, 10, "Char Count", 0, nullptr},
    {DlgKind::Static, IDC_COMMS_RX_COUNT, 170, 228, 26, 12, "", SS_SUNKEN, nullptr},
};

} // namespace

extern const DLGTEMPLATE_QVL kQvwDialogComms =
    MakeDialogTemplate(IDD_QVW_COMMS, "Comms", kQvwPageWidth, 247, kQvwPageStyle, kCommsItems);
