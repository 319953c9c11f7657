// Flash access through the board's paged byte window, Intel command
// sequences, erase, program, verify and the property block.
#include "flash.h"

#include <cstring>

#include "base/board_registers.h"
#include "common/err_info.h"
#include "firmware_catalogue.h"
#include "base/settings.h"
#include "base/models.h"
#include "common/qvd_memory.h"

// Rows are looked up by their first field, the device identifier; the last row, with identifier
// 0x899A, only ends the table, because QVD_FlashDeviceFind stops the search there, so a chip
// reporting 0x899A finds no row.
const FlashDeviceRow FlashDeviceTable[] = {
    {0x891A, 0, 0, 1, 0x10000, 0x4000, 0x40, 0x20, "Intel 28F640P30 (StrataFlash - Bottom Boot)", {}},
    {0x8920, 0, 0, 1, 0x10000, 0x4000, 0x40, 0x20, "Intel 28F640P33 (StrataFlash - Bottom Boot)", {}},
    {0x8916, 0, 2, 0, 0x20000, 0, 0x20, 0x20, "Intel 28F320J3a (StrataFlash)", {}},
    {0x8917, 0, 2, 0, 0x20000, 0, 0x40, 0x20, "Intel 28F640J3A (StrataFlash)", {}},
    {0x8918, 0, 2, 0, 0x20000, 0, 0x80, 0x20, "Intel 28F128J3A (StrataFlash)", {}},
    {0x89D0, 1, 1, 0, 0x10000, 0x2000, 0x20, 1, "Intel 28F016B3T (BootBlock)", {}},
    {0x89D1, 1, 0, 0, 0x10000, 0x2000, 0x20, 1, "Intel 28F016B3B (BootBlock)", {}},
    {0x89D2, 1, 1, 0, 0x10000, 0x2000, 0x10, 1, "Intel 28F008B3T (BootBlock)", {}},
    {0x89D3, 1, 0, 0, 0x10000, 0x2000, 0x10, 1, "Intel 28F008B3B (BootBlock)", {}},
    {0x8998, 1, 1, 0, 0x10000, 0x2000, 0x10, 1, "Micron 28F008B3T (BootBlock)", {}},
    {0x8999, 1, 0, 0, 0x10000, 0x2000, 0x10, 1, "Micron 28F008B3B (BootBlock)", {}},
    {0x899A, 0, 0, 0, 0, 0, 0, 0, nullptr, {}},
};

// Scans from the first row until a row carries endId and returns the first row whose identifier
// matches. The table must contain an endId row, since nothing else bounds the scan. Asking for
// endId itself returns nullptr, because the loop stops before comparing that row.
const FlashDeviceRow* QVD_FlashRowFind(const FlashDeviceRow* table, u16 endId, u16 id)
{
    for (const FlashDeviceRow* row = table; row->wId != endId; ++row) {
        if (row->wId == id) {
            return row;
        }
    }
    return nullptr;
}

const FlashDeviceRow* QVD_FlashDeviceFind(u16 id) { return QVD_FlashRowFind(FlashDeviceTable, 0x899A, id); }

namespace {

// Intel command bytes.
constexpr u8 kReadArray = 0xFF;
constexpr u8 kReadId = 0x90;
constexpr u8 kReadStatus = 0x70;
constexpr u8 kClearStatus = 0x50;
constexpr u8 kErase = 0x20;
constexpr u8 kUnlock = 0x60;
constexpr u8 kConfirm = 0xD0;
constexpr u8 kProgram = 0x40;
constexpr u8 kWriteBuffer = 0xE8;

// Status bits.
constexpr u32 kReady = 0x80;
constexpr u32 kEraseError = 0x20;
constexpr u32 kProgramError = 0x10;
constexpr u32 kVppLow = 0x08; // the write-protect jumper is not fitted
constexpr u32 kLocked = 0x02;

// Confirm address of a buffered write.
constexpr u32 kBufferConfirmAddress = 0x800000;
// Time a busy flash is waited for, in milliseconds.
constexpr u32 kBusyTimeMs = 10000;

// Each flash byte sits in its own 32-bit register of the window, so the low 21 bits of the address
// pick the register and the rest pick the page: address 0x200005 is page 1, register window base +
// 20.
u32 WindowRegister(u32 address) { return QVD_RegOffset(BD_MEMORY_WINDOW) + 4 * (address & 0x1FFFFFu); }

// Runs the steps in order while they succeed.
template <typename... Steps> eStat Sequence(Steps... steps)
{
    // The fold calls each step only while every earlier one returned QVL_OK, so the first failure
    // is returned and the later steps never run; with steps returning OK, error, OK, only the
    // first two run.
    eStat status = QVL_OK;
    ((status = status == QVL_OK ? steps() : status), ...);
    return status;
}

// The status byte at flash byte 0.
eStat ReadStatus(QvdChan* channel, u32* status)
{
    u8 byte = 0;
    // QVD_FlashReadUi8 leaves the byte at 0 when its read fails, so a failed read reports status 0
    // with its error, and the ready bit is never seen as set.
    eStat result = QVD_FlashReadUi8(channel, 0, &byte);
    *status = byte;
    return result;
}

} // namespace

