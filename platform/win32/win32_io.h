// Win32 subset: device files and overlapped device I/O over the simulated
// machine's device namespace.
//
// CreateFileA opens a file object of a registered device ("\\.\qvl0",
// "COM3", "\\.\COM3"); a name the namespace does not know fails with
// ERROR_FILE_NOT_FOUND. DeviceIoControl, ReadFile and WriteFile become
// requests of that device. Without an OVERLAPPED they wait for completion;
// with one they either complete at once (TRUE, the event signalled) or fail
// with ERROR_IO_PENDING and complete later by writing the OVERLAPPED's
// status and signalling its event. CancelIo cancels the calling thread's
// requests on the handle; CloseHandle of a device file cancels every request
// still pending on it, waits until none is left, then runs the device's
// clean-up and close.
#pragma once

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_OVERLAPPED 0x40000000u

#ifndef ERROR_NOACCESS
#define ERROR_NOACCESS 998u
#endif
#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168u
#endif
#ifndef ERROR_INVALID_USER_BUFFER
#define ERROR_INVALID_USER_BUFFER 1784u
#endif

// Status words kept in OVERLAPPED::Internal.
#define STATUS_PENDING 0x00000103u

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;     // status of the request; STATUS_PENDING while pending
    ULONG_PTR InternalHigh; // bytes transferred
    union {
        struct {
            DWORD Offset;
            DWORD OffsetHigh;
        } s;
        PVOID Pointer;
    } u;
    HANDLE hEvent; // reset when the request starts, set when it completes
} OVERLAPPED, *LPOVERLAPPED;

#define HasOverlappedIoCompleted(ov) ((ov)->Internal != STATUS_PENDING)

// Control-code layout.
#define CTL_CODE(type, function, method, access)                                                                       \
    (((DWORD)(type) << 16) | ((DWORD)(access) << 14) | ((DWORD)(function) << 2) | (DWORD)(method))
#define METHOD_BUFFERED 0u
#define METHOD_IN_DIRECT 1u
#define METHOD_OUT_DIRECT 2u
#define METHOD_NEITHER 3u
#define FILE_ANY_ACCESS 0u
#define FILE_READ_ACCESS 1u
#define FILE_WRITE_ACCESS 2u

QVL_PLAT_API HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES sa, DWORD creation,
                                DWORD flags, HANDLE templateFile);
#define CreateFile CreateFileA

QVL_PLAT_API BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inLength, LPVOID out, DWORD outLength,
                                  LPDWORD returned, LPOVERLAPPED overlapped);
QVL_PLAT_API BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD read, LPOVERLAPPED overlapped);
QVL_PLAT_API BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD written, LPOVERLAPPED overlapped);
QVL_PLAT_API BOOL FlushFileBuffers(HANDLE file);

// wait FALSE on a pending request: FALSE with ERROR_IO_INCOMPLETE.
QVL_PLAT_API BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
QVL_PLAT_API BOOL CancelIo(HANDLE file);
