// Host COM ports of the serial link (com_port.h).
#include "com_port.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cda/cda.h"
#include "com_registry.h"
#include "comms.h"
#include "common/err_info.h"
#include "base/models.h"
#include "base/operations.h"
#include "base/settings.h"
#include "base/param_store.h"

namespace {

// The control block length this file writes; QVD_SerialGetInfo refuses a stored block whose
// DCBlength differs from it.
constexpr u32 kDcbLength = 28;
// The reply buffer holds 128 wide characters. Its first element also carries the request's size,
// and only the first 64 characters are scanned for names.
constexpr u32 kReplyChars = 128;

QvdComms* Comms(QvdChan* channel) { return channel->psQvdComms; }
HANDLE Port(QvdChan* channel) { return static_cast<HANDLE>(Comms(channel)->pvPort); }
// A handle counts as open only when it is neither null nor INVALID_HANDLE_VALUE. The channel
// stores null once the port is closed, while CreateFileA reports failure with
// INVALID_HANDLE_VALUE.
bool PortOpen(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// The COM number of a name "COMn", 0 when it is not one.
u32 ComNumber(const char* name)
{
    // sscanf must convert exactly one number and it must be positive: "COM3" gives 3, while
    // "COM0", "COM-2" or "LPT1" give 0.
    int number = 0;
    return std::sscanf(name, "COM%d", &number) == 1 && number > 0 ? static_cast<u32>(number) : 0;
}

// The n-th zero-terminated wide name of a reply of `chars` characters, as
// 8-bit characters; false when the reply holds fewer names.
bool ReplyName(const u16* reply, u32 chars, u32 n, char* out, u32 size)
{
    // Each pass skips one name and its terminator, so after n passes `at` is the start of name n.
    // With "COM5\0COM6\0" and n = 1, the loop stops at index 5.
    u32 at = 0;
    for (u32 k = 0; k < n; ++k) {
        while (at < chars && reply[at] != 0) {
            ++at;
        }
        ++at; // past the terminator
    }
    // An index past the scanned range, or an empty name (two terminators in a row), ends the list.
    // This is why a cleared buffer reads as holding no more names.
    if (at >= chars || reply[at] == 0) {
        return false;
    }
    u32 length = 0;
    while (at + length < chars && reply[at + length] != 0) {
        u16 c = reply[at + length];
        // A character outside printable ASCII other than space, or a name that would leave no room
        // for the terminator in out, rejects the whole name instead of truncating it. With size
        // 32, at most 31 characters are kept.
        if (c < 0x21 || c > 0x7E || length + 1 == size) {
            return false; // not a port name
        }
        out[length++] = static_cast<char>(c);
    }
    // The loop can also stop at the scan limit, so the copy is terminated here in both cases.
    out[length] = '\0';
    return true;
}

} // namespace

// The registry is asked first (boards other than the generic one), then the
// board's driver; a registry that names no port is not the end of the
// search.
eStat QVD_SerialGetPortName(QvdChan* channel)
{
    QvdBoard* board = channel->psQvdBoard;
    // The generic subsystem id skips the registry and goes straight to the driver query. For other
    // boards, a registry failure falls through to that query too.
    if (board->wSubsystemId != QVD_SUBSYSTEM_GENERIC_ID && QVD_ComPortNameFromRegistry(channel) == QVL_OK) {
        return QVL_OK;
    }
    // The driver is asked only when the board has a device record. A driver reply with no name for
    // this channel still returns QVL_OK, leaving an empty port name.
    if (board->psDevice != nullptr && QVD_ComPortNameFromCda(channel) == QVL_OK) {
        return QVL_OK;
    }
    // Reaching here means neither source returned QVL_OK.
    return QVD_Fail("QVD_SerialGetPortName", QVL_ERR_NOT_QVL_COM_PORT, "Could not find any QVL COM Ports", channel);
}

// The reply is read only within the request's buffer, which is cleared
// first: whatever the driver leaves unwritten reads as the end of the list.
eStat QVD_ComPortNameFromCda(QvdChan* channel)
{
    constexpr const char* kName = "QVD_ComPortNameFromCda";
    // Only channels 0 and 1 map onto the at most two names of the reply.
    if (channel->dwChannel > 1) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid channel value", channel);
    }
    u16 reply[kReplyChars] = {};
    reply[0] = kReplyChars; // the request's size in bytes: the reply fits the buffer's first half
    // Any nonzero result from the device control is a failure, and the reply is then not parsed.
    if (CDA_DeviceControl(channel->psQvdBoard->dwDevice, CDA_CTRL_COMM_PORTS, reply) != 0) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "CDA failed to find any QVL COM Ports", channel);
    }
    // Only the first half is scanned, matching the size announced in reply[0]: 128 bytes are 64
    // wide characters.
    const u32 chars = kReplyChars / 2;
    char first[32] = {}, second[32] = {};
    bool one = ReplyName(reply, chars, 0, first, sizeof first);
    // The second name is looked for only when a first one exists.
    bool two = one && ReplyName(reply, chars, 1, second, sizeof second);
    // The board's last port comes first: with two names channel A has the second.
    const char* name = !one  ? ""
                       : two ? (channel->dwChannel == 0 ? second : first)
                             : (channel->dwChannel == 0 ? first : "");
    // With reply names "COM7" and "COM8", channel 0 gets COM8 and channel 1 gets COM7. With only
    // "COM7", channel 0 gets COM7 and channel 1 gets an empty name, which QVD_SerialOpen later
    // refuses. The name is stored even when empty, and snprintf truncates it to the field.
    std::snprintf(Comms(channel)->szPortName, sizeof Comms(channel)->szPortName, "%s", name);
    return QVL_OK;
}