// Selects the page first; only the low byte of the register word is the flash byte. When paging or
// reading fails, *value is still written, as 0.
eStat QvdFlashWindow::Read(u32 address, u8* value)
{
    u32 word = 0;
    eStat status = Page(address);
    if (status == QVL_OK) {
        status = QVD_DRV_RegReadUi32(channel_, WindowRegister(address), &word);
    }
    *value = static_cast<u8>(word);
    return status;
}

// The whole 32-bit value goes to the byte's register; callers pass a byte widened to u32.
eStat QvdFlashWindow::Write(u32 address, u32 value)
{
    eStat status = Page(address);
    return status != QVL_OK ? status : QVD_DRV_RegWriteUi32(channel_, WindowRegister(address), value);
}

eStat QvdFlashWindow::Start(u32 page)
{
    // known_ is true only if the page register write succeeded, so after a failed write the next
    // access writes the page register again.
    eStat status = QVD_DRV_RegWriteUi32(channel_, QVD_RegOffset(BD_FLASH_PAGE), page);
    known_ = status == QVL_OK;
    page_ = page;
    return status;
}

eStat QvdFlashWindow::Page(u32 address)
{
    // Pages are 2 MiB (address >> 21), so consecutive accesses within one page through the same
    // window write the page register once.
    u32 page = address >> 21;
    return known_ && page == page_ ? eStat{QVL_OK} : Start(page);
}

eStat QVD_FlashReadUi8(QvdChan* channel, u32 address, u8* value)
{
    // A null channel returns without a report, since QVD_Fail needs a channel to report through.
    if (channel == nullptr || value == nullptr) {
        return channel == nullptr ? eStat{QVL_ERR_INTERNAL}
                                  : QVD_Fail("QVD_FlashReadUi8", QVL_ERR_INTERNAL, "NULL read data pointer", channel);
    }
    return QvdFlashWindow(channel).Read(address, value);
}

eStat QVD_FlashWriteUi8(QvdChan* channel, u32 address, u8 value)
{
    return QvdFlashWindow(channel).Write(address, value);
}

eStat QVD_FlashReadUi32(QvdChan* channel, u32 address, u32* value)
{
    if (value == nullptr) {
        return QVD_Fail("QVD_FlashReadUi32", QVL_ERR_INTERNAL, "NULL read data pointer", channel);
    }
    *value = 0;
    // Bytes are assembled little-endian: bytes 0x10, 0x20, 0x30, 0x40 from address upward give
    // 0x40302010. On a failed read *value keeps the bytes gathered so far.
    for (u32 k = 0; k < 4; ++k) {
        u8 byte = 0;
        eStat status = QVD_FlashReadUi8(channel, address + k, &byte);
        if (status != QVL_OK) {
            return status;
        }
        *value |= static_cast<u32>(byte) << (8 * k);
    }
    return QVL_OK;
}

eStat QVD_FlashControlSet(QvdChan* channel, u32 value)
{
    // The value is written first with QVD_LUT_RUN cleared and then as given, so when the value has
    // the run bit set, the register sees it go from clear to set.
    eStat status = QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_LUT_CONTROL), value & ~QVD_LUT_RUN);
    return status != QVL_OK ? status : QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_LUT_CONTROL), value);
}

