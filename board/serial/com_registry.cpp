// The registry walk of the first-family boards and their COM ports
// (com_registry.h), and QVL_ComParameterGet.
//
// Registry strings are not trusted: every value is read into a buffer one
// byte longer than the data and terminated, and a board path is parsed only
// when the hardware id stands at its fixed place.
#include "com_registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "base/family_hooks.h"
#include "base/operations.h"
#include "qvd.h"
#include "win32.h"
#include "words/board_types.h"

namespace {

// Each subkey is a serial port instance with "Control" and "Device Parameters" subkeys;
// QVL_EnumerateSerialKeys reads them.
constexpr const char* kSerialEnumKey = "SYSTEM\\CurrentControlSet\\Enum\\QVL\\SERIAL";
// The values here are named by service instance number. Their data holds a path in which
// "QVL\SERIAL\" is followed by an instance key name.
constexpr const char* kSerialServiceKey = "SYSTEM\\CurrentControlSet\\SERVICES\\qvlSer\\Enum";
// The values here are named by driver instance number and hold device paths starting with "PCI\".
constexpr const char* kDriverServiceKey = "SYSTEM\\CurrentControlSet\\SERVICES\\qvldrv\\Enum";
constexpr const char* kPciKey = "SYSTEM\\CurrentControlSet\\Enum\\PCI";
// A board of the family: "VEN_10EE&DEV_0300&SUBSYS_" (the driver list's
// paths: after "PCI\"), four hexadecimal digits of the subsystem id, then
// "5457&REV_00".
constexpr const char* kHardwareId = "VEN_10EE&DEV_0300&SUBSYS_";
// The length of kHardwareId. The four subsystem digits start at this offset in a device key name.
constexpr size_t kHardwareIdChars = 25;
constexpr const char* kVendorRevision = "5457&REV_00";
// A device key name of the family is 40 characters. In a driver path, a backslash must follow
// them, then the instance name.
constexpr size_t kDeviceKeyChars = kHardwareIdChars + 4 + 11; // 40
// Every registry index loop is capped at this value and reports an overflow past it, so the walk
// always ends.
constexpr u32 kMaxIndex = 0xFFFFF;
constexpr DWORD kNameChars = 2048;
// Data buffers are allocated one byte larger than this, so a terminator can follow the longest
// data.
constexpr DWORD kDataBytes = 16384;
constexpr DWORD kPortNameBytes = 16;

// A null callback silences the report, but the caller still returns the status.
void Report(tQvlErrHandler callback, const char* function, eStat code, const char* message)
{
    if (callback != nullptr) {
        callback(function, code, message);
    }
}

// Closes a key when it goes.
struct Key {
    HKEY h = nullptr;
    ~Key() { Close(); }
    LSTATUS Close()
    {
        // Close clears the handle, so the destructor does not close it twice and an explicit Close
        // can report its own failure.
        LSTATUS r = h != nullptr ? RegCloseKey(h) : ERROR_SUCCESS;
        h = nullptr;
        return r;
    }
    LSTATUS Open(HKEY from, const char* path) { return RegOpenKeyExA(from, path, 0, KEY_READ, &h); }
};

// The value's data as a terminated string (empty for a value that does not fit).
struct Data {
    // nothrow allocation: a failed allocation leaves a null pointer, which callers check through
    // Text before use. The extra byte holds the terminator written after the data.
    std::unique_ptr<char[]> bytes{new (std::nothrow) char[kDataBytes + 1]};
    char* Text() { return bytes.get(); }
};

bool IsHex4(const char* p)
{
    for (int k = 0; k < 4; ++k) {
        // Each of the four characters must be a hexadecimal digit, in either case. The cast to
        // unsigned char keeps isxdigit defined for bytes above 127.
        if (!std::isxdigit(static_cast<unsigned char>(p[k]))) {
            return false;
        }
    }
    return true;
}

// A device key name or path (without "PCI\") of the family: its subsystem
// id digits, or null.
const char* SubsystemDigits(const char* name)
{
    // The length check comes first, so every later comparison stays inside the string. A longer
    // text, such as the tail of a driver path, passes when its first 40 characters match.
    if (std::strlen(name) < kDeviceKeyChars || std::strncmp(name, kHardwareId, kHardwareIdChars) != 0 ||
        !IsHex4(name + kHardwareIdChars) || std::strncmp(name + kHardwareIdChars + 4, kVendorRevision, 11) != 0) {
        return nullptr;
    }
    // The result points into name rather than being a terminated copy. The digits are followed by
    // the rest of the name, so callers copy them with their field's size limit.
    return name + kHardwareIdChars;
}

void CopyText(char* out, size_t size, const char* text)
{
    // Copies at most size - 1 characters and always terminates, so size must be at least 1.
    size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

// Reads value `name` of key as a terminated string into out (size bytes of
// data at most); false when it is missing or larger.
bool QueryText(HKEY key, const char* name, char* out, DWORD size)
{
    DWORD bytes = size;
    DWORD type = 0;
    // On return, bytes holds the data size. A value larger than size fails with ERROR_MORE_DATA,
    // so this returns false. The value's type is not checked.
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out), &bytes) != ERROR_SUCCESS) {
        return false;
    }
    // The terminator can land at out[size], so out needs size + 1 bytes.
    out[bytes < size ? bytes : size] = '\0';
    return true;
}

