// Register reads and writes through the control ports: the hexadecimal
// texts of the edits, the checks that refuse bad ones before anything is
// sent, and the text of what came back.
#include "register_access.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace qvwreg {

namespace {

// Gives -1 for anything but a hexadecimal digit of either case; callers treat a negative result as
// a refusal.
int Nibble(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool ParseHex32(const std::string& text, u32* value)
{
    // Accepts one to eight digits with no prefix or sign, so the value always fits in a u32: "1A"
    // gives 0x1A. On false, *value is untouched.
    if (text.empty() || text.size() > 8) return false;
    u32 v = 0;
    for (char c : text) {
        int const n = Nibble(c);
        if (n < 0) return false;
        v = v << 4 | (u32)n;
    }
    *value = v;
    return true;
}

bool ParseHexBytes(const std::string& text, std::vector<u8>* bytes)
{
    // The vector is cleared first, so after a refusal it holds only what was parsed before the bad
    // digit.
    bytes->clear();
    if (text.empty()) return false;
    size_t at = 0;
    // An odd count makes the first digit a byte of its own: "ABC" gives 0x0A, 0xBC.
    if (text.size() % 2 != 0) {
        int const n = Nibble(text[0]);
        if (n < 0) return false;
        bytes->push_back((u8)n);
        at = 1;
    }
    for (; at < text.size(); at += 2) {
        int const high = Nibble(text[at]), low = Nibble(text[at + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back((u8)(high << 4 | low));
    }
    return true;
}

u32 HexInPlace(u8* buffer, u32 count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    // Works from the last byte down: byte i writes positions 2i and 2i+1, and every position
    // already written is at least 2i+2, so each byte is read before its text covers it. The buffer
    // must hold 2*count bytes; {0x1F, 0xA0} becomes "1FA0", with no terminator.
    for (u32 i = count; i-- > 0;) {
        u8 const b = buffer[i];
        buffer[2 * i] = (u8)kDigits[b >> 4];
        buffer[2 * i + 1] = (u8)kDigits[b & 0xF];
    }
    return 2 * count;
}

std::string SplitLines(const char* text, u32 length)
{
    std::string lines;
    // Builds lines of kQvwRegisterLineChars characters joined by CR LF; the last line is shorter
    // when length is not a multiple of that count.
    for (u32 at = 0; at < length; at += kQvwRegisterLineChars) {
        if (at != 0) lines += "\r\n";
        lines.append(text + at, std::min(kQvwRegisterLineChars, length - at));
    }
    return lines;
}

} // namespace qvwreg

using qvwreg::ParseHex32;

std::string CQvwRegisterAccess::EditText(int id) const
{
    HWND const control = m_page->m_hWnd ? ::GetDlgItem(m_page->m_hWnd, id) : nullptr;
    CWnd* w = control ? CWnd::FromHandle(control) : nullptr;
    // A missing control, or one that is not an edit, gives the empty text.
    if (w == nullptr || !w->IsKindOf(RUNTIME_CLASS(CEdit))) return "";
    char line[257];
    int const n = static_cast<CEdit*>(w)->GetLine(0, line, 256);
    // GetLine returns the count it copied and writes no terminator, so n alone sets the length;
    // only the first line is taken.
    return std::string(line, n > 0 ? (size_t)n : 0);
}

void CQvwRegisterAccess::Tell(const char* title, const char* format, ...) const
{
    char text[256];
    va_list args;
    va_start(args, format);
    // The text is cut at 255 characters.
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    m_page->MessageBox(text, title, MB_OK);
}

void CQvwRegisterAccess::ShowBytes(int id, u8* buffer, u32 count, bool clip)
{
    u32 length = qvwreg::HexInPlace(buffer, count);
    // Only camera reads clip. length counts hex characters, so the message gives bytes, half of
    // kQvwRegisterShownChars.
    if (clip && length > kQvwRegisterShownChars) {
        Tell(QVW_TITLE_READ_CAMERA, "Only displaying the first %u bytes", kQvwRegisterShownChars / 2);
        length = kQvwRegisterShownChars;
    }
    std::string const text = qvwreg::SplitLines(reinterpret_cast<const char*>(buffer), length);
    HWND const control = ::GetDlgItem(m_page->m_hWnd, id);
    // Without the control nothing is shown; otherwise selecting everything first makes
    // EM_REPLACESEL replace the whole text instead of inserting at the caret.
    if (control == nullptr) return;
    ::SendMessageA(control, EM_SETSEL, 0, -1);
    ::SendMessageA(control, EM_REPLACESEL, FALSE, (LPARAM)text.c_str());
    ::SendMessageA(control, EM_SCROLLCARET, 0, 0);
}

void CQvwRegisterAccess::ResetCamera(hQvl camera, u32 timeoutMs)
{
    u32 address = 0;
    QVL_ControlReset(camera, QVL_CTRL_PORT_CAMERA, &address, timeoutMs);
}

void CQvwRegisterAccess::Write(hQvl camera, u32 port, int addressId, int dataId, const char* title, u32 timeoutMs)
{
    std::string const addressText = EditText(addressId), dataText = EditText(dataId);
    // The length checks come before the empty check and the parse: more than 8 address digits, or
    // more than 128 data digits (64 bytes), are refused.
    if (addressText.size() > 8) return Tell(title, "Invalid write address");
    if (dataText.size() > 128) return Tell(title, "Invalid write data");
    if (addressText.empty() || dataText.empty()) return Tell(title, "Insufficient write information");
    u32 address = 0;
    std::vector<u8> bytes;
    if (!ParseHex32(addressText, &address)) return Tell(title, "Invalid write address");
    if (!qvwreg::ParseHexBytes(dataText, &bytes)) return Tell(title, "Invalid write data");
    u32 count = (u32)bytes.size();
    // count goes in as the number of bytes parsed.
    QVL_ControlWrite(camera, port, &address, bytes.data(), &count, timeoutMs);
}

void CQvwRegisterAccess::ReadCamera(hQvl camera, u8* buffer, u32 timeoutMs)
{
    const char* const title = QVW_TITLE_READ_CAMERA;
    std::string const addressText = EditText(IDC_REG_CAM_READ_ADDRESS), countText = EditText(IDC_REG_CAM_READ_COUNT);
    if (addressText.size() > 8) return Tell(title, "Invalid camera read address");
    if (countText.size() > 128) return Tell(title, "Invalid number of bytes to read");
    // An empty address or count returns without a message.
    if (addressText.empty() || countText.empty()) return;
    u32 address = 0, wanted = 0;
    if (!ParseHex32(addressText, &address)) return Tell(title, "Invalid camera read address");
    if (!ParseHex32(countText, &wanted)) return Tell(title, "Invalid number of bytes to read");
    // A count of zero sends nothing.
    if (wanted == 0) return;
    // The text of the bytes takes twice their room in the same buffer.
    if (wanted > kQvwRegisterReadMax)
        return Tell(title, "Invalid number of bytes to read: 0x%x at most", kQvwRegisterReadMax);
    u32 count = wanted;
    eStat const status = QVL_ControlRead(camera, QVL_CTRL_PORT_CAMERA, &address, buffer, &count, timeoutMs);
    // A timeout falls through so that a short read is still shown; any other failure returns with
    // no message.
    if (status != QVL_OK && status != QVL_ERR_TIMEOUT) return;
    // With more bytes than requested, the message is shown and the buffer is not.
    if (count > wanted) return Tell(title, "OVERFLOW: Requested [0x%x], Read [0x%x]", wanted, count);
    if (count < wanted) Tell(title, "TIMEOUT: Requested [0x%x], Read [0x%x]", wanted, count);
    ShowBytes(IDC_REG_CAM_READ_DATA, buffer, count, true);
}

void CQvwRegisterAccess::ReadBoard(hQvl camera, int addressId, int dataId, u8* buffer)
{
    constexpr u32 kWord = 4;
    constexpr u32 kTimeoutMs = 1000;
    std::string const addressText = EditText(addressId);
    if (addressText.size() > 8) return Tell(QVW_TITLE_READ_BOARD, "Invalid read address");
    if (addressText.empty()) return;
    u32 address = 0;
    if (!ParseHex32(addressText, &address)) return Tell(QVW_TITLE_READ_BOARD, "Invalid read address");
    u32 count = kWord;
    // Always reads one 4-byte word with a fixed 1 second timeout, whatever the edits hold.
    eStat const status = QVL_ControlRead(camera, QVL_CTRL_PORT_BOARD, &address, buffer, &count, kTimeoutMs);
    if (status != QVL_OK && status != QVL_ERR_TIMEOUT) return;
    if (count != kWord) Tell(QVW_TITLE_READ_BOARD, "TIMEOUT: Requested [0x%x], Read [0x%x]", kWord, count);
    // A short count shows only what came; a count above 4 is cut to one word.
    ShowBytes(dataId, buffer, count < kWord ? count : kWord, false);
}