eStat QVD_FlashControlRestore(QvdChan* channel)
{
    // Writes back the copy of the register kept in the board's sReg, undoing any mode set by
    // QVD_FlashControlSet.
    return QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_LUT_CONTROL), channel->psQvdBoard->sReg[BR_LUT_CONTROL]);
}

eStat QVD_FlashCommand(QvdChan* channel, u32 address, u8 command)
{
    // Commands are bytes written through the window while the control register is in write mode.
    eStat status = QVD_FlashControlSet(channel, QVD_FLASH_WRITE_MODE);
    return status != QVL_OK ? status : QVD_FlashWriteUi8(channel, address, command);
}

eStat QVD_IntelWaitNotBusy(QvdChan* channel)
{
    // Issues no read-status command, so it relies on the chip already returning status at byte 0,
    // as it does after the erase confirm in QVD_FlashEraseBlock. Time is compared as an unsigned
    // difference of time stamps, which stays correct when the stamp wraps.
    u32 start = 0, now = 0;
    eStat status = QVD_DRV_GetTimeStamp(channel, &start);
    for (u32 value = 0; status == QVL_OK;) {
        status = ReadStatus(channel, &value);
        if (status != QVL_OK || (value & kReady) != 0) {
            return status;
        }
        status = QVD_DRV_GetTimeStamp(channel, &now);
        if (status == QVL_OK && now - start > kBusyTimeMs) {
            return QVD_Fail("QVD_IntelWaitNotBusy", QVL_ERR_TIMEOUT, "Timed out waiting for the flash to be ready",
                            channel);
        }
    }
    return status;
}

eStat QVD_FlashStatusWait(QvdChan* channel, u32 limit, u32* status)
{
    // Issues read-status, switches to read mode and polls byte 0: at most limit + 1 reads, so a
    // limit of 1000 gives up to 1001. *status holds the last byte read even when it never became
    // ready. The time-out is returned without a report; QVD_DeviceProgram relies on that code.
    eStat result = Sequence([&] { return QVD_FlashCommand(channel, 0, kReadStatus); },
                            [&] { return QVD_FlashControlSet(channel, QVD_FLASH_READ_MODE); });
    for (u32 polls = 0, value = 0; result == QVL_OK; ++polls) {
        if (polls > limit) {
            return QVL_ERR_TIMEOUT;
        }
        result = ReadStatus(channel, &value);
        if (status != nullptr) {
            *status = value;
        }
        if (result == QVL_OK && (value & kReady) != 0) {
            return QVL_OK;
        }
    }
    return result;
}

eStat QVD_FlashReadID(QvdChan* channel, u16* id)
{
    // The identifier is byte 0 in the high half and byte 1 in the low half, so bytes 0x89 and 0x18
    // give 0x8918, a table row. When bytes 0 and 1 are equal, byte 2 is used as the low half
    // instead.
    u8 bytes[3] = {};
    eStat status = Sequence([&] { return QVD_FlashControlSet(channel, QVD_FLASH_WRITE_MODE); },
                            [&] { return QVD_FlashCommand(channel, 0, kReadId); },
                            [&] { return QVD_FlashControlSet(channel, QVD_FLASH_READ_MODE); },
                            [&] { return QVD_FlashReadUi8(channel, 0, &bytes[0]); },
                            [&] { return QVD_FlashReadUi8(channel, 1, &bytes[1]); });
    if (status == QVL_OK && bytes[0] == bytes[1]) {
        status = QVD_FlashReadUi8(channel, 2, &bytes[1]);
    }
    *id = static_cast<u16>(bytes[0] << 8 | bytes[1]);
    // Leave the chip reading its array, so that a later plain read of the
    // window (the self-test's sums) does not read identifier codes.
    eStat back = Sequence([&] { return QVD_FlashControlSet(channel, QVD_FLASH_WRITE_MODE); },
                          [&] { return QVD_FlashCommand(channel, 0, kReadArray); },
                          [&] { return QVD_FlashControlSet(channel, QVD_FLASH_READ_MODE); });
    return status != QVL_OK ? status : back;
}

