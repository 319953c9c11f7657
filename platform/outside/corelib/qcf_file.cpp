/*
 * Reads and writes camera configuration files as lists of settings (parameter id, value, line).
 * QcfParse pulls size-bounded lines through ReadBoundedLine, drops a leading byte-order mark and
 * hands each line to ParseLine. ParseLine strips the comment, splits at '=', maps the name through
 * the shared name table, refuses ids QcfSettable excludes and converts the value with ParseValue.
 * The first bad line stops the parse with a message naming the file and the line. QcfWrite goes
 * the other way and writes each setting by name, using a value name where one exists.
 */
#include "qcf_file.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string_view>

#include "names.h"

namespace corelib {

namespace {

// Longest line accepted, counted after a byte-order mark has been removed.
constexpr size_t kMaxLineLength = 1024;

std::string_view Trim(std::string_view s)
{
    const char* blanks = " \t\r\n\f\v";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

bool IsNameChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool IsName(std::string_view s)
{
    // An empty name or one starting with a digit is refused, so names take the shape of C
    // identifiers.
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s) {
        if (!IsNameChar(c)) return false;
    }
    return true;
}

int DigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // 99 is above any base used, so ParseDigits refuses the character.
    return 99;
}

// A whole number in the given base; at most limit.
bool ParseDigits(std::string_view s, unsigned base, uint64_t limit, uint64_t* out)
{
    if (s.empty()) return false;
    uint64_t v = 0;
    for (char c : s) {
        unsigned d = static_cast<unsigned>(DigitValue(c));
        if (d >= base) return false;
        // The limit is checked after every digit and v never exceeds 0xFFFFFFFF before
        // multiplying, so v*16+15 fits in 64 bits and never wraps.
        v = v * base + d;
        if (v > limit) return false;
    }
    *out = v;
    return true;
}

// "0x1F", "42", "-15" (two's complement), or a value name.
bool ParseValue(std::string_view s, u32* value)
{
    uint64_t v = 0;
    // A bare "0x" skips this branch and fails the decimal parse on the 'x'.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        if (!ParseDigits(s.substr(2), 16, 0xFFFFFFFFu, &v)) return false;
        *value = static_cast<u32>(v);
        return true;
    }
    if (!s.empty() && s[0] == '-') {
        // The limit 0x80000000 admits "-2147483648"; "-15" gives 0xFFFFFFF1.
        if (!ParseDigits(s.substr(1), 10, 0x80000000u, &v)) return false;
        *value = static_cast<u32>(-static_cast<int64_t>(v));
        return true;
    }
    // Leading zeros are decimal: "042" is 42.
    if (!s.empty() && s[0] >= '0' && s[0] <= '9') {
        if (!ParseDigits(s, 10, 0xFFFFFFFFu, &v)) return false;
        *value = static_cast<u32>(v);
        return true;
    }
    return IsName(s) && ValueFromName(s, value);
}

std::string Where(const std::string& name, unsigned line)
{
    return "camera configuration file \"" + name + "\", line " + std::to_string(line) + ": ";
}

// Parses one line into settings; returns an empty text or the reason it fails.
std::string ParseLine(std::string_view text, unsigned line, std::vector<QcfSetting>* settings)
{
    size_t hash = text.find('#');
    if (hash != std::string_view::npos) text = text.substr(0, hash);
    text = Trim(text);
    if (text.empty()) return {};
    // The first '=' splits the line; a second '=' ends up in the value text and fails ParseValue.
    size_t eq = text.find('=');
    if (eq == std::string_view::npos) return "expected \"QVL_PARAMETER_NAME = value\"";
    std::string_view name = Trim(text.substr(0, eq));
    std::string_view valueText = Trim(text.substr(eq + 1));
    u32 id = 0;
    if (!IsName(name) || !ParameterIdFromName(name, &id)) {
        return "unknown parameter name \"" + std::string(name) + "\"";
    }
    if (!QcfSettable(id)) {
        return "parameter " + std::string(name) + " cannot be set from a configuration file";
    }
    u32 value = 0;
    if (valueText.empty() || !ParseValue(valueText, &value)) {
        return "bad value \"" + std::string(valueText) + "\" for " + std::string(name);
    }
    // Settings are kept in file order, and a repeated parameter gives one entry per line.
    settings->push_back({id, value, line});
    return {};
}

} // namespace

