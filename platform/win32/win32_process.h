// Win32 subset: starting a program as a child process.
//
// CreateProcessA runs a program on the host without a shell. The command
// line is split into the child's arguments by the Windows rules: blanks
// (spaces, tabs) separate arguments; a double quote begins or ends a quoted
// part, in which blanks are kept; 2n backslashes before a double quote give
// n backslashes and the quote begins or ends a quoted part, 2n+1 give n
// backslashes and a literal quote; other backslashes are kept as they are.
// The first argument, the program's name, ends at the first blank outside
// double quotes and keeps its backslashes.
//
// With applicationName, that file is run and the command line gives the
// arguments (its first one the program's name as the child sees it); without
// it, the program's name is looked up on the host's PATH. The process and
// thread handles of PROCESS_INFORMATION are both the child process: each is
// signalled when the child ends and each must be closed. The subset keeps no
// other part of the child's set-up: the attributes, the inheritance, the
// creation flags, the environment block and the folder must be the
// defaults (null, FALSE, 0), STARTUPINFOA may be left zeroed.
#pragma once

#define STILL_ACTIVE 259u

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Starts the child; FALSE with ERROR_FILE_NOT_FOUND when the program is not
// found, ERROR_ACCESS_DENIED when it cannot run, ERROR_INVALID_PARAMETER for
// no program name, a missing PROCESS_INFORMATION or a set-up the subset
// does not keep.
QVL_PLAT_API BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                                 LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                                 LPVOID environment, LPCSTR currentDirectory, LPSTARTUPINFOA startupInfo,
                                 LPPROCESS_INFORMATION processInformation);
#define CreateProcess CreateProcessA

// The child's exit code, STILL_ACTIVE while it runs (a child ended by a
// signal answers 128 + the signal's number).
QVL_PLAT_API BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);