namespace {

// Whether a layout is known; the block number of address and the size of
// its block.
bool BlockOf(u32 address, const FlashDeviceRow* row, u32* block, u32* size)
{
    // An unknown layout or a zero main block size is rejected before dividing. Layout 0 splits the
    // first main block into parameter blocks, layout 1 the last one, and layout 2 splits none. The
    // block number packs the main index into the high 16 bits and the parameter index into the low
    // 16 bits. Example, main 0x10000 and parameter 0x2000 with layout 0: address 0x5000 gives
    // block 0x00000002 of size 0x2000; address 0x25000 gives block 0x00020000 of size 0x10000.
    if (row->dwLayout > 2 || row->dwMainBlockSize == 0) {
        return false;
    }
    u32 main = address / row->dwMainBlockSize;
    bool divided = (row->dwLayout == 0 && main == 0) || (row->dwLayout == 1 && main + 1 == row->dwMainBlocks);
    divided = divided && row->dwParamBlockSize != 0;
    u32 param = divided ? (address % row->dwMainBlockSize) / row->dwParamBlockSize : 0;
    *block = main << 16 | param;
    *size = divided ? row->dwParamBlockSize : row->dwMainBlockSize;
    return true;
}

} // namespace

eStat QVD_FlashAddrToBlock(QvdChan* channel, u32 address, u32* block, const FlashDeviceRow* row)
{
    constexpr const char* kName = "QVD_FlashAddrToBlock";
    if (row == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL flash device structure pointer", channel);
    }
    u32 size = 0;
    // BlockOf writes *block only when the layout is accepted, so on this failure *block keeps what
    // the caller had.
    if (!BlockOf(address, row, block, &size)) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid flash boot mode detected", channel);
    }
    return QVL_OK;
}

// Returns 1 when address lies in a block other than the walk's last one, 0 when in the same block,
// and QVL_ERR_INTERNAL for a null row or unknown layout. *blockSize is written only when 1 is
// returned.
u32 NewBlock(FlashBlockWalk& walk, u32 address, u32* blockSize, const FlashDeviceRow* row)
{
    u32 block = 0, size = 0;
    if (row == nullptr || !BlockOf(address, row, &block, &size)) {
        return QVL_ERR_INTERNAL;
    }
    if (walk.started && walk.dwBlock == block) {
        return 0;
    }
    walk.started = true;
    walk.dwBlock = block;
    *blockSize = size;
    return 1;
}

eStat QVD_FlashNewBlock(QvdChan* channel, u32 address1, u32 address2, u32* isNew, const FlashDeviceRow* row)
{
    constexpr const char* kName = "QVD_FlashNewBlock";
    if (isNew == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL new block flag pointer", channel);
    }
    if (row == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL flash device structure pointer", channel);
    }
    u32 first = 0, second = 0;
    eStat status = QVD_FlashAddrToBlock(channel, address1, &first, row);
    if (status == QVL_OK) {
        status = QVD_FlashAddrToBlock(channel, address2, &second, row);
    }
    *isNew = first != second ? 1 : 0;
    return status;
}

namespace {

// Unlock of the block holding address, when the device needs it.
eStat UnlockIfNeeded(QvdChan* channel, u32 address, const FlashDeviceRow* row)
{
    // A null row, or any value other than 1 in dwUnlockBeforeErase, means no unlock; otherwise
    // 0x60 then 0xD0 go to the block's address.
    if (row == nullptr || row->dwUnlockBeforeErase != 1) {
        return QVL_OK;
    }
    return Sequence([&] { return QVD_FlashCommand(channel, address, kUnlock); },
                    [&] { return QVD_FlashCommand(channel, address, kConfirm); });
}

} // namespace

