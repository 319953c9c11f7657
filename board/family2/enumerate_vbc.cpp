// Registry enumeration of second-family boards and COM ports.
//
// A serial instance belongs to the board whose instance id shares its first
// two numbers; its third number (the bus child's index) says its channel: 1
// is channel A, 2 channel B. Boards are numbered per subsystem id in the order
// of their instance ids, the order in which the device open meets them. A
// serial instance without a usable "PortName" is left out.
#include "enumerate_vbc.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "win32.h"

namespace qvd2 {

namespace {

// Under HKEY_LOCAL_MACHINE, each service's "Enum" key lists instance paths. Each instance's key
// under Enum holds "Control" and "Device Parameters". kPathChars bounds one listed path.
constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\services";
constexpr const char* kEnum = "SYSTEM\\CurrentControlSet\\Enum";
constexpr u32 kPathChars = 16384;

// Joins three parts with backslashes, e.g. Key(kEnum, path, "Control").
std::string Key(const char* a, const char* b, const char* c) { return std::string(a) + "\\" + b + "\\" + c; }

struct InstanceId {
    int a = 0, b = 0, c = 0;
};

// "VBC%02d%02d%04d" at text.
bool ParseInstanceId(const char* text, InstanceId* id)
{
    // The length check and %n together demand the whole 11 characters be used. Example:
    // "VBC01020003" gives 1, 2, 3.
    int used = 0;
    return std::strlen(text) == 11 && std::sscanf(text, "VBC%2d%2d%4d%n", &id->a, &id->b, &id->c, &used) == 3 &&
           used == 11;
}

// "VBC\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X[&REV_%02d]\VBC%02d%02d%04d": the
// subsystem id and the instance id's text.
bool ParseBoardPath(const char* path, u32* subsystem, std::string* instance)
{
    // Each %4X takes up to four hex digits. Only the first SUBSYS half is kept as the subsystem
    // id; vendor, device and the revision are read only to get past them.
    unsigned vendor = 0, device = 0, sub = 0, subVendor = 0;
    int used = 0;
    if (std::sscanf(path, "VBC\\VEN_%4X&DEV_%4X&SUBSYS_%4X%4X%n", &vendor, &device, &sub, &subVendor, &used) != 4)
        return false;
    const char* rest = path + used;
    int rev = 0, revUsed = 0;
    if (std::strncmp(rest, "&REV_", 5) == 0) {
        if (std::sscanf(rest, "&REV_%2d%n", &rev, &revUsed) != 1) return false;
        rest += revUsed;
    }
    InstanceId id;
    // The instance id must follow one backslash and parse in full, otherwise the path is not a
    // board's.
    if (*rest != '\\' || !ParseInstanceId(rest + 1, &id)) return false;
    *subsystem = sub;
    *instance = rest + 1;
    return true;
}

// The text after the instance path's second backslash, or null.
const char* LastPart(const char* path)
{
    // Example: "VBC\X\VBC01020001" gives "VBC01020001". The result is null with fewer than two
    // backslashes, or with nothing after the second.
    const char* first = std::strchr(path, '\\');
    const char* second = first != nullptr ? std::strchr(first + 1, '\\') : nullptr;
    return second != nullptr && second[1] != '\0' ? second + 1 : nullptr;
}

void Report(tQvlErrHandler handler, eStat code, const char* message)
{
    // The handler is optional; every report goes under the one name "QVL_EnumerateVBC".
    if (handler != nullptr) handler("QVL_EnumerateVBC", code, message);
}

// Walks the service's "Enum" values: fn(index, instance path) for each
// present instance; ends at ERROR_NO_MORE_ITEMS (0) or a registry failure
// (8); fn's non-zero status ends it too.
template <typename Fn> eStat WalkService(const char* service, Fn fn)
{
    std::vector<char> data(kPathChars);
    char name[256];
    // Absent instances are skipped but still use up an index, so index stays each value's position
    // in the service's list.
    for (u32 index = 0;; ++index) {
        u32 present = 0;
        long result = QVL_EnumServiceValue(service, index, name, sizeof name, data.data(),
                                           static_cast<u32>(data.size()), &present);
        // A missing service key also comes back as ERROR_NO_MORE_ITEMS, so a service that is not
        // installed gives an empty list, not a failure.
        if (result == ERROR_NO_MORE_ITEMS) return QVL_OK;
        if (result != ERROR_SUCCESS) return QVL_ERR_INTERNAL;
        if (!present) continue;
        eStat status = fn(index, data.data());
        if (status != QVL_OK) return status;
    }
}

void NumberBoards(VbcDeviceRecord* boards, u32 count)
{
    // Indices are sorted, not records, so the records keep the registry order. Each instance
    // already passed ParseBoardPath, so each one parses.
    std::vector<u32> order(count);
    for (u32 i = 0; i < count; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](u32 x, u32 y) {
        InstanceId a, b;
        ParseInstanceId(boards[x].szInstance, &a);
        ParseInstanceId(boards[y].szInstance, &b);
        return std::tie(a.a, a.b, a.c) < std::tie(b.a, b.b, b.c);
    });
    for (u32 i = 0; i < count; ++i) {
        // n counts the boards with the same subsystem id up to and including this one in sorted
        // order, so numbers start at 1. Example: subsystems A, B, A number 1, 1, 2.
        u32 n = 0;
        for (u32 j = 0; j < count; ++j) {
            VbcDeviceRecord& other = boards[order[j]];
            if (std::strcmp(other.szSubsystemId, boards[order[i]].szSubsystemId) == 0) ++n;
            if (order[j] == order[i]) break;
        }
        boards[order[i]].dwBoardNumber = n;
    }
}

// Pairs the board with the serial instances of its first two instance
// numbers, by their third.
eStat PairBoard(VbcDeviceRecord& board, VbcSerialRecord* serials, u32 serialCount, tQvlErrHandler handler)
{
    InstanceId id;
    if (!ParseInstanceId(board.szInstance, &id)) {
        Report(handler, QVL_ERR_INTERNAL, "Unrecognised device name");
        return QVL_ERR_INTERNAL;
    }
    u32 paired = 0;
    for (u32 s = 0; s < serialCount; ++s) {
        InstanceId port;
        // A third number other than 1 or 2, or one whose slot is already filled, fails. The record
        // starts zeroed, and ReadPortName rejects COM0, so a non-zero slot is taken.
        if (!ParseInstanceId(serials[s].szInstance, &port) || port.a != id.a || port.b != id.b) continue;
        u32* com = port.c == 1 ? &board.dwFirstCom : port.c == 2 ? &board.dwSecondCom : nullptr;
        if (com == nullptr || *com != 0) {
            Report(handler, QVL_ERR_INTERNAL, "Too many COM ports for device");
            return QVL_ERR_INTERNAL;
        }
        *com = serials[s].dwComNumber;
        (port.c == 1 ? board.dwFirstService : board.dwSecondService) = serials[s].dwServiceInstance;
        serials[s].dwPortNumber = static_cast<u32>(port.c);
        // Counts the ports paired so far. When two are paired, the loop below raises the first
        // port's count to 2 as well.
        serials[s].dwPortsOnBoard = ++paired;
    }
    for (u32 s = 0; s < serialCount && paired == 2; ++s) {
        InstanceId port;
        if (ParseInstanceId(serials[s].szInstance, &port) && port.a == id.a && port.b == id.b)
            serials[s].dwPortsOnBoard = 2;
    }
    return QVL_OK;
}

} // namespace

