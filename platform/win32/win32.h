// The Win32 user-mode subset the libraries are written against.
//
// Declarations are our own, written from the documented behaviour of each
// call; the implementation maps them onto POSIX threads and the simulated
// machine. Only what the system calls is here. Calls keep their Windows
// names and semantics: BOOL results, GetLastError codes, wait results.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Base types and constants
// ---------------------------------------------------------------------------
#define WINAPI
#define CALLBACK
#define APIENTRY

#if defined(__GNUC__)
#define QVL_PLAT_API extern "C" __attribute__((visibility("default")))
#else
#define QVL_PLAT_API extern "C"
#endif

typedef int BOOL;
typedef uint8_t BOOLEAN;
typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef uint16_t WORD;
typedef uint16_t USHORT;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
typedef char CHAR;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef DWORD* LPDWORD;
typedef BOOL* LPBOOL;
typedef LONG* LPLONG;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE HWND;
typedef HANDLE HINSTANCE;
typedef HANDLE HMODULE;
typedef HANDLE HKEY;

typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
#define INFINITE 0xFFFFFFFFu

// Wait results
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259u

// Error codes (GetLastError)
#define ERROR_SUCCESS 0u
#define NO_ERROR 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_NOT_READY 21u
#define ERROR_BAD_COMMAND 22u
#define ERROR_BAD_LENGTH 24u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_HANDLE_EOF 38u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_BUSY 170u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_NOT_OWNER 288u
#define ERROR_TOO_MANY_POSTS 298u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_INCOMPLETE 996u
#define ERROR_IO_PENDING 997u
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define ERROR_INTERNAL_ERROR 1359u
#define ERROR_NO_SYSTEM_RESOURCES 1450u
#define ERROR_TIMEOUT 1460u

// Results of the shell and of the component interfaces (DirectDraw), with
// their documented values.
typedef int32_t HRESULT;
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL ((HRESULT)0x80004001u)
#define E_NOINTERFACE ((HRESULT)0x80004002u)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define E_INVALIDARG ((HRESULT)0x80070057u)

QVL_PLAT_API DWORD GetLastError(void);
QVL_PLAT_API void SetLastError(DWORD code);

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// ---------------------------------------------------------------------------
// Handles and synchronisation objects
// ---------------------------------------------------------------------------
QVL_PLAT_API BOOL CloseHandle(HANDLE h);

// Events: manual-reset events stay signalled until reset; auto-reset events
// release one waiter and reset themselves.
QVL_PLAT_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCSTR name);
QVL_PLAT_API BOOL SetEvent(HANDLE h);
QVL_PLAT_API BOOL ResetEvent(HANDLE h);
#define CreateEvent CreateEventA

// Mutexes are recursive for their owner and become abandoned when the owning
// thread ends while holding them (the next wait returns WAIT_ABANDONED).
QVL_PLAT_API HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCSTR name);
QVL_PLAT_API BOOL ReleaseMutex(HANDLE h);
#define CreateMutex CreateMutexA

// Counting semaphores; a release past the maximum fails with
// ERROR_TOO_MANY_POSTS and leaves the count unchanged.
QVL_PLAT_API HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES sa, LONG initialCount, LONG maximumCount, LPCSTR name);
QVL_PLAT_API BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LPLONG previousCount);
#define CreateSemaphore CreateSemaphoreA

QVL_PLAT_API DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds);
QVL_PLAT_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Critical sections: recursive for their owner; never abandoned.
typedef struct _CRITICAL_SECTION {
    void* impl;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

QVL_PLAT_API void InitializeCriticalSection(LPCRITICAL_SECTION cs);
QVL_PLAT_API void EnterCriticalSection(LPCRITICAL_SECTION cs);
QVL_PLAT_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);
QVL_PLAT_API void LeaveCriticalSection(LPCRITICAL_SECTION cs);
QVL_PLAT_API void DeleteCriticalSection(LPCRITICAL_SECTION cs);

// Interlocked operations (sequentially consistent).
QVL_PLAT_API LONG InterlockedIncrement(LONG volatile* target);
QVL_PLAT_API LONG InterlockedDecrement(LONG volatile* target);
QVL_PLAT_API LONG InterlockedExchange(LONG volatile* target, LONG value);
QVL_PLAT_API LONG InterlockedExchangeAdd(LONG volatile* target, LONG value);
QVL_PLAT_API LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

#define CREATE_SUSPENDED 0x00000004u

#define THREAD_PRIORITY_IDLE (-15)
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7FFFFFFF