eStat QVD_ComPortNameFromRegistry(QvdChan* channel)
{
    constexpr const char* kName = "QVD_ComPortNameFromRegistry";
    // The handler is loaded once from the channel's error record. Each failure below goes to it
    // when it is set, rather than through QVD_Fail.
    tQvlErrHandler handler = channel->psErrInfo != nullptr ? channel->psErrInfo->pfnUserHandler.load() : nullptr;
    QvlComList list;
    // QvlComList frees its list in its destructor, so every return below releases it.
    if (!list.Allocate()) {
        if (handler) handler(kName, QVL_ERR_MALLOC_FAILED, "Failed to allocate memory for psDriverList");
        return QVL_ERR_MALLOC_FAILED;
    }
    u32 serialCount = 0, driverCount = 0;
    eStat status = QVD_EnumerateBoards(list.psDrivers, &serialCount, &driverCount, handler);
    if (status != QVL_OK) {
        return status;
    }
    // With no serial ports listed, no board can carry a COM number, so the driver list is not
    // searched.
    if (serialCount == 0) {
        return QVL_ERR_NOT_QVL_COM_PORT;
    }
    QvdBoard* board = channel->psQvdBoard;
    for (u32 i = 0; i < driverCount; ++i) {
        const QvlDriverListEntry& e = list.psDrivers[i];
        // Entries match on the subsystem id text parsed as hexadecimal and on the board number;
        // for example, szSubsystemId "00A1" matches a wSubsystemId of 0xA1.
        if (std::strtoul(e.szSubsystemId, nullptr, 16) != board->wSubsystemId ||
            e.dwBoardNumber != board->dwBoardNumber) {
            continue;
        }
        // The channel is checked only once a matching board is found. An out-of-range channel on
        // an unlisted board therefore ends with the not-found report instead.
        if (channel->dwChannel > 1) {
            if (handler) handler(kName, QVL_ERR_INTERNAL, "Invalid channel number");
            return QVL_ERR_INTERNAL;
        }
        u32 number = channel->dwChannel == 0 ? e.dwFirstCom : e.dwSecondCom;
        if (number == 0) {
            // break rather than continue: the first matching entry decides, and a zero COM number
            // falls through to the not-found report.
            break; // this board has no port for the channel
        }
        // A COM number of 12 is written as "COM12", the form ComNumber parses back.
        std::snprintf(Comms(channel)->szPortName, sizeof Comms(channel)->szPortName, "COM%u", number);
        return QVL_OK;
    }
    if (handler) handler(kName, QVL_ERR_NOT_QVL_COM_PORT, "Could not find any QVL COM Ports");
    return QVL_ERR_NOT_QVL_COM_PORT;
}

// The index is set only from answers that succeeded.
eStat QVD_SerialGetPortIndex(QvdChan* channel)
{
    u32 count = 0, wanted = 0, word = 0;
    eStat status = qvd::QVL_ComParameterGet(0, QVL_COM_PORT_COUNT, &count);
    // A failed count query returns its status. A zero count returns QVL_OK and leaves dwClSerIndex
    // untouched.
    if (status != QVL_OK || count == 0) {
        return status;
    }
    u32 number = ComNumber(Comms(channel)->szPortName);
    // A name that is not "COMn" returns the count query's status, which is QVL_OK here. Otherwise,
    // `wanted` becomes the board word of that COM number.
    if (number == 0 || (status = qvd::QVL_ComParameterGet(number, QVL_COM_PORT_BY_NUMBER, &wanted)) != QVL_OK) {
        return status;
    }
    // Indexes given to QVL_ComParameterGet run from 1 to count, and the stored index is
    // zero-based, so a match at i = 3 stores 2. A failed query at one index moves on to the next,
    // and finding no match still returns QVL_OK.
    for (u32 i = 1; i <= count; ++i) {
        if (qvd::QVL_ComParameterGet(i, QVL_COM_PORT_BY_INDEX, &word) == QVL_OK && word == wanted) {
            Comms(channel)->dwClSerIndex = i - 1;
            return QVL_OK;
        }
    }
    return QVL_OK;
}

