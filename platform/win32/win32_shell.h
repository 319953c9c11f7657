// Win32 subset: profile (INI) files, the shell's common documents folder,
// directories, file attributes and the debugger output.
//
// Paths are the host's; a backslash in a path stands for the host's
// separator, so that "folder\\name.ini" built the Windows way works.
// The common documents folder is "Users/Public/Documents" under the
// machine's root directory, the environment variable QVL_MACHINE_ROOT; with
// it unset the folder is not found.
#pragma once

typedef int32_t INT;
#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define CSIDL_COMMON_DOCUMENTS 0x002E
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0

// The folder's path, at most MAX_PATH bytes with its terminator; with
// CSIDL_FLAG_CREATE a missing folder is made.
QVL_PLAT_API HRESULT SHGetFolderPathA(HWND owner, int folder, HANDLE token, DWORD flags, LPSTR path);
// Makes one directory; FALSE with ERROR_ALREADY_EXISTS or ERROR_PATH_NOT_FOUND.
QVL_PLAT_API BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES attributes);

#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
// What a path names: FILE_ATTRIBUTE_DIRECTORY for a directory,
// FILE_ATTRIBUTE_NORMAL for anything else; INVALID_FILE_ATTRIBUTES with
// ERROR_FILE_NOT_FOUND when nothing is there (ERROR_PATH_NOT_FOUND when a
// folder of the path is a file), ERROR_INVALID_PARAMETER for no path.
QVL_PLAT_API DWORD GetFileAttributesA(LPCSTR path);
#define GetFileAttributes GetFileAttributesA

// Profile files: "[section]" lines and "key=value" lines; names compare
// without case, keys and values are trimmed of blanks. The value (or the
// default when the file, section or key is missing) is copied cut to
// size - 1 characters and terminated; returns the characters copied.
QVL_PLAT_API DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size,
                                            LPCSTR file);
QVL_PLAT_API UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file);
// Sets key in section (both made when missing); a null value removes the
// key, a null key the section. FALSE when the file cannot be written.
QVL_PLAT_API BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file);

// The debugger output: kept in memory for tests (platform_debug_output.h).
QVL_PLAT_API void OutputDebugStringA(LPCSTR text);
