// The board's parallel NOR flash, reached through board registers: the
// device table, commands, erase, program and verify, and the property block
// at address 0.
#pragma once

#include <functional>

#include "base/qvd_records.h"

struct QvfDesignRegion;

// One row of the flash device table.
struct FlashDeviceRow {
    u16 wId; // manufacturer << 8 | device code
    u16 wSecondWord;
    u32 dwLayout; // 0 parameter blocks at the bottom, 1 at the top, 2 uniform
    u32 dwUnlockBeforeErase;
    u32 dwMainBlockSize;
    u32 dwParamBlockSize;
    u32 dwMainBlocks;
    u32 dwWriteBufferSize;
    const char* pszName;
    u32 dwReserved[2];
};

// The table, ended by the row whose id is 0x899A.
extern const FlashDeviceRow FlashDeviceTable[];
// The row of id, or null.
const FlashDeviceRow* QVD_FlashDeviceFind(u16 id);
// The row of id in a table ended by the row whose id is endId, or null.
const FlashDeviceRow* QVD_FlashRowFind(const FlashDeviceRow* table, u16 endId, u16 id);

// A run of accesses through the flash/RAM window: window index address is
// page address >> 21 and word address & 0x1FFFFF. The page register is
// written at the run's first access (or by Start) and again only when an
// access falls in another page. The users of the shared flash port hold the
// board lock, and no other request comes between the accesses of a run, so
// the page register still holds what the run last wrote.
class QvdFlashWindow {
public:
    explicit QvdFlashWindow(QvdChan* channel) : channel_(channel) { }
    eStat Read(u32 address, u8* value);
    // Writes value (a byte of the flash, or a word of on-board RAM) at address.
    eStat Write(u32 address, u32 value);
    // Writes the page register now, whatever the run last wrote.
    eStat Start(u32 page);

private:
    eStat Page(u32 address);

    QvdChan* channel_;
    u32 page_ = 0;
    bool known_ = false;
};

// Flash control values (BR_LUT_CONTROL).
constexpr u32 QVD_FLASH_WRITE_MODE = 0x8006;
constexpr u32 QVD_FLASH_READ_MODE = 0x8004;
// Polls of the window before a busy flash is given up.
constexpr u32 QVD_FLASH_BUSY_POLLS = 2000000;

eStat QVD_FlashReadUi8(QvdChan* channel, u32 address, u8* value);
eStat QVD_FlashWriteUi8(QvdChan* channel, u32 address, u8 value);
eStat QVD_FlashReadUi32(QvdChan* channel, u32 address, u32* value);
eStat QVD_FlashControlSet(QvdChan* channel, u32 value);
eStat QVD_FlashControlRestore(QvdChan* channel);
eStat QVD_FlashCommand(QvdChan* channel, u32 address, u8 command);
eStat QVD_IntelWaitNotBusy(QvdChan* channel);
eStat QVD_FlashStatusWait(QvdChan* channel, u32 limit, u32* status);
eStat QVD_FlashReadID(QvdChan* channel, u16* id);
eStat QVD_FlashAddrToBlock(QvdChan* channel, u32 address, u32* block, const FlashDeviceRow* row);

// The state of one erase walk: the block of the previous position.
struct FlashBlockWalk {
    bool started = false;
    u32 dwBlock = 0;
};
// 1 when address lies in another erase block than the walk's previous
// position (*blockSize := that block's size), 0 in the same block, 8 for an
// unknown layout.
u32 NewBlock(FlashBlockWalk& walk, u32 address, u32* blockSize, const FlashDeviceRow* row);
eStat QVD_FlashNewBlock(QvdChan* channel, u32 address1, u32 address2, u32* isNew, const FlashDeviceRow* row);

eStat QVD_FlashEraseBlock(QvdChan* channel, u32 address, const FlashDeviceRow* row);
eStat QVD_BlockErase(QvdChan* channel, u32 address, const FlashDeviceRow* row);
eStat QVD_DeviceErase(QvdChan* channel, u32 start, u32 end, const FlashDeviceRow* row);
eStat QVD_ProgramFlashByte(QvdChan* channel, const u8* data, u32 address, u32* count);
eStat QVD_DeviceProgram(QvdChan* channel, const u8* data, u32 address, u32 length, const FlashDeviceRow* row);
eStat QVD_DeviceVerify(QvdChan* channel, const u8* data, u32 address, u32 length);
eStat QVD_FlashVerify(QvdChan* channel, const QvfDesignRegion* region);
eStat QVD_FlashReadProp(QvdChan* channel);

// The board's two property texts: the old pair freed and each allocated
// zeroed with room for the terminator (a failure reported under the
// caller's name), and freed (pointers cleared).
eStat QVD_PropTextsAlloc(QvdChan* channel, u32 length, const char* caller);
void QVD_PropTextsFree(QvdBoard* board);

// Property block limits.
constexpr u32 QVD_PROP_MAX_LENGTH = 0xFFFF;

// A property block, in the units of its flash (bytes, or the words of a
// flash that holds one byte a word): the text's length at QVD_PROP_LENGTH_AT,
// the sum of its bytes at QVD_PROP_SUM_AT, each a 32-bit word, then the text
// from QVD_PROP_TEXT_AT on. The source reads a word and a byte at such a
// place.
constexpr u32 QVD_PROP_LENGTH_AT = 0;
constexpr u32 QVD_PROP_SUM_AT = 4;
constexpr u32 QVD_PROP_TEXT_AT = 8;
struct QvdPropertySource {
    std::function<eStat(u32 at, u32* word)> readWord;
    std::function<eStat(u32 at, u8* byte)> readByte;
};
// Reads the block into the board's two property texts (QVD_PropTextsAlloc).
// A length of 0 or over QVD_PROP_MAX_LENGTH, or a sum that differs, is
// QVL_ERR_INVALID_FLASH_PROPERTIES, reported as QVD_FlashReadProp's; a read
// failure is returned as it is.
eStat QVD_PropertyBlockRead(QvdChan* channel, const QvdPropertySource& source);