eStat QVD_FlashEraseBlock(QvdChan* channel, u32 address, const FlashDeviceRow* row)
{
    u8 value = 0;
    // Clears status, unlocks, erases and confirms at the block address, then waits on ready and
    // reads the status back from that address.
    eStat status = Sequence(
        [&] { return QVD_FlashControlSet(channel, QVD_FLASH_WRITE_MODE); },
        [&] { return QVD_FlashCommand(channel, 0, kClearStatus); },
        [&] { return UnlockIfNeeded(channel, address, row); },
        [&] { return QVD_FlashCommand(channel, address, kErase); },
        [&] { return QVD_FlashCommand(channel, address, kConfirm); }, [&] { return QVD_LutModeChange(channel, 4); },
        [&] { return QVD_IntelWaitNotBusy(channel); }, [&] { return QVD_FlashReadUi8(channel, address, &value); });
    // Only exactly 0x80, ready with no error bits, passes; an erase error or low-Vpp bit makes the
    // byte differ.
    if (status == QVL_OK && value != kReady) {
        status = QVD_Fail("QVD_FlashEraseBlock", QVL_ERR_HARDWARE_PROBLEM,
                          "Failed to erase flash block - is the flash jumper fitted?", channel);
    }
    if (status == QVL_OK) {
        status = Sequence([&] { return QVD_LutModeChange(channel, 6); },
                          [&] { return QVD_FlashCommand(channel, address, kReadArray); });
    }
    // The control register is restored even after a failure, and the first failure is what the
    // caller sees.
    eStat restore = QVD_FlashControlRestore(channel);
    return status != QVL_OK ? status : restore;
}

eStat QVD_BlockErase(QvdChan* channel, u32 address, const FlashDeviceRow* row)
{
    u32 value = 0;
    // Unlike QVD_FlashEraseBlock, this waits through QVD_FlashStatusWait, which issues its own
    // read-status command and is bounded by a poll count rather than time.
    eStat status = Sequence([&] { return QVD_FlashCommand(channel, 0, kClearStatus); },
                            [&] { return UnlockIfNeeded(channel, address, row); },
                            [&] { return QVD_FlashCommand(channel, address, kErase); },
                            [&] { return QVD_FlashCommand(channel, address, kConfirm); },
                            [&] { return QVD_FlashStatusWait(channel, QVD_FLASH_BUSY_POLLS, &value); });
    if (status != QVL_OK) {
        return status;
    }
    // An erase error, a missing jumper or a locked block fail the erase.
    return (value & (kEraseError | kVppLow | kLocked)) != 0 ? QVL_ERR_HARDWARE_PROBLEM : QVL_OK;
}

eStat QVD_DeviceErase(QvdChan* channel, u32 start, u32 end, const FlashDeviceRow* row)
{
    // The chip is first put back to reading its array. Then [start, end) is walked block by block,
    // each block erased once when first entered, so a block only partly before end is still erased
    // whole.
    eStat status = Sequence([&] { return QVD_FlashCommand(channel, 0, kReadArray); },
                            [&] { return QVD_FlashControlSet(channel, QVD_FLASH_READ_MODE); });
    FlashBlockWalk walk; // one walk per erase
    for (u32 position = start; status == QVL_OK && position < end;) {
        u32 size = 0, block = 0;
        u32 result = NewBlock(walk, position, &size, row);
        if (result == QVL_ERR_INTERNAL) {
            return QVD_Fail("QVD_DeviceErase", QVL_ERR_INTERNAL, "Illegal BlockType in NewBlock - aborting", channel);
        }
        if (result == 1) {
            status = QVD_BlockErase(channel, position, row);
        }
        // Size is looked up again because NewBlock writes it only for a new block.
        BlockOf(position, row, &block, &size);
        // Steps to the start of the next block: with a 0x2000 parameter block and position 0x3000,
        // next is 0x4000.
        u32 next = position - position % size + size;
        if (next <= position) {
            break; // the end of the address space
        }
        position = next;
    }
    return status;
}

