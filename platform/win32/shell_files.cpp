// Profile files, the common documents folder, directories, file attributes
// and the debugger output on the host's file system.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform_debug_output.h"
#include "win32.h"

namespace {

// Only separators are converted: "conf\\app.ini" becomes "conf/app.ini", and nothing else in the
// path is mapped.
std::string HostPath(const char* path)
{
    std::string host(path);
    std::replace(host.begin(), host.end(), '\\', '/');
    return host;
}

std::string Trim(const std::string& text)
{
    // A line of only blanks trims to an empty string.
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Compares without ASCII case. The unsigned char cast keeps tolower defined for bytes above 127. b
// must not be null.
bool SameName(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A profile file as lines; one mutex for all of them keeps a read-modify-
// write whole.
std::mutex profileLock;

// A missing or unreadable file yields no lines, so reads find nothing and writes start from an
// empty file.
std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        // Drops the carriage return of CRLF lines, which is what WriteLines produces.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool IsSection(const std::string& line, std::string* name)
{
    const std::string t = Trim(line);
    // "[ Setup ]" gives the name "Setup", and "[]" gives an empty name.
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    *name = Trim(t.substr(1, t.size() - 2));
    return true;
}

bool IsKey(const std::string& line, std::string* key, std::string* value)
{
    // Splitting at the first '=' keeps any later ones in the value: "a = b=c" gives key "a" and
    // value "b=c".
    const size_t eq = line.find('=');
    // A line holding '=' is never blank after trimming, so front() always has a character. Lines
    // starting with ';' are comments even when they contain '='.
    if (eq == std::string::npos || Trim(line).front() == ';') return false;
    *key = Trim(line.substr(0, eq));
    *value = Trim(line.substr(eq + 1));
    return true;
}

// Lines [begin, end) of the section's body; begin == npos when absent.
void FindSection(const std::vector<std::string>& lines, const char* section, size_t* begin, size_t* end)
{
    *begin = *end = std::string::npos;
    std::string name;
    // Only the first section with a matching name is used, and its body ends at the next header of
    // any name. For ["[A]", "x=1", "[B]"] and "A", begin is 1 and end is 2.
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!IsSection(lines[i], &name)) continue;
        if (*begin != std::string::npos) {
            *end = i;
            return;
        }
        if (SameName(name, section)) *begin = i + 1;
    }
    // A matching section with no header after it runs to the last line.
    if (*begin != std::string::npos) *end = lines.size();
}

bool FindValue(const std::string& path, const char* section, const char* key, std::string* value)
{
    const std::vector<std::string> lines = ReadLines(path);
    size_t begin = 0, end = 0;
    FindSection(lines, section, &begin, &end);
    if (begin == std::string::npos) return false;
    std::string k;
    // The first matching key wins. value is also overwritten by non-matching keys, so it is
    // meaningful only when true is returned.
    for (size_t i = begin; i < end; ++i)
        if (IsKey(lines[i], &k, value) && SameName(k, key)) return true;
    return false;
}

bool WriteLines(const std::string& path, const std::vector<std::string>& lines)
{
    std::ofstream out(path, std::ios::trunc);
    // Every line, the last one included, ends with CRLF. The result reports whether the open and
    // all the writes succeeded.
    for (const std::string& line : lines) out << line << "\r\n";
    out.flush();
    return static_cast<bool>(out);
}

void SetInLines(std::vector<std::string>& lines, const char* section, const char* key, const char* value)
{
    size_t begin = 0, end = 0;
    FindSection(lines, section, &begin, &end);
    if (begin == std::string::npos) {
        // Deleting an absent section changes nothing. Otherwise a missing section is appended at
        // the end with an empty body.
        if (key == nullptr) return;
        lines.push_back(std::string("[") + section + "]");
        begin = end = lines.size();
    }
    if (key == nullptr) {
        // A null key removes the section's header (at begin - 1) together with its whole body.
        lines.erase(lines.begin() + static_cast<long>(begin - 1), lines.begin() + static_cast<long>(end));
        return;
    }
    std::string k, v;
    for (size_t i = begin; i < end; ++i) {
        if (!IsKey(lines[i], &k, &v) || !SameName(k, key)) continue;
        if (value == nullptr) {
            lines.erase(lines.begin() + static_cast<long>(i));
        } else {
            // The line is rewritten using the caller's spelling of the key.
            lines[i] = std::string(key) + "=" + value;
        }
        return;
    }
    // A new key goes at the end of the section body, before the next header: [A] x=1 [B], with y=2
    // set for A, becomes [A] x=1 y=2 [B]. Deleting an absent key changes nothing.
    if (value != nullptr) lines.insert(lines.begin() + static_cast<long>(end), std::string(key) + "=" + value);
}

// At most the last 1 MiB of debug output is kept.
constexpr size_t kDebugOutputLimit = 1u << 20;
std::mutex debugLock;
std::string debugOutput;

} // namespace

