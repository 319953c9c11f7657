// The COMM calls as serial control requests to the port's device.
#include "serial_ioctl.h"
#include "win32.h"

#include <cstring>

// Pins the DCB to its 28-byte Win32 layout at build time, so a different packing of the bit fields
// fails the build instead of shifting fields at run time.
static_assert(sizeof(DCB) == 28, "DCB is 28 bytes");
// SetCommTimeouts and GetCommTimeouts copy one record into the other byte for byte with memcpy,
// which holds only while the two sizes agree.
static_assert(sizeof(COMMTIMEOUTS) == sizeof(SERIAL_TIMEOUTS), "the timeouts records match");

namespace {

// Sends a request whose whole input is the bytes of `in` and that expects no output. The
// const_cast only satisfies DeviceIoControl's non-const parameter: BuildRequest copies the input
// into the request, so `in` is not written.
template <typename In> BOOL Send(HANDLE file, DWORD code, const In& in)
{
    DWORD returned = 0;
    return DeviceIoControl(file, code, const_cast<In*>(&in), sizeof in, nullptr, 0, &returned, nullptr);
}

// Sends a request with neither input nor output, as the escape functions need.
BOOL Send(HANDLE file, DWORD code)
{
    DWORD returned = 0;
    return DeviceIoControl(file, code, nullptr, 0, nullptr, 0, &returned, nullptr);
}

// Reads exactly one Out record. A reply of any other length fails with ERROR_GEN_FAILURE, so
// callers never use a partly filled record as if it were complete.
template <typename Out> BOOL Get(HANDLE file, DWORD code, Out* out)
{
    DWORD returned = 0;
    if (!DeviceIoControl(file, code, nullptr, 0, out, sizeof *out, &returned, nullptr)) return FALSE;
    if (returned != sizeof *out) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    return TRUE;
}

// Sets ERROR_INVALID_PARAMETER and returns true for a null pointer. Callers check it before any
// request is sent, so a null record never reaches the device.
bool NullArgument(const void* p)
{
    if (p != nullptr) return false;
    SetLastError(ERROR_INVALID_PARAMETER);
    return true;
}

// Builds the ControlHandShake bit set from the DCB's DTR, CTS, DSR and abort settings. The two DTR
// tests exclude each other, and DTR_CONTROL_DISABLE sets neither bit. FromHandFlow reverses this
// mapping.
ULONG ControlHandShake(const DCB& d)
{
    ULONG v = 0;
    if (d.fDtrControl == DTR_CONTROL_ENABLE) v |= SERIAL_DTR_CONTROL;
    if (d.fDtrControl == DTR_CONTROL_HANDSHAKE) v |= SERIAL_DTR_HANDSHAKE;
    if (d.fOutxCtsFlow) v |= SERIAL_CTS_HANDSHAKE;
    if (d.fOutxDsrFlow) v |= SERIAL_DSR_HANDSHAKE;
    if (d.fDsrSensitivity) v |= SERIAL_DSR_SENSITIVITY;
    if (d.fAbortOnError) v |= SERIAL_ERROR_ABORT;
    return v;
}

// Builds the FlowReplace bit set from the DCB's XON/XOFF, error-character, null-stripping and RTS
// settings.
ULONG FlowReplace(const DCB& d)
{
    ULONG v = 0;
    if (d.fOutX) v |= SERIAL_AUTO_TRANSMIT;
    if (d.fInX) v |= SERIAL_AUTO_RECEIVE;
    if (d.fErrorChar) v |= SERIAL_ERROR_CHAR;
    if (d.fNull) v |= SERIAL_NULL_STRIPPING;
    if (d.fTXContinueOnXoff) v |= SERIAL_XOFF_CONTINUE;
    static const ULONG kRts[4] = {0, SERIAL_RTS_CONTROL, SERIAL_RTS_HANDSHAKE, SERIAL_TRANSMIT_TOGGLE};
    // The two-bit fRtsControl value indexes the table directly. RTS_CONTROL_HANDSHAKE (2) picks
    // SERIAL_RTS_HANDSHAKE, and RTS_CONTROL_DISABLE (0) adds no bit. The mask keeps the index
    // inside the four entries.
    v |= kRts[d.fRtsControl & 3];
    return v;
}

// Fills only the DCB's flow-control fields and limits from a handflow record read back from the
// device; every other field keeps its value.
void FromHandFlow(const SERIAL_HANDFLOW& h, DCB& d)
{
    ULONG c = h.ControlHandShake, f = h.FlowReplace;
    // When both DTR bits come back set, the handshake bit wins, so the result is
    // DTR_CONTROL_HANDSHAKE.
    d.fDtrControl = (c & SERIAL_DTR_HANDSHAKE) ? DTR_CONTROL_HANDSHAKE
                    : (c & SERIAL_DTR_CONTROL) ? DTR_CONTROL_ENABLE
                                               : DTR_CONTROL_DISABLE;
    d.fOutxCtsFlow = (c & SERIAL_CTS_HANDSHAKE) != 0;
    d.fOutxDsrFlow = (c & SERIAL_DSR_HANDSHAKE) != 0;
    d.fDsrSensitivity = (c & SERIAL_DSR_SENSITIVITY) != 0;
    d.fAbortOnError = (c & SERIAL_ERROR_ABORT) != 0;
    d.fOutX = (f & SERIAL_AUTO_TRANSMIT) != 0;
    d.fInX = (f & SERIAL_AUTO_RECEIVE) != 0;
    d.fErrorChar = (f & SERIAL_ERROR_CHAR) != 0;
    d.fNull = (f & SERIAL_NULL_STRIPPING) != 0;
    d.fTXContinueOnXoff = (f & SERIAL_XOFF_CONTINUE) != 0;
    // Any RTS value other than the three known ones, including zero, reads back as
    // RTS_CONTROL_DISABLE.
    switch (f & SERIAL_RTS_MASK) {
    case SERIAL_RTS_CONTROL:
        d.fRtsControl = RTS_CONTROL_ENABLE;
        break;
    case SERIAL_RTS_HANDSHAKE:
        d.fRtsControl = RTS_CONTROL_HANDSHAKE;
        break;
    case SERIAL_TRANSMIT_TOGGLE:
        d.fRtsControl = RTS_CONTROL_TOGGLE;
        break;
    default:
        d.fRtsControl = RTS_CONTROL_DISABLE;
    }
    // The device keeps the limits as ULONG, and only the low 16 bits fit the DCB's WORD fields, so
    // 70000 would read back as 4464.
    d.XonLim = static_cast<WORD>(h.XonLimit);
    d.XoffLim = static_cast<WORD>(h.XoffLimit);
}

} // namespace