eStat QVD_SerialOpen(QvdChan* channel)
{
    constexpr const char* kName = "QVD_SerialOpen";
    QvdComms* comms = Comms(channel);
    if (comms->szPortName[0] == '\0') {
        return QVL_ERR_NOT_QVL_COM_PORT;
    }
    char path[160];
    std::snprintf(path, sizeof path, "\\\\.\\%s", comms->szPortName);
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (!PortOpen(h)) {
        return QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to open serial port", channel);
    }
    // The handle is stored before the settings calls, so the failure path below can clear it
    // again.
    comms->pvPort = h;
    // DCBlength is set before GetCommState. The block read here is what QVD_SerialGetInfo later
    // starts from, after checking that length.
    comms->sDcb.DCBlength = 28;
    GetCommState(h, &comms->sDcb);
    // A ReadIntervalTimeout of MAXDWORD with zero total multiplier and constant makes ReadFile
    // return at once with whatever is queued. UseTimeout later changes only the total constants,
    // per call.
    COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 0, 0};
    if (!SetCommTimeouts(h, &timeouts)) {
        // A port that refuses the time-outs is closed and the handle cleared, so the channel is
        // not left holding the handle.
        CloseHandle(h);
        comms->pvPort = nullptr;
        return QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to set Com timeouts", channel);
    }
    return QVL_OK;
}

eStat QVD_SerialClose(QvdChan* channel)
{
    HANDLE h = Port(channel);
    // The stored handle is cleared before closing, so the channel reads as closed even when
    // CloseHandle fails. Closing a channel that is already closed returns QVL_OK.
    Comms(channel)->pvPort = nullptr;
    if (PortOpen(h) && !CloseHandle(h)) {
        return QVD_Fail("QVD_SerialClose", QVL_ERR_SYSTEM_CALL_FAILED, "Failed to close serial port", channel);
    }
    return QVL_OK;
}

eStat QVD_SerialGetCommStat(QvdChan* channel)
{
    DWORD errors = 0;
    COMSTAT stat{};
    // ClearCommError also resets the port's error flags. The error mask is not kept; only the two
    // queue byte counts are.
    if (!ClearCommError(Port(channel), &errors, &stat)) {
        return QVD_Fail("QVD_SerialGetCommStat", QVL_ERR_SYSTEM_CALL_FAILED, "Failed to get Com port state", channel);
    }
    Comms(channel)->dwIncoming = stat.cbInQue;
    Comms(channel)->dwOutgoing = stat.cbOutQue;
    return QVL_OK;
}

namespace {

// Sets the read (or write) total constant to the call's time-out when it
// differs; false when the port refuses.
bool UseTimeout(HANDLE h, u32 timeoutMs, bool reading)
{
    COMMTIMEOUTS t{};
    // Reading the current time-outs first keeps the other fields, such as the interval set by
    // QVD_SerialOpen. When the constant already matches, SetCommTimeouts is skipped.
    if (!GetCommTimeouts(h, &t)) {
        return false;
    }
    DWORD& constant = reading ? t.ReadTotalTimeoutConstant : t.WriteTotalTimeoutConstant;
    if (constant == timeoutMs) {
        return true;
    }
    constant = timeoutMs;
    return SetCommTimeouts(h, &t) != FALSE;
}

} // namespace

eStat QVD_SerialRecv(QvdChan* channel, void* buffer, u32* count, u32 timeoutMs)
{
    HANDLE h = Port(channel);
    DWORD read = 0;
    // A refused time-out skips ReadFile. *count is the requested size on entry and the bytes
    // actually read on return, or 0 on failure; fewer bytes than requested still returns QVL_OK.
    bool ok = UseTimeout(h, timeoutMs, true) && ReadFile(h, buffer, *count, &read, nullptr);
    *count = ok ? read : 0;
    if (!ok) {
        return QVD_Fail("QVD_SerialRecv", QVL_ERR_SYSTEM_CALL_FAILED, "Failed to receive from serial port", channel);
    }
    return QVL_OK;
}

