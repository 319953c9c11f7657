// Win32 subset: the registry.
//
// One registry per process, kept in memory (registry_store.h). Keys are
// named by backslash-separated paths under the predefined roots and compared
// without case; values are typed bytes, stored and returned exactly as they
// were set: a string value is terminated only when its writer included the
// terminator, as on Windows. Subkeys and values are enumerated in the order
// they were created. The calls return a Win32 error code (ERROR_SUCCESS,
// ERROR_FILE_NOT_FOUND, ERROR_NO_MORE_ITEMS, ERROR_MORE_DATA ...) and leave
// the thread's last error alone.
#pragma once

typedef HKEY* PHKEY;
typedef BYTE* LPBYTE;
typedef DWORD ACCESS_MASK;
typedef ACCESS_MASK REGSAM;
typedef LONG LSTATUS;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)0x80000005u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_RESOURCE_LIST 8u
#define REG_QWORD 11u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

#ifndef ERROR_BADKEY
#define ERROR_BADKEY 1010u
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018u
#endif

// A null or empty subKey opens (creates) a new handle of hKey itself.
QVL_PLAT_API LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result);
QVL_PLAT_API LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                                     REGSAM samDesired, LPSECURITY_ATTRIBUTES sa, PHKEY result, LPDWORD disposition);
// Closing a predefined root succeeds and does nothing.
QVL_PLAT_API LSTATUS RegCloseKey(HKEY hKey);

// name gets the index-th subkey's name; *nameChars holds the buffer's size in
// characters and gets the name's length without its terminator. Past the last
// subkey: ERROR_NO_MORE_ITEMS; a buffer too small: ERROR_MORE_DATA.
QVL_PLAT_API LSTATUS RegEnumKeyExA(HKEY hKey, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved,
                                   LPSTR keyClass, LPDWORD classChars, PFILETIME lastWriteTime);
// The index-th value: its name as for RegEnumKeyExA, its type and its data.
// Data too large for *dataBytes: ERROR_MORE_DATA with *dataBytes the size
// needed; a null data pointer asks for the size alone.
QVL_PLAT_API LSTATUS RegEnumValueA(HKEY hKey, DWORD index, LPSTR valueName, LPDWORD valueNameChars, LPDWORD reserved,
                                   LPDWORD type, LPBYTE data, LPDWORD dataBytes);
// A null or empty valueName names the key's default value.
QVL_PLAT_API LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                      LPDWORD dataBytes);
QVL_PLAT_API LSTATUS RegSetValueExA(HKEY hKey, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                    DWORD dataBytes);
QVL_PLAT_API LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR valueName);
// Deletes a key without subkeys (one with subkeys: ERROR_ACCESS_DENIED).
QVL_PLAT_API LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR subKey);
// Counts and longest lengths (names in characters without the terminator,
// data in bytes) of a key's subkeys and values; any out pointer may be null.
QVL_PLAT_API LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR keyClass, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                                      LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values,
                                      LPDWORD maxValueNameChars, LPDWORD maxValueBytes, LPDWORD securityDescriptorBytes,
                                      PFILETIME lastWriteTime);