u32 QVL_DevicePresent(const char* instancePath)
{
    HKEY key = nullptr;
    // An instance counts as present when its key under Enum has a "Control" subkey; the key is
    // opened only to test for it.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Key(kEnum, instancePath, "Control").c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return 0;
    RegCloseKey(key);
    return 1;
}

long QVL_EnumServiceValue(const char* service, u32 index, char* name, u32 nameSize, char* data, u32 dataSize,
                          u32* present)
{
    *present = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, Key(kServices, service, "Enum").c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ERROR_NO_MORE_ITEMS;
    // One byte of data is held back for the terminator written below.
    DWORD nameChars = nameSize, type = 0, bytes = dataSize > 0 ? dataSize - 1 : 0;
    long result = RegEnumValueA(key, index, name, &nameChars, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return result;
    data[std::min<DWORD>(bytes, dataSize - 1)] = '\0'; // registry text need not be terminated
    // Only REG_SZ values starting "VBC" are tested for presence; any other value stays not present
    // and is skipped.
    if (type == REG_SZ && std::strncmp(data, "VBC", 3) == 0) *present = QVL_DevicePresent(data);
    return ERROR_SUCCESS;
}

long QVL_ReadPortName(const char* instancePath, u32* comNumber)
{
    HKEY key = nullptr;
    long result =
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, Key(kEnum, instancePath, "Device Parameters").c_str(), 0, KEY_READ, &key);
    if (result != ERROR_SUCCESS) return result;
    char text[17] = "";
    // At most 16 bytes are read, leaving text[16] for the terminator.
    DWORD type = 0, bytes = 16;
    result = RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return result;
    text[std::min<DWORD>(bytes, 16)] = '\0';
    unsigned number = 0;
    int used = 0;
    // The text must be "COM" and a non-zero number with nothing after it. Example: "COM7" gives 7;
    // "COM0" and "COM7x" are rejected.
    if (type != REG_SZ || std::sscanf(text, "COM%u%n", &number, &used) != 1 || number == 0 || text[used] != '\0')
        return ERROR_INVALID_PARAMETER;
    *comNumber = number;
    return ERROR_SUCCESS;
}