// Applies a DCB as four requests in a fixed order: baud rate, line control, special characters,
// then handflow. && stops at the first failure and leaves that request's error. Requests already
// sent are not undone here.
QVL_PLAT_API BOOL SetCommState(HANDLE file, LPDCB dcb)
{
    if (NullArgument(dcb)) return FALSE;
    const DCB& d = *dcb;
    SERIAL_BAUD_RATE baud{d.BaudRate};
    SERIAL_LINE_CONTROL line{d.StopBits, d.Parity, d.ByteSize};
    SERIAL_CHARS chars{static_cast<UCHAR>(d.EofChar), static_cast<UCHAR>(d.ErrorChar), 0,
                       static_cast<UCHAR>(d.EvtChar), static_cast<UCHAR>(d.XonChar),   static_cast<UCHAR>(d.XoffChar)};
    SERIAL_HANDFLOW flow{ControlHandShake(d), FlowReplace(d), d.XonLim, d.XoffLim};
    return Send(file, IOCTL_SERIAL_SET_BAUD_RATE, baud) && Send(file, IOCTL_SERIAL_SET_LINE_CONTROL, line) &&
           Send(file, IOCTL_SERIAL_SET_CHARS, chars) && Send(file, IOCTL_SERIAL_SET_HANDFLOW, flow);
}

// Reads the four records in the same order SetCommState writes them. *dcb is written only after
// all four succeed, so on failure the caller's record is left untouched.
QVL_PLAT_API BOOL GetCommState(HANDLE file, LPDCB dcb)
{
    if (NullArgument(dcb)) return FALSE;
    SERIAL_BAUD_RATE baud{};
    SERIAL_LINE_CONTROL line{};
    SERIAL_CHARS chars{};
    SERIAL_HANDFLOW flow{};
    if (!Get(file, IOCTL_SERIAL_GET_BAUD_RATE, &baud) || !Get(file, IOCTL_SERIAL_GET_LINE_CONTROL, &line) ||
        !Get(file, IOCTL_SERIAL_GET_CHARS, &chars) || !Get(file, IOCTL_SERIAL_GET_HANDFLOW, &flow))
        return FALSE;
    DCB d;
    // Zeroing first gives every DCB field that this function does not set a defined value.
    std::memset(&d, 0, sizeof d);
    d.DCBlength = sizeof(DCB);
    d.BaudRate = baud.BaudRate;
    // fBinary is reported set on every read. fParity is derived from the mode, so NO_PARITY gives
    // 0 and any other mode gives 1.
    d.fBinary = 1;
    d.fParity = line.Parity != NO_PARITY;
    d.ByteSize = line.WordLength;
    d.Parity = line.Parity;
    d.StopBits = line.StopBits;
    d.EofChar = static_cast<char>(chars.EofChar);
    d.ErrorChar = static_cast<char>(chars.ErrorChar);
    d.EvtChar = static_cast<char>(chars.EventChar);
    d.XonChar = static_cast<char>(chars.XonChar);
    d.XoffChar = static_cast<char>(chars.XoffChar);
    FromHandFlow(flow, d);
    *dcb = d;
    return TRUE;
}

QVL_PLAT_API BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts)
{
    if (NullArgument(timeouts)) return FALSE;
    SERIAL_TIMEOUTS t;
    std::memcpy(&t, timeouts, sizeof t);
    return Send(file, IOCTL_SERIAL_SET_TIMEOUTS, t);
}