QVL_PLAT_API DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR out, DWORD size,
                                            LPCSTR file)
{
    // With no buffer there is no room even for a terminator, so nothing is written and 0 is
    // returned.
    if (out == nullptr || size == 0) return 0;
    std::string value = defaultValue != nullptr ? defaultValue : "";
    // A missing section, key or file name gives the default, and a null default counts as empty.
    if (section != nullptr && key != nullptr && file != nullptr) {
        std::lock_guard<std::mutex> hold(profileLock);
        std::string found;
        if (FindValue(HostPath(file), section, key, &found)) value = found;
    }
    // The value is truncated to size - 1 characters plus the terminator: size 4 with "hello" gives
    // "hel" and returns 3.
    const size_t n = std::min<size_t>(value.size(), size - 1);
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return static_cast<DWORD>(n);
}

QVL_PLAT_API UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR file)
{
    char text[64];
    // An empty or missing entry gives the default. Otherwise strtol reads the leading digits, so
    // "12abc" gives 12, text with no digits gives 0, and a negative number is returned cast to
    // UINT.
    if (GetPrivateProfileStringA(section, key, "", text, sizeof text, file) == 0)
        return static_cast<UINT>(defaultValue);
    return static_cast<UINT>(std::strtol(text, nullptr, 10));
}

QVL_PLAT_API BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file)
{
    if (section == nullptr || file == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The whole read, edit and rewrite runs under profileLock, so concurrent writers do not lose
    // each other's changes.
    std::lock_guard<std::mutex> hold(profileLock);
    const std::string path = HostPath(file);
    std::vector<std::string> lines = ReadLines(path);
    SetInLines(lines, section, key, value);
    // Any write failure is reported as ERROR_PATH_NOT_FOUND.
    if (!WriteLines(path, lines)) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

QVL_PLAT_API BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES)
{
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the last directory of the path is created, and any errno but EEXIST maps to
    // ERROR_PATH_NOT_FOUND.
    if (mkdir(HostPath(path).c_str(), 0777) == 0) return TRUE;
    SetLastError(errno == EEXIST ? ERROR_ALREADY_EXISTS : ERROR_PATH_NOT_FOUND);
    return FALSE;
}

QVL_PLAT_API DWORD GetFileAttributesA(LPCSTR path)
{
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    struct stat info { };
    if (stat(HostPath(path).c_str(), &info) != 0) {
        SetLastError(errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
        return INVALID_FILE_ATTRIBUTES;
    }
    // Only the directory bit is reported; anything else counts as a normal file.
    return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

QVL_PLAT_API HRESULT SHGetFolderPathA(HWND, int folder, HANDLE, DWORD, LPSTR path)
{
    // Only the common documents folder is served, and CSIDL_FLAG_CREATE is masked off before the
    // comparison.
    if (path == nullptr || (folder & ~CSIDL_FLAG_CREATE) != CSIDL_COMMON_DOCUMENTS) return E_INVALIDARG;
    const char* root = std::getenv("QVL_MACHINE_ROOT");
    if (root == nullptr || root[0] == '\0') return E_FAIL;
    std::string folderPath = root;
    for (const char* part : {"/Users", "/Public", "/Documents"}) {
        folderPath += part;
        // With CSIDL_FLAG_CREATE each level is created in turn. mkdir errors are ignored, and the
        // stat below decides the result.
        if ((folder & CSIDL_FLAG_CREATE) != 0) mkdir(folderPath.c_str(), 0777);
    }
    struct stat info { };
    // Requiring the size to stay below MAX_PATH leaves room for the terminator in a caller's
    // buffer of MAX_PATH characters.
    if (folderPath.size() >= MAX_PATH || stat(folderPath.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return E_FAIL;
    std::memcpy(path, folderPath.c_str(), folderPath.size() + 1);
    return S_OK;
}

QVL_PLAT_API void OutputDebugStringA(LPCSTR text)
{
    if (text == nullptr) return;
    std::lock_guard<std::mutex> hold(debugLock);
    debugOutput += text;
    // Drops the oldest characters so that only the newest kDebugOutputLimit remain.
    if (debugOutput.size() > kDebugOutputLimit) debugOutput.erase(0, debugOutput.size() - kDebugOutputLimit);
}

QVL_PLAT_CXX std::string QvlDebugOutput()
{
    std::lock_guard<std::mutex> hold(debugLock);
    // Returns a copy made under the lock.
    return debugOutput;
}

QVL_PLAT_CXX void QvlDebugOutputReset()
{
    std::lock_guard<std::mutex> hold(debugLock);
    debugOutput.clear();
}
