// The platform flash of a second-family board: a parallel NOR flash of
// 16-bit words behind the enumerator device's window (the page register
// takes a word address's page, the window's word n, at QVD_FLASH_WINDOW +
// 4n, is the page's word n). Image bytes are stored two to a word, the
// first in bits 15-8.
#pragma once

#include "enum_context.h"
#include "flash/flash.h"
#include "base/register_fields.h"

namespace qvd2 {

constexpr u32 QVD_FLASH_PAGE_REGISTER = 0xF000;
constexpr u32 QVD_FLASH_WINDOW = 0x10000;
// A flash word address: its page goes to the page register, its word in
// the page picks the window's word.
namespace flash_word {
inline constexpr QvdField kInPage{0, 14};
inline constexpr QvdField kPage{14, 18};
} // namespace flash_word
constexpr u32 QVD_FLASH_PAGE_WORDS = 1u << flash_word::kInPage.width;
// The window register that reaches word while its page is selected.
constexpr u32 QVD_FlashWindowRegister(u32 word) { return QVD_FLASH_WINDOW + 4 * QvdGet(word, flash_word::kInPage); }
// The command that puts the flash back to reading its array.
constexpr u32 QVD_FLASH_READ_ARRAY = 0xFF;
// Polls of a program's ready bit before it is given up.
constexpr u32 QVD_FLASH_PROGRAM_POLLS = 1000000;
constexpr u32 QVD_FLASH_PROGRAM_WAIT = 100000;
constexpr u32 QVD_FLASH_ERASE_WAIT = 2000000;
constexpr u32 QVD_FLASH_MAX_WORDS = 32;  // one program call
constexpr u32 QVD_FLASH_BUFFER_MIN = 16; // from this count on a program uses the write buffer

// The second family's flash device rows, ended by the row whose id is
// 0x2014.
extern const FlashDeviceRow PlatformFlashDeviceTable[];
// The row of id before the end row, or null.
const FlashDeviceRow* QVD_PlatformFlashFind(u16 id);

eStat QVD_PlatformFlashInit(QvdEnum* context);
eStat QVD_FlashReadUi16(QvdEnum* context, u32 word, u16* value);
eStat QVD_FlashReadUi32(QvdEnum* context, u32 word, u32* value);
eStat QVD_PlatformFlashReadID(QvdEnum* context, u16* id);
eStat QVD_PlatformFlashCommand(QvdEnum* context, u32 word, u32 command);
// 0x8000 (unreported) when the ready bit is not seen within limit + 1 polls.
eStat QVD_PlatformFlashWaitNotBusy(QvdEnum* context, u32 word, u32 limit, u32* status);
// Programs count (1..32) words from data (already in flash order).
eStat QVD_ProgramFlashWord(QvdEnum* context, const u16* data, u32 word, const u32* count);
eStat QVD_PlatformFlashProgram(QvdEnum* context, const u8* image, u32 offset, u32 length, const FlashDeviceRow* row);
eStat QVD_PlatformFlashVerify(QvdEnum* context, const u8* image, u32 offset, u32 length);
eStat QVD_BlockErase(QvdEnum* context, u32 word, const FlashDeviceRow* row);
eStat QVD_PlatformFlashErase(QvdEnum* context, u32 start, u32 end, const FlashDeviceRow* row);

} // namespace qvd2