eStat QVL_EnumerateDmaDevices(VbcDeviceRecord* boards, uint64_t size, u32* count)
{
    *count = 0;
    eStat status = WalkService("kvrdma", [&](u32 index, const char* path) -> eStat {
        u32 subsystem = 0;
        std::string instance;
        // Paths of the "kvrdma" service that are not board paths are skipped without failing.
        if (!ParseBoardPath(path, &subsystem, &instance)) return QVL_OK;
        // size is in bytes. Running out of room fails with an internal error, and *count is reset
        // to 0 below.
        if (size < (*count + 1) * static_cast<uint64_t>(sizeof(VbcDeviceRecord))) return QVL_ERR_INTERNAL;
        VbcDeviceRecord& r = boards[(*count)++];
        std::memset(&r, 0, sizeof r);
        std::snprintf(r.szInstance, sizeof r.szInstance, "%s", instance.c_str());
        std::snprintf(r.szSubsystemId, sizeof r.szSubsystemId, "%04X", subsystem);
        // The 1-based position of the value in the service's list.
        r.dwServiceInstance = index + 1;
        return QVL_OK;
    });
    if (status != QVL_OK) {
        *count = 0;
        return status;
    }
    // Numbered only once every board is collected, since a board's number depends on all the
    // others.
    NumberBoards(boards, *count);
    return QVL_OK;
}

eStat QVL_EnumerateSerialService(VbcSerialRecord* serials, uint64_t size, u32* count, const char* service)
{
    *count = 0;
    return WalkService(service, [&](u32 index, const char* path) -> eStat {
        // Only the instance id part of the path is kept, for PairBoard to match on.
        const char* last = LastPart(path);
        u32 com = 0;
        if (last == nullptr || QVL_ReadPortName(path, &com) != ERROR_SUCCESS) return QVL_OK; // left out
        if (size < (*count + 1) * static_cast<uint64_t>(sizeof(VbcSerialRecord))) return QVL_ERR_INTERNAL;
        VbcSerialRecord& r = serials[(*count)++];
        std::memset(&r, 0, sizeof r);
        std::snprintf(r.szInstance, sizeof r.szInstance, "%s", last);
        r.dwComNumber = com;
        r.dwServiceInstance = index + 1;
        return QVL_OK;
    });
}

eStat QVL_EnumerateSerialDevices(VbcSerialRecord* serials, uint64_t size, u32* count)
{
    u32 first = 0, second = 0;
    eStat status = QVL_EnumerateSerialService(serials, size, &first, "Kvr16c752Ser");
    if (status == QVL_OK) {
        // The second service's records follow the first's, in the bytes left after them. On any
        // failure the combined count is 0.
        status = QVL_EnumerateSerialService(serials + first, size - first * sizeof(VbcSerialRecord), &second, "KvrSer");
    }
    *count = status == QVL_OK ? first + second : 0;
    return status;
}

eStat QVL_EnumerateVBC(VbcDeviceRecord* boards, uint64_t size, u32* comCount, u32* boardCount, tQvlErrHandler handler)
{
    *comCount = *boardCount = 0;
    // The board list must hold at least one record.
    if (boards == nullptr || size < sizeof(VbcDeviceRecord)) {
        Report(handler, QVL_ERR_BAD_PARAMETER, "Bad Parameter(sizeDriverList)");
        return QVL_ERR_BAD_PARAMETER;
    }
    // The serial list has a fixed, zeroed capacity and is freed before return on every path after
    // this one.
    auto* serials = static_cast<VbcSerialRecord*>(std::calloc(QVL_VBC_SERIAL_RECORDS, sizeof(VbcSerialRecord)));
    if (serials == nullptr) {
        Report(handler, QVL_ERR_MALLOC_FAILED, "Failed to allocate memory for psSerialList");
        return QVL_ERR_MALLOC_FAILED;
    }
    u32 boardsFound = 0, serialsFound = 0;
    eStat status = QVL_EnumerateDmaDevices(boards, size, &boardsFound);
    if (status != QVL_OK) Report(handler, status, "QVL_EnumerateDmaDevices failed");
    if (status == QVL_OK) {
        status = QVL_EnumerateSerialDevices(serials, QVL_VBC_SERIAL_RECORDS * sizeof(VbcSerialRecord), &serialsFound);
        if (status != QVL_OK) Report(handler, status, "QVL_EnumerateSerialDevices failed");
    }
    // Pairing stops at the first board that fails. Boards paired before it keep their COM fields,
    // but both counts stay 0.
    for (u32 b = 0; b < boardsFound && status == QVL_OK; ++b) {
        status = PairBoard(boards[b], serials, serialsFound, handler);
    }
    std::free(serials);
    if (status == QVL_OK) {
        *comCount = serialsFound;
        *boardCount = boardsFound;
    }
    return status;
}

} // namespace qvd2
