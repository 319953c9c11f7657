// Camera and frame-grabber registers through the control ports, with every
// address and datum typed and shown in hexadecimal: the actions of the
// Register page, whose camera actions the CXP page shares.
#pragma once

#include "qvl_page.h"

#include <string>
#include <vector>

// Controls of the camera actions, the same on both pages.
#define IDC_REG_CAM_WRITE_ADDRESS 17390
#define IDC_REG_CAM_WRITE_DATA 17391
#define IDC_REG_CAM_READ_ADDRESS 17392
#define IDC_REG_CAM_READ_COUNT 17393
#define IDC_REG_CAM_READ_DATA 17394
#define IDC_REG_CAM_WRITE 17400
#define IDC_REG_CAM_READ 17402
#define IDC_REG_CAM_RESET 17404

// A page's read buffer: the bytes read, then in place their text.
inline constexpr u32 kQvwRegisterBufferBytes = 16384;
// The most bytes one read asks for: their text fills the buffer.
inline constexpr u32 kQvwRegisterReadMax = kQvwRegisterBufferBytes / 2;
// Characters of a read shown at most, and per line.
inline constexpr u32 kQvwRegisterShownChars = 96;
inline constexpr u32 kQvwRegisterLineChars = 32;

// What a page tells the user about a register action.
#define QVW_TITLE_WRITE_CAMERA "Write to Camera"
#define QVW_TITLE_READ_CAMERA "Read from Camera"
#define QVW_TITLE_WRITE_BOARD "Write to Frame Grabber"
#define QVW_TITLE_READ_BOARD "Read from Frame Grabber"

namespace qvwreg {

// 1 to 8 hexadecimal digits, nothing else.
bool ParseHex32(const std::string& text, u32* value);
// Hexadecimal digits into bytes in typed order: an odd count makes the
// first digit a byte of its own. False for an empty text or a non-digit.
bool ParseHexBytes(const std::string& text, std::vector<u8>* bytes);
// The count bytes at the front of the buffer become their upper-case text
// (two digits each, high nibble first) in the same buffer, from the last
// byte back; the buffer holds at least 2 * count bytes. Returns the length.
u32 HexInPlace(u8* buffer, u32 count);
// The text cut into lines of kQvwRegisterLineChars joined by CR LF.
std::string SplitLines(const char* text, u32 length);

} // namespace qvwreg

// The register actions of a page: its edits are read through the page's
// window, its message boxes are owned by it. Failing control calls are
// reported by the core library, not here.
class CQvwRegisterAccess {
public:
    explicit CQvwRegisterAccess(CWnd* page) : m_page(page) { }

    // Resets the camera's control channel (its status is not examined).
    void ResetCamera(hQvl camera, u32 timeoutMs);
    // Writes the data edit's bytes at the address edit's address.
    void Write(hQvl camera, u32 port, int addressId, int dataId, const char* title, u32 timeoutMs);
    // Reads "NumBytes" bytes of the camera into the buffer and shows them.
    void ReadCamera(hQvl camera, u8* buffer, u32 timeoutMs);
    // Reads one word of the frame grabber and shows it.
    void ReadBoard(hQvl camera, int addressId, int dataId, u8* buffer);

private:
    // The first line of an edit, at most 256 characters.
    std::string EditText(int id) const;
    void Tell(const char* title, const char* format, ...) const __attribute__((format(printf, 3, 4)));
    // Shows the count bytes read at the front of the buffer in the edit.
    void ShowBytes(int id, u8* buffer, u32 count, bool clip);

    CWnd* m_page;
};
