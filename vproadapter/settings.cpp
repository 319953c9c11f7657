// Where the INI file is, and each channel's section of it.
#include <cstdlib>
#include <cstring>
#include <string>

#include "adapter_channel.h"
#include "settings.h"
#include "win32.h"

namespace vpro {
namespace {

// The key whose "INIFile" value holds the INI path; FindIniPath writes the path back to it.
constexpr const char* kRegistryKey = "SOFTWARE\\Cognex\\AIK\\AdapterQuorvelVPRO";
constexpr const char* kRegistryValue = "INIFile";

// The registry's INI path: a terminated string value that fits.
bool ReadRegistryPath(HKEY key, std::string* path)
{
    char data[kPathSize] = "";
    // One byte is held back, so there is room for a terminator even when the stored value has
    // none.
    DWORD type = 0, bytes = sizeof data - 1;
    if (RegQueryValueExA(key, kRegistryValue, nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes) != ERROR_SUCCESS ||
        type != REG_SZ) {
        return false;
    }
    // bytes is the stored length, terminator included when present. The index is clamped, so it
    // stays inside data.
    data[bytes < sizeof data ? bytes : sizeof data - 1] = '\0';
    *path = data;
    // An empty stored value counts as absent, and the default path is used instead.
    return !path->empty();
}

// The common documents folder's INI path, its folders made.
bool DefaultPath(std::string* path)
{
    // CSIDL_FLAG_CREATE makes the common documents folder if it is missing. The two
    // CreateDirectoryA calls below make each level, and their results are not checked, so a folder
    // that already exists is no obstacle.
    char folder[MAX_PATH] = "";
    if (SHGetFolderPathA(nullptr, CSIDL_COMMON_DOCUMENTS | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder) !=
        S_OK) {
        Trace("Failed to find data path ");
        return false;
    }
    std::string dir = std::string(folder) + "\\Tarnwell";
    CreateDirectoryA(dir.c_str(), nullptr);
    dir += "\\QuorvelVPRO";
    CreateDirectoryA(dir.c_str(), nullptr);
    *path = dir + "\\QuorvelVPRO.INI";
    // The path must fit kPathSize, the same limit the registry read uses.
    if (path->size() >= kPathSize) {
        Trace("Failed to find data path ");
        return false;
    }
    Trace("Path for QuorvelVPRO.INI file is ", *path);
    return true;
}

} // namespace

std::string FindIniPath()
{
    HKEY key = nullptr;
    // Write access is asked for because the chosen path is written back. If the key does not open,
    // the default path is used and nothing is written.
    const LSTATUS opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRegistryKey, 0, KEY_ALL_ACCESS, &key);
    if (opened != ERROR_SUCCESS) {
        Trace("Failed to open registry key [", opened, "]");
        key = nullptr;
    }
    std::string path;
    if (key == nullptr || !ReadRegistryPath(key, &path)) {
        if (!DefaultPath(&path)) path.clear();
    }
    if (key != nullptr) {
        // The size includes the terminator. An empty path is written too.
        const LSTATUS set = RegSetValueExA(key, kRegistryValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                           static_cast<DWORD>(path.size() + 1));
        if (set != ERROR_SUCCESS) Trace("Failed to set registry key [", set, "]");
        RegCloseKey(key);
    }
    return path;
}

void ReadSettings(const std::string& iniPath, AdapterChannel& c)
{
    Trace("Read Settings From ", iniPath);
    // With no INI path the reads are still made, with a null file name, and WriteSettings then
    // writes nothing.
    const char* file = iniPath.empty() ? nullptr : iniPath.c_str();
    // A missing key leaves configFile empty, which shows the box below on every scan.
    GetPrivateProfileStringA(c.name.c_str(), "QCFFile", "", c.configFile, sizeof c.configFile, file);
    Trace("QCF File is ", c.configFile);
    if (c.configFile[0] == '\0') {
        Trace("QuorvelVPRO Warning: No QCF file set in INI file");
        ShowBox("Error: No QCF file set in INI file\nPlease modify INI file [" + iniPath +
                "] to contain a reference to a valid QCF file");
    }
    char count[255] = "";
    GetPrivateProfileStringA(c.name.c_str(), "BufferCount", "5", count, sizeof count, file);
    // Decimal digits; a count outside 1..kMaxBufferCount gives the default.
    char* end = nullptr;
    // Leading decimal digits are taken: "12abc" gives 12. "abc" fails the end check, "0" is below
    // range, and "-1" wraps to a huge unsigned value above kMaxBufferCount.
    const unsigned long value = std::strtoul(count, &end, 10);
    const bool valid = end != count && value >= 1 && value <= kMaxBufferCount;
    if (!valid)
        Trace("BufferCount [", count, "] out of range 1..", kMaxBufferCount, "; ", kDefaultBufferCount, " used");
    c.bufferCount = valid ? static_cast<u32>(value) : kDefaultBufferCount;
}

void WriteSettings(const std::string& iniPath, const AdapterChannel& c)
{
    // Nothing is written when there is no path.
    if (iniPath.empty()) return;
    const std::string count = std::to_string(c.bufferCount);
    // If the QCFFile write fails, BufferCount is not attempted.
    if (!WritePrivateProfileStringA(c.name.c_str(), "QCFFile", c.configFile, iniPath.c_str()) ||
        !WritePrivateProfileStringA(c.name.c_str(), "BufferCount", count.c_str(), iniPath.c_str())) {
        Trace("Failed to write settings to ", iniPath);
    }
}

} // namespace vpro
