// The Win32 registry calls over the process's registry store.
#include "device_io_internal.h"
#include "registry_store.h"
#include "win32.h"

#include <cstring>
#include <map>
#include <mutex>

using qvl::reg::Key;

namespace {

// Open key handles: numbers that no predefined root uses.
std::mutex g_handleLock;
// Maps each handle word handed out by NewHandle to its key. Holding the Key here keeps a node
// alive after it is deleted from the tree, so calls on such a handle still reach the store and
// fail there with ERROR_KEY_DELETED.
std::map<ULONG_PTR, Key> g_handles;
// Handles go 0x1000, 0x1004, 0x1008 and so on, and a word is not handed out again after
// RegCloseKey erases it.
ULONG_PTR g_nextHandle = 0x1000;

// Resolves a predefined root through the store and any other handle through the handle map. It
// returns null for an unknown or closed handle, which every caller turns into
// ERROR_INVALID_HANDLE.
Key KeyOf(HKEY hKey)
{
    if (qvl::reg::Root(hKey) != nullptr) {
        // The first registry use boots the machine, which seeds a new
        // registry: the root is taken after it.
        qvl::dev::RunBootHook();
        return qvl::reg::Root(hKey);
    }
    std::lock_guard<std::mutex> lock(g_handleLock);
    auto it = g_handles.find(reinterpret_cast<ULONG_PTR>(hKey));
    // The Key is copied out under the lock, so a concurrent RegCloseKey cannot free the node while
    // the caller is using it.
    return it == g_handles.end() ? nullptr : it->second;
}

HKEY NewHandle(Key key)
{
    std::lock_guard<std::mutex> lock(g_handleLock);
    ULONG_PTR word = g_nextHandle;
    g_nextHandle += 4;
    g_handles.emplace(word, std::move(key));
    return reinterpret_cast<HKEY>(word);
}

// A null name becomes empty: an empty subkey path resolves to the key itself, and an empty value
// name is the key's default value.
const char* Text(LPCSTR text) { return text ? text : ""; }

// Copies a name into a caller's buffer of *chars characters.
LSTATUS CopyName(const std::string& name, LPSTR out, LPDWORD chars)
{
    if (out == nullptr || chars == nullptr) return ERROR_INVALID_PARAMETER;
    // The buffer must also hold the terminator: "Run" needs *chars of at least 4 and leaves *chars
    // at 3. On ERROR_MORE_DATA, *chars is left as it was passed.
    if (name.size() + 1 > *chars) return ERROR_MORE_DATA;
    std::memcpy(out, name.c_str(), name.size() + 1);
    *chars = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Copies a value's type and data the way the query calls do.
LSTATUS CopyData(const qvl::reg::Value& value, LPDWORD type, LPBYTE data, LPDWORD bytes)
{
    if (data != nullptr && bytes == nullptr) return ERROR_INVALID_PARAMETER;
    if (type) *type = value.type;
    // With no size pointer, only the type is reported.
    if (bytes == nullptr) return ERROR_SUCCESS;
    auto size = static_cast<DWORD>(value.data.size());
    // The needed size is always written back, so a call with null data is a size query. If data is
    // too small, for example a 4-byte value with *bytes of 2, *bytes becomes 4 and ERROR_MORE_DATA
    // returns with nothing copied.
    bool fits = size <= *bytes;
    *bytes = size;
    if (data == nullptr) return ERROR_SUCCESS;
    if (!fits) return ERROR_MORE_DATA;
    if (size) std::memcpy(data, value.data.data(), size);
    return ERROR_SUCCESS;
}

// Writes an optional output only when the caller passed one.
void Store(LPDWORD out, DWORD value)
{
    if (out) *out = value;
}

} // namespace

QVL_PLAT_API LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR subKey, DWORD, REGSAM, PHKEY result)
{
    // The result is cleared right after this check, so every later failure leaves the caller a
    // null handle.
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Key from = KeyOf(hKey);
    if (from == nullptr) return ERROR_INVALID_HANDLE;
    Key key;
    // Even an empty path yields a new handle to the same node, so opening a root with no subkey
    // gives a non-root handle that RegCloseKey must release.
    if (DWORD error = qvl::reg::Open(from, Text(subKey), &key)) return static_cast<LSTATUS>(error);
    *result = NewHandle(std::move(key));
    return ERROR_SUCCESS;
}