eStat QVD_ProgramFlashByte(QvdChan* channel, const u8* data, u32 address, u32* count)
{
    constexpr const char* kName = "QVD_ProgramFlashByte";
    // *count is read but never changed. One byte uses a word program; two to 32 bytes use the
    // write buffer, the largest buffer size in the device table being 0x20.
    if (*count == 0) {
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER, "Cannot write 0 bytes - aborting", channel);
    }
    if (*count > 32) {
        return QVD_Fail(kName, QVL_ERR_HARDWARE_PROBLEM, "Cannot write more than 32 bytes at once - aborting", channel);
    }
    if (*count == 1) {
        return Sequence([&] { return QVD_FlashCommand(channel, address, kProgram); },
                        [&] { return QVD_FlashWriteUi8(channel, address, data[0]); });
    }
    u32 value = 0;
    eStat status = QVL_OK;
    bool ready = false;
    // Write-to-buffer is reissued until the status byte shows the buffer available, at most a
    // million times.
    for (u32 tries = 0; tries < 1000000 && status == QVL_OK && !ready; ++tries) {
        status = Sequence([&] { return QVD_FlashCommand(channel, address, kWriteBuffer); },
                          [&] { return QVD_FlashControlSet(channel, QVD_FLASH_READ_MODE); },
                          [&] { return ReadStatus(channel, &value); });
        ready = (value & kReady) != 0;
    }
    if (status != QVL_OK) {
        return status;
    }
    if (!ready) {
        // last keeps the status from the final buffer request; a fresh read-status gives the
        // current one, and both are reported.
        u32 last = value;
        status = Sequence([&] { return QVD_FlashCommand(channel, address, kReadStatus); },
                          [&] { return QVD_FlashControlSet(channel, QVD_FLASH_READ_MODE); },
                          [&] { return ReadStatus(channel, &value); });
        if (status != QVL_OK) {
            return status;
        }
        QVL_ErrReportFormat(kName, QVL_ERR_HARDWARE_PROBLEM, channel->psErrInfo,
                            "Failed to put Flash into Burst write mode - aborting\nStatus = 0x%02x, XStatus = 0x%02x",
                            value, last);
        return QVL_ERR_HARDWARE_PROBLEM;
    }
    // One window serves the whole burst, so after its first successful paging the page register is
    // written only when the burst crosses into another 2 MiB page.
    QvdFlashWindow run(channel);
    status = Sequence([&] { return QVD_FlashControlSet(channel, QVD_FLASH_WRITE_MODE); },
                      [&] { return run.Write(address, static_cast<u8>(*count - 1)); });
    for (u32 k = 0; k < *count && status == QVL_OK; ++k) {
        status = run.Write(address + k, data[k]);
    }
    // The buffer is confirmed at 0x800000, which lies in page 4 of the window.
    return status != QVL_OK ? status : QVD_FlashWriteUi8(channel, kBufferConfirmAddress, kConfirm);
}

// Programs in chunks of the row's buffer size: 70 bytes with a buffer of 0x20 go as 32, 32 and 6;
// rows with buffer size 1 program byte by byte. row must be non-null; a zero buffer size makes the
// first chunk 0 bytes, which fails with a bad parameter.
eStat QVD_DeviceProgram(QvdChan* channel, const u8* data, u32 address, u32 length, const FlashDeviceRow* row)
{
    for (u32 done = 0; done < length;) {
        u32 chunk = length - done < row->dwWriteBufferSize ? length - done : row->dwWriteBufferSize;
        u32 value = 0;
        eStat status = QVD_ProgramFlashByte(channel, data + done, address + done, &chunk);
        if (status != QVL_OK) {
            return status;
        }
        // Each chunk is given up to 1001 status reads before the time-out.
        status = QVD_FlashStatusWait(channel, 1000, &value);
        // A program error, a missing jumper or a locked block fail the
        // chunk as a time-out does.
        if (status == QVL_ERR_TIMEOUT || (status == QVL_OK && (value & (kProgramError | kVppLow | kLocked)))) {
            QVL_ErrReportFormat("QVD_DeviceProgram", QVL_ERR_HARDWARE_PROBLEM, channel->psErrInfo,
                                "Failed at address 0x%08x after %d bytes", address + done, static_cast<int>(done));
            return QVL_ERR_HARDWARE_PROBLEM;
        }
        // The status register is cleared after each good chunk, so error bits from one chunk are
        // not read as belonging to the next.
        if (status == QVL_OK) {
            status = QVD_FlashCommand(channel, 0, kClearStatus);
        }
        if (status != QVL_OK) {
            return status;
        }
        done += chunk;
    }
    return QVL_OK;
}