QVL_PLAT_API BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts)
{
    if (NullArgument(timeouts)) return FALSE;
    SERIAL_TIMEOUTS t{};
    if (!Get(file, IOCTL_SERIAL_GET_TIMEOUTS, &t)) return FALSE;
    std::memcpy(timeouts, &t, sizeof t);
    return TRUE;
}

QVL_PLAT_API BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue)
{
    return Send(file, IOCTL_SERIAL_SET_QUEUE_SIZE, SERIAL_QUEUE_SIZE{inQueue, outQueue});
}

// Both out-parameters are optional, and a null one skips its part. The status request is still
// sent, and its failure returns FALSE before anything is written.
QVL_PLAT_API BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT stat)
{
    SERIAL_STATUS s{};
    if (!Get(file, IOCTL_SERIAL_GET_COMMSTATUS, &s)) return FALSE;
    if (errors) {
        DWORD e = 0;
        // Each SERIAL_ERROR_ bit is translated to its CE_ counterpart; status bits not tested here
        // are dropped.
        if (s.Errors & SERIAL_ERROR_QUEUEOVERRUN) e |= CE_RXOVER;
        if (s.Errors & SERIAL_ERROR_OVERRUN) e |= CE_OVERRUN;
        if (s.Errors & SERIAL_ERROR_PARITY) e |= CE_RXPARITY;
        if (s.Errors & SERIAL_ERROR_FRAMING) e |= CE_FRAME;
        if (s.Errors & SERIAL_ERROR_BREAK) e |= CE_BREAK;
        *errors = e;
    }
    if (stat) {
        // Zeroing first leaves every COMSTAT field not filled below at zero.
        std::memset(stat, 0, sizeof *stat);
        stat->fCtsHold = (s.HoldReasons & 0x01) != 0;
        stat->fDsrHold = (s.HoldReasons & 0x02) != 0;
        stat->fRlsdHold = (s.HoldReasons & 0x04) != 0;
        stat->fXoffHold = (s.HoldReasons & 0x08) != 0;
        stat->fXoffSent = (s.HoldReasons & 0x10) != 0;
        stat->fEof = s.EofReceived != 0;
        stat->fTxim = s.WaitForImmediate != 0;
        stat->cbInQue = s.AmountInInQueue;
        stat->cbOutQue = s.AmountInOutQueue;
    }
    return TRUE;
}

// Only the CTS, DSR, ring and RLSD bits of the device's status reach the caller; any other bits
// are masked off.
QVL_PLAT_API BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus)
{
    if (NullArgument(modemStatus)) return FALSE;
    ULONG msr = 0;
    if (!Get(file, IOCTL_SERIAL_GET_MODEMSTATUS, &msr)) return FALSE;
    *modemStatus = msr & (MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON);
    return TRUE;
}

QVL_PLAT_API BOOL PurgeComm(HANDLE file, DWORD flags)
{
    // The PURGE_ flags are the SERIAL_PURGE_ ones.
    return Send(file, IOCTL_SERIAL_PURGE, ULONG{flags});
}

// The table is indexed by the escape value. SETXOFF (1) through CLRBREAK (9) map in order, so
// SETDTR (5) sends IOCTL_SERIAL_SET_DTR. Slot 0 is never sent.
QVL_PLAT_API BOOL EscapeCommFunction(HANDLE file, DWORD function)
{
    static const DWORD kCodes[] = {0,
                                   IOCTL_SERIAL_SET_XOFF,
                                   IOCTL_SERIAL_SET_XON,
                                   IOCTL_SERIAL_SET_RTS,
                                   IOCTL_SERIAL_CLR_RTS,
                                   IOCTL_SERIAL_SET_DTR,
                                   IOCTL_SERIAL_CLR_DTR,
                                   IOCTL_SERIAL_RESET_DEVICE,
                                   IOCTL_SERIAL_SET_BREAK_ON,
                                   IOCTL_SERIAL_SET_BREAK_OFF};
    // Zero and anything from 10 up are refused with ERROR_INVALID_PARAMETER before a request is
    // sent.
    if (function == 0 || function >= sizeof kCodes / sizeof kCodes[0]) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return Send(file, kCodes[function]);
}

QVL_PLAT_API BOOL SetCommMask(HANDLE file, DWORD mask) { return Send(file, IOCTL_SERIAL_SET_WAIT_MASK, ULONG{mask}); }

QVL_PLAT_API BOOL GetCommMask(HANDLE file, LPDWORD mask)
{
    if (NullArgument(mask)) return FALSE;
    ULONG m = 0;
    if (!Get(file, IOCTL_SERIAL_GET_WAIT_MASK, &m)) return FALSE;
    *mask = m;
    return TRUE;
}

// The mask pointer becomes the request's output buffer. With an OVERLAPPED the call can return
// ERROR_IO_PENDING, and the mask is written only when the wait completes, so it must stay valid
// until then.
QVL_PLAT_API BOOL WaitCommEvent(HANDLE file, LPDWORD mask, LPOVERLAPPED overlapped)
{
    if (NullArgument(mask)) return FALSE;
    DWORD returned = 0;
    return DeviceIoControl(file, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, mask, sizeof *mask, &returned, overlapped);
}