bool QcfSettable(u32 id)
{
    switch (id) {
    // These ids are refused by ParseLine, with a message naming the parameter.
    case QVL_EVENT_CONTEXT:
    case QVL_ERROR_HANDLER:
    case QVL_DST_PTRS_VIRT:
    case QVL_DST_PTRS_PHYS:
    case QVL_LUT_INFO:
    case QVL_BUF_SET_COLOUR:
        return false;
    default:
        return true;
    }
}

namespace {

// Reads one line, stopping once it is longer than any line the parser
// takes (the caller refuses it then), so that a file without line ends is
// never read whole.
bool ReadBoundedLine(std::istream& in, std::string& text)
{
    text.clear();
    // The bound is 1027, so reading stops at 1028 characters. That leaves room for a 3-byte mark
    // plus 1024 characters, and anything longer still exceeds kMaxLineLength and is refused.
    const size_t bound = kMaxLineLength + 3; // a byte-order mark may precede the first
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
        if (c == '\n') return true;
        // A '\r' from CRLF line ends is kept here; Trim removes it later.
        text.push_back(static_cast<char>(c));
        if (text.size() > bound) return true;
    }
    // A last line without '\n' is still returned; an empty line inside the file returns true at
    // the newline.
    return !text.empty();
}

} // namespace

eStat QcfParse(std::istream& in, const std::string& name, std::vector<QcfSetting>* settings, std::string* message)
{
    // On failure the vector keeps the lines parsed before the bad one.
    settings->clear();
    std::string text;
    unsigned line = 0;
    while (ReadBoundedLine(in, text)) {
        ++line;
        // The UTF-8 byte-order mark some editors put before the first line.
        if (line == 1 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
        if (text.size() > kMaxLineLength) {
            *message = Where(name, line) + "line longer than " + std::to_string(kMaxLineLength) + " characters";
            return QVL_ERR_FILE_INVALID;
        }
        std::string why = ParseLine(text, line, settings);
        if (!why.empty()) {
            *message = Where(name, line) + why;
            return QVL_ERR_FILE_INVALID;
        }
    }
    // Reaching the end sets eof and fail, not bad, so only a real read error reports here.
    if (in.bad()) {
        *message = "camera configuration file \"" + name + "\": read failed";
        return QVL_ERR_FILE_INVALID;
    }
    return QVL_OK;
}

eStat QcfRead(const std::string& path, std::vector<QcfSetting>* settings, std::string* message)
{
    // Binary mode passes bytes unchanged; the parser itself trims '\r'.
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) {
        *message = "cannot open camera configuration file \"" + path + "\"";
        return QVL_ERR_FILE_OPEN_FAILED;
    }
    return QcfParse(in, path, settings, message);
}

eStat QcfWrite(const std::string& path, const std::vector<QcfSetting>& settings, std::string* message)
{
    // "w" truncates an existing file.
    FILE* f = fopen(path.c_str(), "w");
    if (f == nullptr) {
        *message = "cannot create camera configuration file \"" + path + "\"";
        return QVL_ERR_FILE_OPEN_FAILED;
    }
    bool ok = fputs("# Quorvel camera configuration\n", f) >= 0;
    for (const QcfSetting& s : settings) {
        const char* name = ParameterName(s.id);
        // Ids without a name are skipped without a message.
        if (name == nullptr) continue;
        const char* valueName = ValueName(s.id, s.value);
        if (valueName != nullptr) {
            // Once a write fails, && stops later writes while the loop still runs.
            ok = ok && fprintf(f, "%s = %s\n", name, valueName) > 0;
        } else if (s.value >= 0x10000u) {
            ok = ok && fprintf(f, "%s = 0x%08" PRIX32 "\n", name, s.value) > 0;
        } else {
            ok = ok && fprintf(f, "%s = %" PRIu32 "\n", name, s.value) > 0;
        }
    }
    // fclose runs even after a failed write, so the file is always closed, and it can report
    // buffered writes that failed.
    bool closed = fclose(f) == 0;
    if (!ok || !closed) {
        *message = "cannot write camera configuration file \"" + path + "\"";
        // A failed write gives QVL_ERR_SYSTEM_CALL_FAILED; if only the close failed, the status is
        // QVL_ERR_FILE_CLOSE_FAILED.
        return ok ? QVL_ERR_FILE_CLOSE_FAILED : QVL_ERR_SYSTEM_CALL_FAILED;
    }
    return QVL_OK;
}

} // namespace corelib