QVL_PLAT_API LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES,
                                     PHKEY result, LPDWORD disposition)
{
    if (result == nullptr || subKey == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    Key from = KeyOf(hKey);
    if (from == nullptr) return ERROR_INVALID_HANDLE;
    Key key;
    bool created = false;
    // created reflects only the last key of the path: creating "A\\B" with A present and B missing
    // reports REG_CREATED_NEW_KEY.
    if (DWORD error = qvl::reg::Create(from, subKey, &key, &created)) return static_cast<LSTATUS>(error);
    Store(disposition, created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY);
    *result = NewHandle(std::move(key));
    return ERROR_SUCCESS;
}

QVL_PLAT_API LSTATUS RegCloseKey(HKEY hKey)
{
    // Predefined roots are not in the map, so closing one does nothing and succeeds.
    if (qvl::reg::Root(hKey)) return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(g_handleLock);
    // Erasing drops only the handle's reference. A closed or never-issued word gives
    // ERROR_INVALID_HANDLE.
    return g_handles.erase(reinterpret_cast<ULONG_PTR>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

QVL_PLAT_API LSTATUS RegEnumKeyExA(HKEY hKey, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD, LPSTR keyClass,
                                   LPDWORD classChars, PFILETIME lastWriteTime)
{
    Key key = KeyOf(hKey);
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    std::string subkey;
    // Indexes follow creation order; past the last subkey this returns ERROR_NO_MORE_ITEMS.
    if (DWORD error = qvl::reg::SubkeyAt(key, index, &subkey)) return static_cast<LSTATUS>(error);
    // name and nameChars are required, since CopyName refuses null pointers with
    // ERROR_INVALID_PARAMETER.
    if (LSTATUS error = CopyName(subkey, name, nameChars)) return error;
    // Keys carry no class. An empty class is written only when the buffer has room for the
    // terminator, and the class length and write time are reported as zero.
    if (keyClass && classChars && *classChars) keyClass[0] = '\0';
    Store(classChars, 0);
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

QVL_PLAT_API LSTATUS RegEnumValueA(HKEY hKey, DWORD index, LPSTR valueName, LPDWORD valueNameChars, LPDWORD,
                                   LPDWORD type, LPBYTE data, LPDWORD dataBytes)
{
    Key key = KeyOf(hKey);
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    std::string name;
    qvl::reg::Value value;
    if (DWORD error = qvl::reg::ValueAt(key, index, &name, &value)) return static_cast<LSTATUS>(error);
    // The name is copied first; if that fails, the type and data outputs are not touched.
    if (LSTATUS error = CopyName(name, valueName, valueNameChars)) return error;
    return CopyData(value, type, data, dataBytes);
}

QVL_PLAT_API LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                                      LPDWORD dataBytes)
{
    Key key = KeyOf(hKey);
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    qvl::reg::Value value;
    if (DWORD error = qvl::reg::Query(key, Text(valueName), &value)) return static_cast<LSTATUS>(error);
    return CopyData(value, type, data, dataBytes);
}

QVL_PLAT_API LSTATUS RegSetValueExA(HKEY hKey, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataBytes)
{
    Key key = KeyOf(hKey);
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    // Set copies the bytes. A null data pointer with a nonzero size is refused with
    // ERROR_INVALID_PARAMETER.
    return static_cast<LSTATUS>(qvl::reg::Set(key, Text(valueName), type, data, dataBytes));
}

QVL_PLAT_API LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR valueName)
{
    Key key = KeyOf(hKey);
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    return static_cast<LSTATUS>(qvl::reg::DeleteValue(key, Text(valueName)));
}

QVL_PLAT_API LSTATUS RegDeleteKeyA(HKEY hKey, LPCSTR subKey)
{
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    Key key = KeyOf(hKey);
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    // withSubkeys is false, so a key that still has subkeys is refused with ERROR_ACCESS_DENIED. A
    // path with no names is refused the same way.
    return static_cast<LSTATUS>(qvl::reg::Delete(key, subKey, false));
}

QVL_PLAT_API LSTATUS RegQueryInfoKeyA(HKEY hKey, LPSTR keyClass, LPDWORD classChars, LPDWORD, LPDWORD subKeys,
                                      LPDWORD maxSubKeyChars, LPDWORD maxClassChars, LPDWORD values,
                                      LPDWORD maxValueNameChars, LPDWORD maxValueBytes, LPDWORD securityDescriptorBytes,
                                      PFILETIME lastWriteTime)
{
    Key key = KeyOf(hKey);
    if (key == nullptr) return ERROR_INVALID_HANDLE;
    qvl::reg::KeyInfo info;
    if (DWORD error = qvl::reg::Info(key, &info)) return static_cast<LSTATUS>(error);
    // All counts come from one Info snapshot, and the maximum lengths exclude the terminator.
    // Class sizes and the security descriptor size are always reported as zero.
    if (keyClass && classChars && *classChars) keyClass[0] = '\0';
    Store(classChars, 0);
    Store(subKeys, info.subkeys);
    Store(maxSubKeyChars, info.maxSubkeyChars);
    Store(maxClassChars, 0);
    Store(values, info.values);
    Store(maxValueNameChars, info.maxValueNameChars);
    Store(maxValueBytes, info.maxValueBytes);
    Store(securityDescriptorBytes, 0);
    if (lastWriteTime) *lastWriteTime = FILETIME{0, 0};
    return ERROR_SUCCESS;
}