// A thread handle is signalled when the thread ends.
QVL_PLAT_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES sa, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                                 LPVOID parameter, DWORD flags, LPDWORD threadId);
QVL_PLAT_API DWORD ResumeThread(HANDLE thread);
QVL_PLAT_API BOOL SetThreadPriority(HANDLE thread, int priority);
QVL_PLAT_API int GetThreadPriority(HANDLE thread);
QVL_PLAT_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
// POSIX cannot kill one thread of a process safely, so TerminateThread ends
// the thread as far as every other thread can see: the exit code is fixed,
// the handle becomes signalled, the mutexes the thread owns are abandoned
// (the next wait gets WAIT_ABANDONED) and waits on the handle and
// CloseHandle are safe at once. The thread itself is not stopped: a wait or
// Sleep it is blocked in returns at once (waits: WAIT_FAILED,
// ERROR_OPERATION_ABORTED), as does every later one, so a thread that checks
// its waits winds down; its code runs on until it returns. Callers must keep
// what the thread touches alive until it has returned. A suspended thread
// that is terminated never runs.
QVL_PLAT_API BOOL TerminateThread(HANDLE thread, DWORD exitCode);
QVL_PLAT_API HANDLE GetCurrentThread(void);
QVL_PLAT_API DWORD GetCurrentThreadId(void);
QVL_PLAT_API DWORD GetCurrentProcessId(void);

// ---------------------------------------------------------------------------
// Timer queues
// ---------------------------------------------------------------------------
typedef void(CALLBACK* WAITORTIMERCALLBACK)(PVOID parameter, BOOLEAN timerOrWaitFired);

#define WT_EXECUTEDEFAULT 0x00000000u
#define WT_EXECUTEINTIMERTHREAD 0x00000020u
#define WT_EXECUTEONLYONCE 0x00000008u

// queue must be null (the default queue). The first call comes dueTime ms
// from now, then every period ms; period 0 (or WT_EXECUTEONLYONCE) makes a
// one-shot timer, which stays to be deleted after it has fired.
QVL_PLAT_API BOOL CreateTimerQueueTimer(PHANDLE timer, HANDLE queue, WAITORTIMERCALLBACK callback, PVOID parameter,
                                        DWORD dueTime, DWORD period, ULONG flags);
// Once it returns, the timer's callback is never started again. A callback
// that is running at the time:
// - completionEvent null: may still be running; fails with ERROR_IO_PENDING
//   (the timer is deleted all the same);
// - INVALID_HANDLE_VALUE: the call waits until it has finished, except when
//   the callback deletes its own timer (no wait, TRUE);
// - an event handle: fails with ERROR_IO_PENDING and the event is signalled
//   when the callback has finished (at once when none was running).
// Callbacks run one at a time on the one timer thread, in due order; a
// periodic timer that falls behind fires once for every period missed.
QVL_PLAT_API BOOL DeleteTimerQueueTimer(HANDLE queue, HANDLE timer, HANDLE completionEvent);

// ---------------------------------------------------------------------------
// Time
// ---------------------------------------------------------------------------
QVL_PLAT_API void Sleep(DWORD milliseconds);
// Milliseconds since the platform clock's start; wraps at 2^32.
QVL_PLAT_API DWORD timeGetTime(void);
QVL_PLAT_API DWORD GetTickCount(void);
QVL_PLAT_API BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
QVL_PLAT_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);

// ---------------------------------------------------------------------------
// System information
// ---------------------------------------------------------------------------
typedef struct _MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;

QVL_PLAT_API BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);

typedef struct _SYSTEM_INFO {
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

#define PROCESSOR_ARCHITECTURE_INTEL 0
#define PROCESSOR_ARCHITECTURE_AMD64 9

QVL_PLAT_API void GetSystemInfo(LPSYSTEM_INFO info);

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    CHAR szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

#define VER_PLATFORM_WIN32_NT 2

// Reports Windows NT 6.1 (a "later NT" system) on this platform.
QVL_PLAT_API BOOL GetVersionExA(LPOSVERSIONINFOA info);
#define GetVersionEx GetVersionExA
#define OSVERSIONINFO OSVERSIONINFOA

// ---------------------------------------------------------------------------
// Message boxes
// ---------------------------------------------------------------------------
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_ICONERROR 0x00000010u
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7

// With no desktop, the box is written to stderr and answered with its
// default button; tests can script the answers (platform_messagebox.h).
QVL_PLAT_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
#define MessageBox MessageBoxA

// Device files and overlapped device I/O.
#include "win32_io.h"
// The registry.
#include "win32_registry.h"
// Serial ports (COMM calls).
#include "win32_comm.h"
// Profile files, shell folders, directories, debugger output.
#include "win32_shell.h"
// Child processes.
#include "win32_process.h"
