// Win32 subset: the COMM calls of a serial port opened with CreateFileA
// ("COM3", "\\.\COM3"). As on Windows each call becomes one or more serial
// control requests (serial_ioctl.h) sent to the port's device; a call fails
// (FALSE, GetLastError) with the first request that fails. Reads and writes
// of the port are ReadFile and WriteFile, timed by the port's COMMTIMEOUTS.
#pragma once

typedef struct _DCB {
    DWORD DCBlength; // sizeof(DCB), 28
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
} DCB, *LPDCB;

#define DTR_CONTROL_DISABLE 0x00u
#define DTR_CONTROL_ENABLE 0x01u
#define DTR_CONTROL_HANDSHAKE 0x02u
#define RTS_CONTROL_DISABLE 0x00u
#define RTS_CONTROL_ENABLE 0x01u
#define RTS_CONTROL_HANDSHAKE 0x02u
#define RTS_CONTROL_TOGGLE 0x03u

#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2

#define CBR_9600 9600u
#define CBR_19200 19200u
#define CBR_38400 38400u
#define CBR_57600 57600u
#define CBR_115200 115200u

typedef struct _COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;

#define MAXDWORD 0xFFFFFFFFu

typedef struct _COMSTAT {
    DWORD fCtsHold : 1;
    DWORD fDsrHold : 1;
    DWORD fRlsdHold : 1;
    DWORD fXoffHold : 1;
    DWORD fXoffSent : 1;
    DWORD fEof : 1;
    DWORD fTxim : 1;
    DWORD fReserved : 25;
    DWORD cbInQue;
    DWORD cbOutQue;
} COMSTAT, *LPCOMSTAT;

// ClearCommError errors
#define CE_RXOVER 0x0001u
#define CE_OVERRUN 0x0002u
#define CE_RXPARITY 0x0004u
#define CE_FRAME 0x0008u
#define CE_BREAK 0x0010u

// GetCommModemStatus
#define MS_CTS_ON 0x0010u
#define MS_DSR_ON 0x0020u
#define MS_RING_ON 0x0040u
#define MS_RLSD_ON 0x0080u

// PurgeComm
#define PURGE_TXABORT 0x0001u
#define PURGE_RXABORT 0x0002u
#define PURGE_TXCLEAR 0x0004u
#define PURGE_RXCLEAR 0x0008u

// EscapeCommFunction
#define SETXOFF 1u
#define SETXON 2u
#define SETRTS 3u
#define CLRRTS 4u
#define SETDTR 5u
#define CLRDTR 6u
#define RESETDEV 7u
#define SETBREAK 8u
#define CLRBREAK 9u

// SetCommMask / WaitCommEvent
#define EV_RXCHAR 0x0001u
#define EV_RXFLAG 0x0002u
#define EV_TXEMPTY 0x0004u
#define EV_CTS 0x0008u
#define EV_DSR 0x0010u
#define EV_RLSD 0x0020u
#define EV_BREAK 0x0040u
#define EV_ERR 0x0080u
#define EV_RING 0x0100u

// The state is checked by the port's driver (a bad baud rate, byte size,
// parity or stop-bit value: ERROR_INVALID_PARAMETER).
QVL_PLAT_API BOOL SetCommState(HANDLE file, LPDCB dcb);
QVL_PLAT_API BOOL GetCommState(HANDLE file, LPDCB dcb);
QVL_PLAT_API BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
QVL_PLAT_API BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
QVL_PLAT_API BOOL SetupComm(HANDLE file, DWORD inQueue, DWORD outQueue);
// Reads and clears the port's error state; stat (may be null) gets the
// queue counts.
QVL_PLAT_API BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT stat);
QVL_PLAT_API BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus);
QVL_PLAT_API BOOL PurgeComm(HANDLE file, DWORD flags);
QVL_PLAT_API BOOL EscapeCommFunction(HANDLE file, DWORD function);
QVL_PLAT_API BOOL SetCommMask(HANDLE file, DWORD mask);
QVL_PLAT_API BOOL GetCommMask(HANDLE file, LPDWORD mask);
// Waits for one of the events of the mask; with an OVERLAPPED it may pend
// as any other request. A new SetCommMask ends a waiting call with *mask 0.
QVL_PLAT_API BOOL WaitCommEvent(HANDLE file, LPDWORD mask, LPOVERLAPPED overlapped);