eStat QVD_SerialSend(QvdChan* channel, const void* buffer, u32* count, u32 timeoutMs)
{
    constexpr const char* kName = "QVD_SerialSend";
    HANDLE h = Port(channel);
    DWORD written = 0;
    // Same contract as receiving: *count returns the bytes written, or 0 when the time-out or
    // WriteFile fails.
    bool ok = UseTimeout(h, timeoutMs, false) && WriteFile(h, buffer, *count, &written, nullptr);
    *count = ok ? written : 0;
    if (!ok) {
        return QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to send to serial port", channel);
    }
    // Each send is flushed before returning. A flush failure is reported after *count has already
    // been set to the bytes written.
    if (!FlushFileBuffers(h)) {
        return QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to flush serial stream", channel);
    }
    return QVL_OK;
}

// ---------------------------------------------------------------------------
// Line settings
// ---------------------------------------------------------------------------
eStat QVD_SerialSettingsToDcb(const QvdSerialSettings& s, DCB* dcb, const char** message)
{
    DCB d;
    // The block starts zeroed, so every field not set below, such as fOutxDsrFlow, stays off.
    // fBinary is set because Windows supports only binary transfers.
    std::memset(&d, 0, sizeof d);
    d.DCBlength = kDcbLength;
    d.BaudRate = s.dwSpeed;
    d.fBinary = 1;
    // Each setting is coded as an offset from its base: parity base + 1 is none, + 2 even, + 3
    // odd.
    switch (s.dwParity) {
    case QVL_COMMS_PARITY + 1:
        d.Parity = NOPARITY;
        break;
    case QVL_COMMS_PARITY + 2:
        d.Parity = EVENPARITY;
        d.fParity = 1;
        break;
    case QVL_COMMS_PARITY + 3:
        d.Parity = ODDPARITY;
        d.fParity = 1;
        break;
    default:
        *message = "Parity setting not recognised";
        return QVL_ERR_BAD_PARAMETER;
    }
    // Flow base + 1 is none. Base + 2 is hardware, with CTS on output and RTS handshaking. Base +
    // 3 is XON/XOFF both ways, with limits of 100 bytes and DC1/DC3 as the characters.
    switch (s.dwFlow) {
    case QVL_COMMS_FLOW + 1:
        break;
    case QVL_COMMS_FLOW + 2:
        d.fOutxCtsFlow = 1;
        d.fRtsControl = RTS_CONTROL_HANDSHAKE;
        break;
    case QVL_COMMS_FLOW + 3:
        d.fOutX = d.fInX = 1;
        d.XonLim = d.XoffLim = 100;
        d.XonChar = 0x11;
        d.XoffChar = 0x13;
        break;
    default:
        *message = "Flow control setting not recognised";
        return QVL_ERR_BAD_PARAMETER;
    }
    // Data codes 1 to 4 give 5 to 8 bits; for example, QVL_COMMS_DATA + 4 gives ByteSize 8. The
    // difference is computed before the range check but used only after it.
    u32 data = s.dwData - QVL_COMMS_DATA;
    if (s.dwData < QVL_COMMS_DATA + 1 || s.dwData > QVL_COMMS_DATA + 4) {
        *message = "Data bits setting not recognised";
        return QVL_ERR_BAD_PARAMETER;
    }
    d.ByteSize = static_cast<BYTE>(4 + data);
    // Stop codes 1 to 3 become 0 to 2, which are the DCB's ONESTOPBIT, ONE5STOPBITS and
    // TWOSTOPBITS.
    if (s.dwStop < QVL_COMMS_STOP + 1 || s.dwStop > QVL_COMMS_STOP + 3) {
        *message = "Stop bits setting not recognised";
        return QVL_ERR_BAD_PARAMETER;
    }
    d.StopBits = static_cast<BYTE>(s.dwStop - QVL_COMMS_STOP - 1);
    *dcb = d;
    // *dcb is written only on success. A failure leaves it untouched and reports only through
    // *message.
    return QVL_OK;
}