bool HasSubkey(HKEY key, const char* name)
{
    Key sub;
    // Only the subkey's existence matters; Key's destructor closes it again.
    return sub.Open(key, name) == ERROR_SUCCESS;
}

// Text that does not start with a digit gives 0.
u32 Decimal(const char* text) { return static_cast<u32>(std::strtoul(text, nullptr, 10)); }

// A zeroed list of n entries, or null.
template <typename T> T* ListAlloc(u32 n) { return new (std::nothrow) T[n](); }
template <typename T> void ListFree(T** list)
{
    // The pointer is nulled after deleting, so a second free does nothing.
    delete[] * list;
    *list = nullptr;
}

} // namespace

bool QvlComList::Allocate()
{
    psDrivers = ListAlloc<QvlDriverListEntry>(QVL_COM_LIST_ENTRIES);
    return psDrivers != nullptr;
}

QvlComList::~QvlComList() { ListFree(&psDrivers); }

eStat QVL_EnumerateDriverKeys(QvlDriverListEntry* drivers, u32* count, tQvlErrHandler callback)
{
    constexpr const char* kName = "QVL_EnumerateDriverKeys";
    *count = 0;
    Key service;
    if (service.Open(HKEY_LOCAL_MACHINE, kDriverServiceKey) != ERROR_SUCCESS) {
        Report(callback, kName, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to read QvlDrv\\Enum registry key");
        return QVL_ERR_SYSTEM_CALL_FAILED;
    }
    Data data;
    if (data.Text() == nullptr) {
        Report(callback, kName, QVL_ERR_MALLOC_FAILED, "Failed to allocate memory for pbDataBuffer");
        return QVL_ERR_MALLOC_FAILED;
    }
    char name[kNameChars];
    for (u32 index = 0;; ++index) {
        if (index > kMaxIndex) {
            Report(callback, kName, QVL_ERR_INTERNAL, "dwKeyIndex overflow");
            return QVL_ERR_INTERNAL;
        }
        DWORD nameChars = kNameChars, bytes = kDataBytes, type = 0;
        // Any result other than success ends the walk, including the end of the values and a value
        // too large for the buffers.
        if (RegEnumValueA(service.h, index, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE*>(data.Text()),
                          &bytes) != ERROR_SUCCESS) {
            break;
        }
        // bytes is at most kDataBytes, so the terminator lands within the buffer's extra byte.
        data.Text()[bytes] = '\0';
        const char* path = data.Text();
        // A path is kept only as "PCI\", a 40-character family device key, a backslash, then the
        // instance, which therefore starts at offset 45. Entries past QVL_COM_LIST_ENTRIES are
        // skipped rather than failing.
        if (std::strncmp(path, "PCI\\", 4) != 0 || SubsystemDigits(path + 4) == nullptr ||
            path[4 + kDeviceKeyChars] != '\\' || *count == QVL_COM_LIST_ENTRIES) {
            continue;
        }
        QvlDriverListEntry& e = drivers[(*count)++];
        // The value name is the driver instance number, stored plus 1 so that 0 still means unset;
        // value "0" gives 1.
        e.dwDriverInstance = Decimal(name) + 1;
        CopyText(e.szSubsystemId, sizeof e.szSubsystemId, SubsystemDigits(path + 4));
        // QVL_EnumeratePCI later matches this instance text against subkey names of the device
        // key.
        CopyText(e.szInstance, sizeof e.szInstance, path + 4 + kDeviceKeyChars + 1);
    }
    // An empty list is QVL_ERR_NO_QVL_BOARDS rather than success.
    return *count == 0 ? QVL_ERR_NO_QVL_BOARDS : QVL_OK;
}

namespace {

// Reads the instance's subkeys: whether it counts ("Control") and its COM
// number ("Device Parameters", "PortName"); a failure is reported.
eStat ReadSerialInstance(HKEY instance, bool* counted, u32* comNumber, tQvlErrHandler callback)
{
    constexpr const char* kName = "QVL_EnumerateSerialKeys";
    char sub[kNameChars];
    for (u32 index = 0;; ++index) {
        if (index > kMaxIndex) {
            Report(callback, kName, QVL_ERR_INTERNAL, "dwSubKeyIndex overflow");
            return QVL_ERR_INTERNAL;
        }
        DWORD chars = kNameChars;
        if (RegEnumKeyExA(instance, index, sub, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
            // The end of the subkeys, or any enumeration failure, finishes the instance with
            // QVL_OK.
            return QVL_OK;
        }
        // Only instances with a "Control" subkey are kept by QVL_EnumerateSerialKeys.
        if (std::strcmp(sub, "Control") == 0) {
            *counted = true;
        } else if (std::strcmp(sub, "Device Parameters") == 0) {
            Key parameters;
            if (parameters.Open(instance, sub) != ERROR_SUCCESS) {
                Report(callback, kName, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to open Device Parameters key");
                return QVL_ERR_SYSTEM_CALL_FAILED;
            }
            char port[kPortNameBytes + 1];
            // The port name gets 16 bytes of data plus a terminator; a longer name fails the whole
            // enumeration.
            if (!QueryText(parameters.h, "PortName", port, kPortNameBytes)) {
                Report(callback, kName, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to read PortName key");
                return QVL_ERR_SYSTEM_CALL_FAILED;
            }
            // The key is closed explicitly so a close failure can be reported. The COM number is
            // then the decimal after the first three characters: "COM4" gives 4, and a name of
            // three characters or fewer gives 0.
            if (parameters.Close() != ERROR_SUCCESS) {
                Report(callback, kName, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to close PortName key");
                return QVL_ERR_SYSTEM_CALL_FAILED;
            }
            *comNumber = std::strlen(port) > 3 ? Decimal(port + 3) : 0;
        }
    }
}

// The service instances of the serial list's entries.
eStat ReadSerialService(QvlSerialListEntry* serials, u32 count, tQvlErrHandler callback)
{
    Key service;
    if (service.Open(HKEY_LOCAL_MACHINE, kSerialServiceKey) != ERROR_SUCCESS) {
        // A missing service key reports no boards, without calling the callback.
        return QVL_ERR_NO_QVL_BOARDS;
    }
    Data data;
    if (data.Text() == nullptr) {
        Report(callback, "QVL_EnumerateSerialKeys", QVL_ERR_MALLOC_FAILED,
               "Failed to allocate memory for pszValCompare");
        return QVL_ERR_MALLOC_FAILED;
    }
    char name[kNameChars];
    constexpr const char* kSerialPath = "QVL\\SERIAL\\";
    for (u32 index = 0;; ++index) {
        DWORD chars = kNameChars, bytes = kDataBytes, type = 0;
        LSTATUS r =
            RegEnumValueA(service.h, index, name, &chars, nullptr, &type, reinterpret_cast<BYTE*>(data.Text()), &bytes);
        // ERROR_MORE_DATA with the name length still at kNameChars is reported as a name that did
        // not fit. Other failures, including data larger than kDataBytes, end the walk with
        // QVL_OK.
        if (r == ERROR_MORE_DATA && chars == kNameChars) {
            Report(callback, "QVL_EnumerateSerialKeys", QVL_ERR_INTERNAL, "Key name size overflow: illegal operation");
            return QVL_ERR_INTERNAL;
        }
        if (r != ERROR_SUCCESS) {
            return QVL_OK;
        }
        data.Text()[bytes] = '\0';
        // The serial path can sit anywhere in the data. The text after it must equal a listed key
        // name exactly.
        const char* at = std::strstr(data.Text(), kSerialPath);
        if (at == nullptr) {
            continue;
        }
        for (u32 i = 0; i < count; ++i) {
            if (std::strcmp(serials[i].szKeyName, at + std::strlen(kSerialPath)) == 0) {
                // As with driver instances, the value name plus 1 is stored, so 0 means no service
                // instance. Every entry with that key name receives it.
                serials[i].dwServiceInstance = Decimal(name) + 1;
            }
        }
    }
}

bool EndsIn1(const char* name)
{
    size_t n = std::strlen(name);
    return n != 0 && name[n - 1] == '1';
}

// Pairs the two ports of a board by their instance names.
void PairPorts(QvlSerialListEntry* serials, u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        // A key name ending in '1' is taken as port 2 of a two-port board.
        if (EndsIn1(serials[i].szKeyName)) {
            serials[i].dwPortsOnBoard = 2;
            serials[i].dwPortNumber = 2;
        }
    }
    for (u32 i = 0; i < count; ++i) {
        if (serials[i].dwPortNumber != 2) {
            continue;
        }
        // The stem drops that last character. Any other unpaired entry whose name contains the
        // stem becomes port 1 of the same board. With "ABC0" and "ABC1", the stem is "ABC" and
        // "ABC0" becomes port 1, so both have two ports.
        std::string stem(serials[i].szKeyName, std::strlen(serials[i].szKeyName) - 1);
        for (u32 j = 0; j < count; ++j) {
            if (j != i && serials[j].dwPortsOnBoard == 0 && std::strstr(serials[j].szKeyName, stem.c_str())) {
                serials[j].dwPortsOnBoard = 2;
                serials[j].dwPortNumber = 1;
            }
        }
    }
    // Entries still unpaired are one-port boards, and every name not ending in '1' is port 1.
    for (u32 i = 0; i < count; ++i) {
        if (serials[i].dwPortsOnBoard == 0) {
            serials[i].dwPortsOnBoard = 1;
        }
        if (!EndsIn1(serials[i].szKeyName)) {
            serials[i].dwPortNumber = 1;
        }
    }
}

} // namespace

eStat QVL_EnumerateSerialKeys(QvlSerialListEntry* serials, u32* count, tQvlErrHandler callback)
{
    constexpr const char* kName = "QVL_EnumerateSerialKeys";
    *count = 0;
    Key instances;
    // Both the instances key and the service key must exist; otherwise no boards are reported,
    // without a callback.
    if (instances.Open(HKEY_LOCAL_MACHINE, kSerialEnumKey) != ERROR_SUCCESS ||
        !HasSubkey(HKEY_LOCAL_MACHINE, kSerialServiceKey)) {
        return QVL_ERR_NO_QVL_BOARDS;
    }
    char name[kNameChars];
    u32 n = 0;
    for (u32 index = 0;; ++index) {
        if (index > kMaxIndex) {
            Report(callback, kName, QVL_ERR_INTERNAL, "dwKeyIndex overflow");
            return QVL_ERR_INTERNAL;
        }
        DWORD chars = kNameChars;
        Key instance;
        // A failed enumeration, or a subkey that cannot be opened, ends the walk without error.
        if (RegEnumKeyExA(instances.h, index, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS ||
            instance.Open(instances.h, name) != ERROR_SUCCESS) {
            break;
        }
        bool counted = false;
        u32 comNumber = 0;
        eStat status = ReadSerialInstance(instance.h, &counted, &comNumber, callback);
        if (status != QVL_OK) {
            return status;
        }
        if (instance.Close() != ERROR_SUCCESS) {
            Report(callback, kName, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to close Subkey");
            return QVL_ERR_SYSTEM_CALL_FAILED;
        }
        // Only counted instances are kept, up to QVL_COM_LIST_ENTRIES; later ones are dropped.
        if (counted && n < QVL_COM_LIST_ENTRIES) {
            CopyText(serials[n].szKeyName, sizeof serials[n].szKeyName, name);
            serials[n].dwComNumber = comNumber;
            ++n;
        }
    }
    if (instances.Close() != ERROR_SUCCESS) {
        Report(callback, kName, QVL_ERR_SYSTEM_CALL_FAILED, "Failed to close QvlSerial key");
        return QVL_ERR_SYSTEM_CALL_FAILED;
    }
    if (n == 0) {
        return QVL_ERR_NO_QVL_BOARDS;
    }
    // Service instances and pairing are filled in for the n kept entries, and *count is set only
    // once both succeed.
    eStat status = ReadSerialService(serials, n, callback);
    if (status != QVL_OK) {
        return status;
    }
    PairPorts(serials, n);
    *count = n;
    return QVL_OK;
}

namespace {

// Attaches the serial entries whose names hold the board's prefix.
void AttachPorts(QvlDriverListEntry& board, const char* prefix, const QvlSerialListEntry* serials, u32 serialCount)
{
    // An empty prefix is contained in every name, so it would attach every port; it attaches
    // nothing instead.
    if (prefix[0] == '\0') {
        return;
    }
    u32 attached = 0;
    // The first two matching entries in list order become the board's first and second port, each
    // with its COM number and service instance. A third match is ignored.
    for (u32 i = 0; i < serialCount && attached < 2; ++i) {
        if (std::strstr(serials[i].szKeyName, prefix) == nullptr) {
            continue;
        }
        (attached == 0 ? board.dwFirstCom : board.dwSecondCom) = serials[i].dwComNumber;
        (attached == 0 ? board.dwFirstService : board.dwSecondService) = serials[i].dwServiceInstance;
        ++attached;
    }
}

// Calls visit(name) for each subkey of key in index order until the
// enumeration ends (0) or visit fails (its status); an index past kMaxIndex
// or a name of kNameChars characters or more is reported.
template <typename Visit>
eStat ForEachSubkey(HKEY key, const char* indexMessage, const char* sizeMessage, tQvlErrHandler callback, Visit visit)
{
    constexpr const char* kName = "QVL_EnumeratePCI";
    char name[kNameChars];
    for (u32 index = 0;; ++index) {
        if (index > kMaxIndex) {
            Report(callback, kName, QVL_ERR_INTERNAL, indexMessage);
            return QVL_ERR_INTERNAL;
        }
        DWORD chars = kNameChars;
        LSTATUS r = RegEnumKeyExA(key, index, name, &chars, nullptr, nullptr, nullptr, nullptr);
        // In this walk, a name that does not fit is reported as a failure rather than ending the
        // walk.
        if (r == ERROR_MORE_DATA) {
            Report(callback, kName, QVL_ERR_INTERNAL, sizeMessage);
            return QVL_ERR_INTERNAL;
        }
        if (r != ERROR_SUCCESS) {
            return QVL_OK;
        }
        eStat status = visit(static_cast<const char*>(name));
        if (status != QVL_OK) {
            return status;
        }
    }
}

// A board instance that has a "Control" subkey takes its subsystem id from
// the device key and its ports from its "ParentIDPrefix".
eStat ReadBoardInstance(HKEY device, const char* deviceName, const char* name, QvlDriverListEntry& board,
                        const QvlSerialListEntry* serials, u32 serialCount, tQvlErrHandler callback)
{
    Key instance;
    if (instance.Open(device, name) != ERROR_SUCCESS) {
        Report(callback, "QVL_EnumeratePCI", QVL_ERR_SYSTEM_CALL_FAILED, "Failed to open key");
        return QVL_ERR_SYSTEM_CALL_FAILED;
    }
    // An instance without "Control" is passed over with QVL_OK, and the entry stays as it was.
    if (!HasSubkey(instance.h, "Control")) {
        return QVL_OK;
    }
    // The digits are copied from offset 25 of the device key name, the place SubsystemDigits
    // checked. CopyText keeps whatever fits the field.
    CopyText(board.szSubsystemId, sizeof board.szSubsystemId, deviceName + kHardwareIdChars);
    char prefix[kNameChars];
    // kNameChars - 1 bytes of data leave room for the terminator. A missing ParentIDPrefix leaves
    // the board's ports unset.
    if (QueryText(instance.h, "ParentIDPrefix", prefix, kNameChars - 1)) {
        AttachPorts(board, prefix, serials, serialCount);
    }
    return QVL_OK;
}

eStat WalkDeviceKey(HKEY pci, const char* device, QvlSerialListEntry* serials, QvlDriverListEntry* drivers,
                    u32 serialCount, u32 driverCount, tQvlErrHandler callback)
{
    Key key;
    if (key.Open(pci, device) != ERROR_SUCCESS) {
        Report(callback, "QVL_EnumeratePCI", QVL_ERR_SYSTEM_CALL_FAILED, "Failed to open PCI Enum sub key");
        return QVL_ERR_SYSTEM_CALL_FAILED;
    }
    return ForEachSubkey(key.h, "dwSubKeyIndex overflow", "Key name size overflow: illegal operation", callback,
                         [&](const char* name) -> eStat {
                             // Each subkey is an instance. Every driver entry whose instance text
                             // equals it is filled in, so duplicates all receive the same data.
                             for (u32 d = 0; d < driverCount; ++d) {
                                 if (std::strcmp(drivers[d].szInstance, name) != 0) {
                                     continue;
                                 }
                                 eStat status =
                                     ReadBoardInstance(key.h, device, name, drivers[d], serials, serialCount, callback);
                                 if (status != QVL_OK) {
                                     return status;
                                 }
                             }
                             return QVL_OK;
                         });
}

} // namespace

eStat QVL_EnumeratePCI(QvlSerialListEntry* serials, QvlDriverListEntry* drivers, u32 serialCount, u32 driverCount,
                       tQvlErrHandler callback)
{
    Key pci;
    if (pci.Open(HKEY_LOCAL_MACHINE, kPciKey) != ERROR_SUCCESS) {
        Report(callback, "QVL_EnumeratePCI", QVL_ERR_SYSTEM_CALL_FAILED, "Failed to read Enum\\Pci registry key");
        return QVL_ERR_SYSTEM_CALL_FAILED;
    }
    return ForEachSubkey(pci.h, "dwKeyIndex overflow", "Key size overflow. Illegal operation", callback,
                         [&](const char* device) -> eStat {
                             // Device keys that are not of the family are skipped with QVL_OK.
                             if (SubsystemDigits(device) == nullptr) {
                                 return QVL_OK;
                             }
                             return WalkDeviceKey(pci.h, device, serials, drivers, serialCount, driverCount, callback);
                         });
}

namespace {

void NumberBoards(QvlDriverListEntry* drivers, u32 count)
{
    // Entries sharing a subsystem id are numbered 1, 2, 3 in list order, and each unnumbered entry
    // starts a new group. For example, ids A, B, A get numbers 1, 1, 2.
    for (u32 i = 0; i < count; ++i) {
        if (drivers[i].dwBoardNumber != 0) {
            continue;
        }
        u32 next = 1;
        drivers[i].dwBoardNumber = next++;
        for (u32 j = i + 1; j < count; ++j) {
            if (drivers[j].dwBoardNumber == 0 && std::strcmp(drivers[j].szSubsystemId, drivers[i].szSubsystemId) == 0) {
                drivers[j].dwBoardNumber = next++;
            }
        }
    }
}

} // namespace

eStat QVL_EnumerateQuorvel(QvlDriverListEntry* drivers, u32* serialCount, u32* driverCount, tQvlErrHandler callback)
{
    *serialCount = *driverCount = 0;
    QvlSerialListEntry* serials = ListAlloc<QvlSerialListEntry>(QVL_COM_LIST_ENTRIES);
    if (serials == nullptr) {
        Report(callback, "QVL_EnumerateQuorvel", QVL_ERR_MALLOC_FAILED, "Failed to allocate memory for psSerialList");
        return QVL_ERR_MALLOC_FAILED;
    }
    // The three walks run in order, each only if the previous one succeeded, and boards are
    // numbered only when all three did. The counts keep whatever the walks reached.
    if (QVL_EnumerateDriverKeys(drivers, driverCount, callback) == QVL_OK &&
        QVL_EnumerateSerialKeys(serials, serialCount, callback) == QVL_OK &&
        QVL_EnumeratePCI(serials, drivers, *serialCount, *driverCount, callback) == QVL_OK) {
        NumberBoards(drivers, *driverCount);
    }
    ListFree(&serials);
    // QVL_OK is returned even when a walk stopped early; the counts show how far it got.
    return QVL_OK;
}

eStat QVD_EnumerateBoards(QvlDriverListEntry* drivers, u32* serialCount, u32* driverCount, tQvlErrHandler callback)
{
    return QVD_BuildFamilyHooks()->enumerate(drivers, serialCount, driverCount, callback);
}

namespace {

// The board word of a list entry's channel (QVL_CHANNEL_A or _B); 0 when
// the entry has no valid board number or no row of the board table.
u32 BoardWord(const QvlDriverListEntry& board, u32 channel)
{
    // Only board numbers 1 to 7 give a word.
    if (board.dwBoardNumber < 1 || board.dwBoardNumber > 7) {
        return 0;
    }
    const u32 subsystem = static_cast<u32>(std::strtoul(board.szSubsystemId, nullptr, 16));
    // The family's board table ends at a row with a null name. The word ORs together the class,
    // board number, channel and board type of the first row with the entry's subsystem id.
    for (const QvdBoardTableRow* row = QVD_BuildFamilyHooks()->boardTable; row->pszName != nullptr; ++row) {
        if (row->wSubsystemId == subsystem) {
            return QVD_BOARD_WORD_CLASS | board.dwBoardNumber | channel | row->dwBoardType;
        }
    }
    return 0;
}

// The board word of the index-th port (first ports before second ones on
// each board, in list order), or 0.
u32 ByIndex(const QvlDriverListEntry* drivers, u32 count, u32 index)
{
    u32 seen = 0;
    for (u32 i = 0; i < count; ++i) {
        for (u32 port = 0; port < 2; ++port) {
            // index counts from 1. With boards (COM3, COM4) and (COM5, none), index 1 is board 0
            // channel A, 2 is board 0 channel B, and 3 is board 1 channel A; index 0 never
            // matches.
            if ((port == 0 ? drivers[i].dwFirstCom : drivers[i].dwSecondCom) != 0 && ++seen == index) {
                return BoardWord(drivers[i], port == 0 ? QVL_CHANNEL_A : QVL_CHANNEL_B);
            }
        }
    }
    return 0;
}

u32 ByNumber(const QvlDriverListEntry* drivers, u32 count, u32 number)
{
    for (u32 i = 0; i < count; ++i) {
        // For each entry, the second port is checked before the first. A number 0 would match any
        // board lacking a port, which is why the caller passes only nonzero numbers.
        if (drivers[i].dwSecondCom == number) {
            return BoardWord(drivers[i], QVL_CHANNEL_B);
        }
        if (drivers[i].dwFirstCom == number) {
            return BoardWord(drivers[i], QVL_CHANNEL_A);
        }
    }
    return 0;
}

} // namespace

eStat qvd::QVL_ComParameterGet(u32 index, u32 code, u32* result)
{
    // Every call enumerates the boards afresh, and QvlComList frees the list on each return.
    if (result == nullptr || index >= 256) {
        return QVL_ERR_INTERNAL;
    }
    QvlComList list;
    u32 serialCount = 0, driverCount = 0;
    if (!list.Allocate() || QVD_EnumerateBoards(list.psDrivers, &serialCount, &driverCount, nullptr) != QVL_OK) {
        return QVL_ERR_INTERNAL;
    }
    u32 word = 0;
    switch (code) {
    case QVL_COM_PORT_COUNT:
        *result = serialCount;
        return QVL_OK;
    case QVL_COM_PORT_BY_INDEX:
        word = ByIndex(list.psDrivers, driverCount, index);
        break;
    case QVL_COM_PORT_BY_NUMBER:
        word = index != 0 ? ByNumber(list.psDrivers, driverCount, index) : 0;
        break;
    default:
        return QVL_ERR_INTERNAL;
    }
    // A port that maps to no board word gives QVL_ERR_INTERNAL, as do a failed enumeration and an
    // unknown code.
    if (word == 0) {
        return QVL_ERR_INTERNAL;
    }
    *result = word;
    return QVL_OK;
}
