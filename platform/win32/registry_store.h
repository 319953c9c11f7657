// The process's registry: a thread-safe in-memory tree of keys and values.
//
// The Win32 Reg*A calls and the kernel framework's registry calls are both
// written on this store; the simulated machine seeds it at boot the way
// installation and Plug and Play would, and tests seed layouts of their own.
//
// - A key is reached from a root (one per predefined HKEY) by a path of
//   names separated by backslashes; empty names in a path are skipped, and
//   names compare without case. A key keeps the spelling it was created with.
// - A value has a name (empty: the key's default value), a type (REG_SZ,
//   REG_DWORD, REG_MULTI_SZ, REG_BINARY ...) and bytes, kept exactly as set.
// - Subkeys and values are enumerated in creation order; setting an existing
//   value keeps its place.
// - A Key stays valid while held; once its key is deleted (or the registry
//   reset) every call on it fails with ERROR_KEY_DELETED.
//
// Every call returns a Win32 error code.
#pragma once

#include "device_io.h" // QVL_PLAT_CXX
#include "win32.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvl::reg {

struct Node;
using Key = std::shared_ptr<Node>;

struct Value {
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

struct KeyInfo {
    DWORD subkeys = 0;
    DWORD maxSubkeyChars = 0; // longest subkey name, without terminator
    DWORD values = 0;
    DWORD maxValueNameChars = 0;
    DWORD maxValueBytes = 0;
};

// The root of a predefined key (HKEY_LOCAL_MACHINE ...), null for any other.
QVL_PLAT_CXX Key Root(HKEY predefined);

// ERROR_FILE_NOT_FOUND when a key of the path is missing.
QVL_PLAT_CXX DWORD Open(const Key& from, std::string_view path, Key* out);
// Creates the missing keys of the path; created (may be null) tells whether
// the last one is new.
QVL_PLAT_CXX DWORD Create(const Key& from, std::string_view path, Key* out, bool* created = nullptr);
// Deletes the key at path (not a root) with everything under it; with
// withSubkeys false a key that has subkeys is refused (ERROR_ACCESS_DENIED).
QVL_PLAT_CXX DWORD Delete(const Key& from, std::string_view path, bool withSubkeys);

// Past the last one: ERROR_NO_MORE_ITEMS.
QVL_PLAT_CXX DWORD SubkeyAt(const Key& key, DWORD index, std::string* name);
QVL_PLAT_CXX DWORD ValueAt(const Key& key, DWORD index, std::string* name, Value* value);

QVL_PLAT_CXX DWORD Query(const Key& key, std::string_view name, Value* value);
QVL_PLAT_CXX DWORD Set(const Key& key, std::string_view name, DWORD type, const void* data, size_t bytes);
QVL_PLAT_CXX DWORD DeleteValue(const Key& key, std::string_view name);
QVL_PLAT_CXX DWORD Info(const Key& key, KeyInfo* info);

// Empties every root; keys held before fail with ERROR_KEY_DELETED.
QVL_PLAT_CXX void Reset();

// Seeding helpers: create the key at path under root and set one value.
// Strings are stored with their terminator; a multi-string as each string
// with its terminator, then one more.
QVL_PLAT_CXX DWORD SetString(HKEY root, std::string_view path, std::string_view name, std::string_view text);
QVL_PLAT_CXX DWORD SetDword(HKEY root, std::string_view path, std::string_view name, DWORD value);
QVL_PLAT_CXX DWORD SetMultiString(HKEY root, std::string_view path, std::string_view name,
                                  const std::vector<std::string>& texts);
QVL_PLAT_CXX DWORD CreatePath(HKEY root, std::string_view path);

} // namespace qvl::reg
