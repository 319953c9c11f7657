#include "system_boards.h"

#include <algorithm>
#include <regex>
#include <string>

#include "win32.h"

namespace corelib {

namespace {

constexpr const char* kFirstFamilyList = "SYSTEM\\CurrentControlSet\\Services\\qvldrv\\Enum";
constexpr const char* kSecondFamilyList = "SYSTEM\\CurrentControlSet\\services\\kvrdma\\Enum";
constexpr const char* kDevices = "SYSTEM\\CurrentControlSet\\Enum\\";

// A second-family device the service lists: its subsystem id and instance id
// ("VBCaabbcccc", whose fixed-width numbers sort as its text does).
struct Listed {
    u16 subsystemId;
    std::string instance;
};

HKEY OpenKey(const std::string& path)
{
    HKEY key = nullptr;
    return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS ? key : nullptr;
}

// The "Count" of the older driver's devices; false when there is no list.
bool FirstFamilyCount(u32* count)
{
    HKEY key = OpenKey(kFirstFamilyList);
    if (key == nullptr) return false;
    DWORD value = 0, type = 0, size = sizeof value;
    LSTATUS status = RegQueryValueExA(key, "Count", nullptr, &type, reinterpret_cast<LPBYTE>(&value), &size);
    RegCloseKey(key);
    *count = status == ERROR_SUCCESS && type == REG_DWORD ? value : 0;
    return true;
}

// "VBC\VEN_vvvv&DEV_dddd&SUBSYS_ssssvvvv[&REV_nn]\VBCaabbcccc" of a device
// that is present (its device key has a Control key while it runs).
bool ParsePresent(const std::string& path, Listed* device)
{
    static const std::regex shape("VBC\\\\VEN_[0-9A-Fa-f]{4}&DEV_[0-9A-Fa-f]{4}&SUBSYS_([0-9A-Fa-f]{4})[0-9A-Fa-f]{4}"
                                  "(&REV_[0-9]{2})?\\\\(VBC[0-9]{8})");
    std::smatch match;
    if (!std::regex_match(path, match, shape)) return false;
    HKEY control = OpenKey(kDevices + path + "\\Control");
    if (control == nullptr) return false;
    RegCloseKey(control);
    *device = {static_cast<u16>(std::stoul(match[1].str(), nullptr, 16)), match[3].str()};
    return true;
}

// The acquisition service's present devices, in the order of the values.
std::vector<Listed> SecondFamilyDevices(HKEY key)
{
    std::vector<Listed> devices;
    char name[256], data[512];
    for (DWORD index = 0;; ++index) {
        DWORD nameChars = sizeof name, type = 0, bytes = sizeof data - 1;
        LSTATUS status =
            RegEnumValueA(key, index, name, &nameChars, nullptr, &type, reinterpret_cast<LPBYTE>(data), &bytes);
        if (status == ERROR_MORE_DATA) continue; // too long for an instance path
        if (status != ERROR_SUCCESS) break;      // the end of the list, or a list that cannot be read
        if (type != REG_SZ) continue;            // "Count"
        data[std::min<DWORD>(bytes, sizeof data - 1)] = '\0';
        Listed device;
        if (ParsePresent(data, &device)) devices.push_back(device);
    }
    return devices;
}

// The boards in instance-id order, each with its number among the boards of
// its subsystem id.
std::vector<SecondFamilyBoard> Numbered(std::vector<Listed> devices)
{
    std::stable_sort(devices.begin(), devices.end(),
                     [](const Listed& a, const Listed& b) { return a.instance < b.instance; });
    std::vector<SecondFamilyBoard> boards;
    for (const Listed& d : devices) {
        const auto same = [&](const SecondFamilyBoard& b) { return b.subsystemId == d.subsystemId; };
        boards.push_back({d.subsystemId, static_cast<u32>(std::count_if(boards.begin(), boards.end(), same)) + 1});
    }
    return boards;
}

} // namespace

SystemBoards ListedBoards()
{
    SystemBoards boards;
    boards.firstListed = FirstFamilyCount(&boards.first);
    if (HKEY key = OpenKey(kSecondFamilyList); key != nullptr) {
        boards.secondListed = true;
        boards.second = Numbered(SecondFamilyDevices(key));
        RegCloseKey(key);
    }
    return boards;
}

} // namespace corelib