namespace {

// Compares length bytes of flash from address with data; the first
// difference in *expected / *read / *at.
eStat Compare(QvdChan* channel, const u8* data, u32 address, u32 length, bool* same, u32* expected, u32* read, u32* at)
{
    *same = true;
    // Stops at the first differing byte and still returns QVL_OK; only a read failure is returned
    // as an error.
    QvdFlashWindow run(channel);
    for (u32 k = 0; k < length; ++k) {
        u8 byte = 0;
        eStat status = run.Read(address + k, &byte);
        if (status != QVL_OK) {
            return status;
        }
        if (byte != data[k]) {
            *same = false;
            *expected = data[k];
            *read = byte;
            *at = address + k;
            return QVL_OK;
        }
    }
    return QVL_OK;
}

} // namespace

eStat QVD_DeviceVerify(QvdChan* channel, const u8* data, u32 address, u32 length)
{
    bool same = true;
    u32 expected = 0, read = 0, at = 0;
    // The chip is put back to reading its array before comparing, so the bytes read are stored
    // data rather than status.
    eStat status = Sequence([&] { return QVD_FlashCommand(channel, 0, kReadArray); },
                            [&] { return QVD_FlashControlSet(channel, QVD_FLASH_READ_MODE); },
                            [&] { return Compare(channel, data, address, length, &same, &expected, &read, &at); });
    if (status == QVL_OK && !same) {
        QVL_ErrReportFormat("QVD_DeviceVerify", QVL_ERR_HARDWARE_PROBLEM, channel->psErrInfo,
                            "Error : wrote 0x%02x, read 0x%02x at offset 0x%08x\n", expected, read, at);
        return QVL_ERR_HARDWARE_PROBLEM;
    }
    return status;
}

eStat QVD_FlashVerify(QvdChan* channel, const QvfDesignRegion* region)
{
    // The region's pbImage must hold dwSize bytes, since they are compared against flash from
    // dwFlashOffset.
    if (region == nullptr) {
        return QVD_Fail("QVD_FlashVerify", QVL_ERR_INTERNAL, "NULL psFpgaDesignInfo design structure pointer", channel);
    }
    bool same = true;
    u32 expected = 0, read = 0, at = 0;
    eStat status = Sequence([&] { return QVD_FlashControlSet(channel, QVD_FLASH_WRITE_MODE); },
                            [&] { return QVD_FlashCommand(channel, 0, kReadArray); },
                            [&] { return QVD_LutModeChange(channel, 4); },
                            [&] {
                                return Compare(channel, region->pbImage, region->dwFlashOffset, region->dwSize, &same,
                                               &expected, &read, &at);
                            });
    if (status == QVL_OK && !same) {
        status =
            QVD_Fail("QVD_FlashVerify", QVL_ERR_HARDWARE_PROBLEM, "Failed to verify FPGA design in flash", channel);
    }
    // Restores the control register even after a mismatch; the mismatch error is returned in
    // preference.
    eStat restore = QVD_FlashControlRestore(channel);
    return status != QVL_OK ? status : restore;
}

// ---------------------------------------------------------------------------
// Property block
// ---------------------------------------------------------------------------

void QVD_PropTextsFree(QvdBoard* board)
{
    // Both texts are released together; QVD_PropTextsAlloc calls this first, so reading the
    // properties again does not keep the old texts.
    QVL_FreeAndNull(reinterpret_cast<void**>(&board->pszPropInternal));
    QVL_FreeAndNull(reinterpret_cast<void**>(&board->pszPropUser));
}

namespace {

char* ZeroedText(u32 length)
{
    void* block = nullptr;
    // One extra byte is allocated and zeroed, so a text of length characters always ends with a
    // terminator.
    if (CDA_MemoryAlloc(0, &block, length + 1, 0, 0) != 0) {
        return nullptr;
    }
    std::memset(block, 0, length + 1);
    return static_cast<char*>(block);
}

} // namespace