eStat QVD_SerialDcbToSettings(const DCB& d, QvdSerialSettings* s, const char** message)
{
    QvdSerialSettings out{};
    out.dwSpeed = d.BaudRate;
    switch (d.Parity) {
    case NOPARITY:
        out.dwParity = QVL_COMMS_PARITY + 1;
        break;
    case EVENPARITY:
        out.dwParity = QVL_COMMS_PARITY + 2;
        break;
    case ODDPARITY:
        out.dwParity = QVL_COMMS_PARITY + 3;
        break;
    default:
        *message = "Parity setting not recognised";
        return QVL_ERR_BAD_PARAMETER;
    }
    // ByteSize 5 to 8 maps back to data codes 1 to 4, the inverse of QVD_SerialSettingsToDcb.
    if (d.ByteSize < 5 || d.ByteSize > 8) {
        *message = "Data bits setting not recognised";
        return QVL_ERR_BAD_PARAMETER;
    }
    out.dwData = QVL_COMMS_DATA + (d.ByteSize - 4u);
    if (d.StopBits > TWOSTOPBITS) {
        *message = "Stop bits setting not recognised";
        return QVL_ERR_BAD_PARAMETER;
    }
    // StopBits 0 to 2 map back to codes 1 to 3.
    out.dwStop = QVL_COMMS_STOP + 1u + d.StopBits;
    // Flow is chosen by precedence. XON/XOFF in both directions wins over hardware, which either
    // CTS or DSR output flow selects. A block with only one of fOutX and fInX reads as none or
    // hardware.
    out.dwFlow = QVL_COMMS_FLOW + 1;
    if (d.fOutxCtsFlow || d.fOutxDsrFlow) {
        out.dwFlow = QVL_COMMS_FLOW + 2;
    }
    if (d.fOutX && d.fInX) {
        out.dwFlow = QVL_COMMS_FLOW + 3;
    }
    *s = out;
    return QVL_OK;
}

eStat QVD_SerialSetInfo(QvdChan* channel)
{
    constexpr const char* kName = "QVD_SerialSetInfo";
    // The settings come from the channel's parameter log, so a bad value there is reported even
    // when no port is open.
    const u32* log = Set(channel).adwLog;
    QvdSerialSettings s{log[L_COMMS_SPEED], log[L_COMMS_DATA], log[L_COMMS_STOP], log[L_COMMS_PARITY],
                        log[L_COMMS_FLOW]};
    const char* message = nullptr;
    DCB dcb;
    eStat status = QVD_SerialSettingsToDcb(s, &dcb, &message);
    if (status != QVL_OK) {
        return QVD_Fail(kName, status, message, channel);
    }
    HANDLE h = Port(channel);
    // Without an open port, the settings are only checked and QVL_OK is returned.
    if (!PortOpen(h)) {
        return QVL_OK;
    }
    if (!SetCommState(h, &dcb)) {
        char text[96];
        std::snprintf(text, sizeof text, "Failed to set Com port info, LastError = 0x%x", GetLastError());
        return QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED, text, channel);
    }
    // The stored block changes only after the port has accepted it.
    Comms(channel)->sDcb = dcb;
    return QVL_OK;
}

// A fault in the port calls is a failure of the call (15), never retried.
eStat QVD_SerialGetInfo(QvdChan* channel)
{
    constexpr const char* kName = "QVD_SerialGetInfo";
    QvdComms* comms = Comms(channel);
    if (comms == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL psQvdComms structure pointer", channel);
    }
    HANDLE h = Port(channel);
    if (h == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid Win32Com handle (0)", channel);
    }
    // A stored length other than kDcbLength means the block was never filled by QVD_SerialOpen or
    // QVD_SerialSetInfo.
    if (comms->sDcb.DCBlength != kDcbLength) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid DCBlength", channel);
    }
    // GetCommState fills a copy, so a failure anywhere below leaves the stored block and the log
    // unchanged.
    DCB dcb = comms->sDcb;
    if (!GetCommState(h, &dcb)) {
        return QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to get Com port info", channel);
    }
    DWORD modem = 0;
    if (!GetCommModemStatus(h, &modem)) {
        return QVD_Fail(kName, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to get Com port modem status", channel);
    }
    if (dcb.BaudRate == 0) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid BaudRate (0)", channel);
    }
    QvdSerialSettings s{};
    const char* message = nullptr;
    eStat status = QVD_SerialDcbToSettings(dcb, &s, &message);
    if (status != QVL_OK) {
        return QVD_Fail(kName, status, message, channel);
    }
    // Only after decoding succeeds are the block and the five line settings written back.
    comms->sDcb = dcb;
    u32* log = Set(channel).adwLog;
    log[L_COMMS_SPEED] = s.dwSpeed;
    log[L_COMMS_PARITY] = s.dwParity;
    log[L_COMMS_DATA] = s.dwData;
    log[L_COMMS_STOP] = s.dwStop;
    log[L_COMMS_FLOW] = s.dwFlow;
    // The standard setting comes from the carrier-detect line: RLSD on gives QVL_COMMS_STANDARD +
    // 2, and off gives + 1.
    log[L_COMMS_STANDARD] = QVL_COMMS_STANDARD + ((modem & MS_RLSD_ON) ? 2u : 1u);
    return QVL_OK;
}
