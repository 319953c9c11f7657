// Base types of the kernel side: statuses, counted strings, GUIDs, levels.
//
// The integer types are the Win32 subset's (win32.h), so that kernel and user
// code of one process agree on them. NTSTATUS values come from the one list
// in ntstatus_list.h.
#pragma once

#include "win32.h"

#include <cstddef>
#include <cstdint>

#if defined(__GNUC__)
#define QVL_KMDF_API extern "C" __attribute__((visibility("default")))
#else
#define QVL_KMDF_API extern "C"
#endif

typedef LONG NTSTATUS;
typedef NTSTATUS* PNTSTATUS;
typedef char16_t WCHAR;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef char* PCHAR;
typedef const char* PCSTR;
typedef ULONG* PULONG;
typedef USHORT* PUSHORT;
typedef UCHAR* PUCHAR;
typedef BOOLEAN* PBOOLEAN;
typedef LONG* PLONG;
typedef ULONGLONG* PULONGLONG;
typedef LONGLONG* PLONGLONG;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
typedef ULONG_PTR KAFFINITY;
typedef char CCHAR;

#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)
#define NT_INFORMATION(status) ((static_cast<ULONG>(status) >> 30) == 1u)
#define NT_WARNING(status) ((static_cast<ULONG>(status) >> 30) == 2u)
#define NT_ERROR(status) ((static_cast<ULONG>(status) >> 30) == 3u)

// Every status of the list as a constant (STATUS_PENDING is win32_io.h's).
#define QVL_NTSTATUS(name, value, error) inline constexpr NTSTATUS name = static_cast<NTSTATUS>(value);
#define QVL_NTSTATUS_MACRO(name, value, error)
#include "ntstatus_list.h"
#undef QVL_NTSTATUS

// Counted wide string: lengths in bytes, not necessarily NUL-terminated.
typedef struct _UNICODE_STRING {
    USHORT Length;
    USHORT MaximumLength;
    PWSTR Buffer;
} UNICODE_STRING;
typedef UNICODE_STRING* PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID;
#endif
typedef const GUID* LPCGUID;

inline bool operator==(const GUID& a, const GUID& b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i]) return false;
    return true;
}

// Execution levels. They are a checked value of each thread here, not a real
// processor level (see the framework's notes).
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
#define PASSIVE_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define DIRQL_LEVEL 8

typedef enum _KPROCESSOR_MODE { KernelMode, UserMode } KPROCESSOR_MODE;