eStat QVD_PropTextsAlloc(QvdChan* channel, u32 length, const char* caller)
{
    QvdBoard* board = channel->psQvdBoard;
    QVD_PropTextsFree(board);
    board->pszPropInternal = ZeroedText(length);
    if (board->pszPropInternal == nullptr) {
        return QVD_Fail(caller, QVL_ERR_MALLOC_FAILED, "Failed to allocate internal property string buffer", channel);
    }
    // If this second allocation fails, the internal text stays allocated; QVD_FlashReadProp frees
    // both when reading fails.
    board->pszPropUser = ZeroedText(length);
    if (board->pszPropUser == nullptr) {
        return QVD_Fail(caller, QVL_ERR_MALLOC_FAILED, "Failed to allocate user property string buffer", channel);
    }
    return QVL_OK;
}

// The block holds a length word and a checksum word, then the text. The length must be 1 to
// QVD_PROP_MAX_LENGTH; each byte is copied into both texts and added to a 32-bit sum, so a text
// "AB" needs a stored checksum of 0x41 + 0x42 = 0x83.
eStat QVD_PropertyBlockRead(QvdChan* channel, const QvdPropertySource& source)
{
    constexpr const char* kReadProp = "QVD_FlashReadProp";
    QvdBoard* board = channel->psQvdBoard;
    u32 length = 0, checksum = 0;
    eStat status = Sequence([&] { return source.readWord(QVD_PROP_LENGTH_AT, &length); },
                            [&] { return source.readWord(QVD_PROP_SUM_AT, &checksum); });
    if (status != QVL_OK) {
        return status;
    }
    if (length == 0 || length > QVD_PROP_MAX_LENGTH) {
        QVL_ErrReportFormat(kReadProp, QVL_ERR_INVALID_FLASH_PROPERTIES, channel->psErrInfo,
                            "Invalid flash property string length [0x%08x]", length);
        return QVL_ERR_INVALID_FLASH_PROPERTIES;
    }
    status = QVD_PropTextsAlloc(channel, length, kReadProp);
    if (status != QVL_OK) {
        return status;
    }
    u32 sum = 0;
    for (u32 k = 0; k < length; ++k) {
        u8 byte = 0;
        status = source.readByte(QVD_PROP_TEXT_AT + k, &byte);
        if (status != QVL_OK) {
            return status;
        }
        board->pszPropInternal[k] = static_cast<char>(byte);
        board->pszPropUser[k] = static_cast<char>(byte);
        sum += byte;
    }
    if (sum != checksum) {
        QVL_ErrReportFormat(kReadProp, QVL_ERR_INVALID_FLASH_PROPERTIES, channel->psErrInfo,
                            "Invalid flash property string checksum [0x%08x] != [0x%08x]", sum, checksum);
        return QVL_ERR_INVALID_FLASH_PROPERTIES;
    }
    return QVL_OK;
}

namespace {

// The first family's block, at the flash's first byte.
eStat ReadPropertyText(QvdChan* channel)
{
    // Words are read through QVD_FlashReadUi32, while the text bytes share this one window; both
    // readers capture by reference and are used only during the call.
    QvdFlashWindow run(channel);
    eStat status =
        QVD_PropertyBlockRead(channel, {[&](u32 at, u32* word) { return QVD_FlashReadUi32(channel, at, word); },
                                        [&](u32 at, u8* byte) { return run.Read(at, byte); }});
    // The board's properties are updated only from a block whose length and checksum were
    // accepted.
    return status != QVL_OK ? status : QVD_UpdateProp(channel);
}

} // namespace

eStat QVD_FlashReadProp(QvdChan* channel)
{
    if (channel == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    // The chip is returned to reading its array first, so the window returns stored bytes rather
    // than status or identifier codes.
    eStat status = Sequence([&] { return QVD_FlashControlSet(channel, QVD_FLASH_WRITE_MODE); },
                            [&] { return QVD_FlashCommand(channel, 0, kReadArray); },
                            [&] { return QVD_FlashControlSet(channel, QVD_FLASH_READ_MODE); });
    if (status == QVL_OK) {
        status = ReadPropertyText(channel);
        if (status != QVL_OK) {
            // A failed read frees both texts, so the board never keeps a partly read or unchecked
            // property text.
            QVD_PropTextsFree(channel->psQvdBoard);
        }
    }
    eStat restore = QVD_FlashControlRestore(channel);
    return status != QVL_OK ? status : restore;
}
