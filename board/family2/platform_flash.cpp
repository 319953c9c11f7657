// Command sequences of the platform flash (Intel-style command set) through
// the enumerator's registers.
//
// A buffered program begins with {0xE8 to the word; read the word} until the
// extended status shows the buffer free: a read-status command between the
// set-up and the word count would be taken by the part as the count, so none
// is written there. Chunks of a program never cross a write-buffer line or a
// page, and an odd byte length programs and verifies its last byte (the
// word's other half stays erased).
#include "platform_flash.h"

#include <algorithm>
#include <cstdio>

#include "cda/cda.h"
#include "common/err_info.h"

namespace qvd2 {

// 0x80 main blocks of 0x10000 words: the XCF128X's 8M words, whose top block
// is split into the four parameter blocks. A row of fewer blocks would put
// the parameter blocks inside a main block, so that erasing them would erase
// the rest of that block too, and would end the part below the property block
// (word 0x3F0000) and the firmware images (from word 0x400000).
const FlashDeviceRow PlatformFlashDeviceTable[] = {
    {0x506B, 0, 1, 1, 0x10000, 0x4000, 0x80, 0x20, "Xilinx XCF128X", {0, 0}},
    {0x2013, 0, 1, 1, 0x10000, 0x4000, 0x80, 0x40, "Numonyx M25P40", {0, 0}},
    {0x2014, 0, 0, 0, 0, 0, 0, 0, "", {0, 0}},
};

// Looks the part's id up in the table, passing 0x2014, the id of its last row with every field
// zero, as the end of the search. A null result makes the firmware update report an unrecognised
// part.
const FlashDeviceRow* QVD_PlatformFlashFind(u16 id) { return QVD_FlashRowFind(PlatformFlashDeviceTable, 0x2014, id); }

namespace {

// kUnlock and kConfirm share the code 0xD0. The command written before it decides which one the
// part takes: 0x60 before an unlock, 0x20 or 0xE8 before a confirm.
constexpr u8 kReadArray = QVD_FLASH_READ_ARRAY, kReadId = 0x90, kConfigure = 0x60, kSetConfig = 0x03, kUnlock = 0xD0,
             kReadStatus = 0x70, kClearStatus = 0x50, kProgram = 0x40, kBufferProgram = 0xE8, kConfirm = 0xD0,
             kErase = 0x20;
// Status bit 7: the part is ready. In the 0xE8 read it means the write buffer is free.
constexpr u32 kReady = 0x80;

u32 WindowOf(u32 word) { return QVD_FlashWindowRegister(word); }

// A word is reached through the page register and a window, so the page must be written before any
// access to a word on another page.
eStat Page(QvdEnum* c, u32 word)
{
    return ENUM_DRV_RegWriteUi32(c, QVD_FLASH_PAGE_REGISTER, QvdGet(word, flash_word::kPage));
}
// Only the low 16 bits are written, because the flash word is 16 bits wide.
eStat Put(QvdEnum* c, u32 word, u32 value) { return ENUM_DRV_RegWriteUi32(c, WindowOf(word), value & 0xFFFFu); }
// Reads the raw 32-bit register; callers keep only its low bits.
eStat Get(QvdEnum* c, u32 word, u32* value) { return ENUM_DRV_RegReadUi32(c, WindowOf(word), value); }

// Runs the steps in order, stopping at the first failure.
template <typename... Steps> eStat Run(Steps... steps)
{
    eStat status = QVL_OK;
    ((status = status == QVL_OK ? steps() : status), ...);
    return status;
}

// No context exists here, so the report carries no error record.
eStat NullContext(const char* name)
{
    return QVD_Fail(name, QVL_ERR_INTERNAL, "NULL psQvdEnum structure pointer", nullptr);
}

eStat Hardware(QvdEnum* c, const char* name, const char* message)
{
    return QVD_Fail(name, QVL_ERR_HARDWARE_PROBLEM, message, c->psErrInfo);
}

// The status bits a finished program reports.
eStat ProgramStatus(QvdEnum* c, const char* name, u32 status)
{
    // Only the first bit found is reported, in this order: VPP, program, protected block.
    if (status & 0x08) return Hardware(c, name, "Flash VPP invalid error");
    if (status & 0x10) return Hardware(c, name, "Flash program error");
    if (status & 0x02) return Hardware(c, name, "Flash program to Protected Block error");
    return QVL_OK;
}

// Polls {0x70 to word; read word} until the ready bit, within the program's
// bound. *last holds the last value read.
eStat PollReady(QvdEnum* c, u32 word, u32* last, bool* ready)
{
    *ready = false;
    // Starting at 1, this makes at most QVD_FLASH_PROGRAM_POLLS - 1 reads. Reaching the bound
    // returns QVL_OK with *ready false; a register failure is returned at once.
    for (u32 poll = 1; poll < QVD_FLASH_PROGRAM_POLLS; ++poll) {
        eStat status = Run([&] { return Put(c, word, kReadStatus); }, [&] { return Get(c, word, last); });
        if (status != QVL_OK) return status;
        if (*last & kReady) {
            *ready = true;
            return QVL_OK;
        }
    }
    return QVL_OK;
}

// Both values are cut to their low byte to match the %02x fields.
eStat FailFormat(QvdEnum* c, const char* name, const char* format, u32 a, u32 b)
{
    QVL_ErrReportFormat(name, QVL_ERR_HARDWARE_PROBLEM, c->psErrInfo, format, a & 0xFFu, b & 0xFFu);
    return QVL_ERR_HARDWARE_PROBLEM;
}

// Each word is written and checked on its own: its page is set, then the program set-up, then the
// data, then the poll. The first word that times out or reports an error stops the rest.
eStat ProgramWords(QvdEnum* c, const u16* data, u32 word, u32 count)
{
    constexpr const char* kName = "QVD_ProgramFlashWord";
    for (u32 i = 0; i < count; ++i) {
        u32 at = word + i, last = 0;
        bool ready = false;
        eStat status = Run([&] { return Page(c, at); }, [&] { return Put(c, at, kProgram); },
                           [&] { return Put(c, at, data[i]); }, [&] { return PollReady(c, at, &last, &ready); });
        if (status != QVL_OK) return status;
        if (!ready) return FailFormat(c, kName, "Failed to write data to Flash - aborting\nStatus = 0x%02x", last, 0);
        status = ProgramStatus(c, kName, last);
        if (status != QVL_OK) return status;
    }
    return QVL_OK;
}

eStat ProgramBuffer(QvdEnum* c, const u16* data, u32 word, u32 count)
{
    constexpr const char* kName = "QVD_ProgramFlashWord";
    u32 xstatus = 0, last = 0;
    bool free = false;
    for (u32 poll = 1; poll < QVD_FLASH_PROGRAM_POLLS && !free; ++poll) {
        eStat status = Run([&] { return Page(c, word); }, [&] { return Put(c, word, kBufferProgram); },
                           [&] { return Get(c, word, &xstatus); });
        if (status != QVL_OK) return status;
        free = (xstatus & kReady) != 0;
    }
    // The status read for the report is best effort; its own result is not checked.
    if (!free) {
        Run([&] { return Put(c, word, kReadStatus); }, [&] { return Get(c, word, &last); });
        return FailFormat(c, kName,
                          "Failed to put Flash into Burst write mode - aborting\nStatus = 0x%02x, XStatus = 0x%02x",
                          last, xstatus);
    }
    // The part takes the word count minus one: 16 words are sent as 15.
    eStat status = Put(c, word, count - 1);
    for (u32 k = 0; k < count && status == QVL_OK; ++k) {
        // Data words go to consecutive addresses on the page already set. The caller keeps a chunk
        // within one page and one buffer line.
        status = Put(c, word + k, data[k]);
    }
    bool ready = false;
    // The first step carries any failure of the count or data writes, so the confirm is never sent
    // after a partial load.
    status = Run([&] { return status; }, [&] { return Put(c, word, kConfirm); },
                 [&] { return PollReady(c, word, &last, &ready); });
    if (status != QVL_OK) return status;
    if (!ready)
        return FailFormat(c, kName,
                          "Failed to program Flash in Burst write mode - aborting\nStatus = 0x%02x, XStatus = 0x%02x",
                          last, last);
    return ProgramStatus(c, kName, last);
}

// The flash word of image bytes 2i and 2i + 1 (an absent second byte stays
// erased).
u16 ImageWord(const u8* image, u32 length, u32 i)
{
    // Byte 2i is the high half of the word and byte 2i + 1 the low half. Bytes 0x12 0x34 give
    // 0x1234; with length 3, i = 1 gives 0x56FF for a third byte of 0x56.
    u32 first = image[2 * i];
    u32 second = 2 * i + 1 < length ? image[2 * i + 1] : 0xFFu;
    return static_cast<u16>(first << 8 | second);
}

} // namespace

// Sets the word's page before the command, which is cut to its low byte.
eStat QVD_PlatformFlashCommand(QvdEnum* context, u32 word, u32 command)
{
    if (context == nullptr) return NullContext("QVD_PlatformFlashCommand");
    return Run([&] { return Page(context, word); }, [&] { return Put(context, word, command & 0xFFu); });
}

eStat QVD_PlatformFlashInit(QvdEnum* context)
{
    if (context == nullptr) return NullContext("QVD_PlatformFlashInit");
    constexpr u32 kConfigWord = 0xBFDF; // page 2, window word 0x3FDF: the configuration value
    // The configuration set-up is followed by the set-config code, written to the configuration
    // word itself. The second write is skipped if the first fails.
    return Run([&] { return QVD_PlatformFlashCommand(context, kConfigWord, kConfigure); },
               [&] { return Put(context, kConfigWord, kSetConfig); });
}

eStat QVD_FlashReadUi16(QvdEnum* context, u32 word, u16* value)
{
    if (context == nullptr) return NullContext("QVD_FlashReadUi16");
    if (value == nullptr)
        return QVD_Fail("QVD_FlashReadUi16", QVL_ERR_INTERNAL, "NULL read data pointer", context->psErrInfo);
    u32 read = 0;
    // Read-array is written after the page so that the window returns the array data rather than
    // status or id. The low 16 bits of the register are the word.
    eStat status = Run([&] { return Page(context, word); }, [&] { return Put(context, 0, kReadArray); },
                       [&] { return Get(context, word, &read); });
    if (status == QVL_OK) *value = static_cast<u16>(read);
    return status;
}

eStat QVD_FlashReadUi32(QvdEnum* context, u32 word, u32* value)
{
    if (context == nullptr) return NullContext("QVD_FlashReadUi32");
    if (value == nullptr)
        return QVD_Fail("QVD_FlashReadUi32", QVL_ERR_INTERNAL, "NULL read data pointer", context->psErrInfo);
    u32 result = 0;
    // Takes the low byte of four consecutive words, lowest first: words ending 0x78, 0x56, 0x34
    // and 0x12 give 0x12345678. A failed read leaves *value unwritten.
    for (u32 k = 0; k < 4; ++k) {
        u16 part = 0;
        eStat status = QVD_FlashReadUi16(context, word + k, &part);
        if (status != QVL_OK) return status;
        result |= static_cast<u32>(part & 0xFFu) << (8 * k);
    }
    *value = result;
    return QVL_OK;
}

eStat QVD_PlatformFlashReadID(QvdEnum* context, u16* id)
{
    if (context == nullptr) return NullContext("QVD_PlatformFlashReadID");
    if (id == nullptr)
        return QVD_Fail("QVD_PlatformFlashReadID", QVL_ERR_INTERNAL, "NULL read data pointer", context->psErrInfo);
    u32 manufacturer = 0, device = 0;
    // The flash is configured first. After the read-id command, window word 0 is read, and the id
    // returned is the device code at word 1, cut to 16 bits.
    eStat status = Run([&] { return QVD_PlatformFlashInit(context); }, [&] { return Page(context, 0); },
                       [&] { return Put(context, 0, kReadId); }, [&] { return Get(context, 0, &manufacturer); },
                       [&] { return Get(context, 1, &device); });
    if (status == QVL_OK) *id = static_cast<u16>(device);
    return status;
}

eStat QVD_PlatformFlashWaitNotBusy(QvdEnum* context, u32 word, u32 limit, u32* status)
{
    if (context == nullptr) return NullContext("QVD_PlatformFlashWaitNotBusy");
    u32 value = 0;
    // Polls limit + 1 times. Every value read is passed out, so on QVL_ERR_TIMEOUT *status holds
    // the last one.
    for (u32 poll = 0; poll <= limit; ++poll) {
        eStat result = Run([&] { return Page(context, word); }, [&] { return Put(context, word, kReadStatus); },
                           [&] { return Get(context, word, &value); });
        if (result != QVL_OK) return result;
        if (status != nullptr) *status = value;
        if (value & kReady) return QVL_OK;
    }
    return QVL_ERR_TIMEOUT;
}

eStat QVD_ProgramFlashWord(QvdEnum* context, const u16* data, u32 word, const u32* count)
{
    constexpr const char* kName = "QVD_ProgramFlashWord";
    if (context == nullptr) return NullContext(kName);
    if (data == nullptr || count == nullptr)
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL write data pointer", context->psErrInfo);
    if (*count == 0)
        return QVD_Fail(kName, QVL_ERR_BAD_PARAMETER, "Cannot write 0 bytes - aborting", context->psErrInfo);
    if (*count > QVD_FLASH_MAX_WORDS)
        return Hardware(context, kName, "Cannot write more than 32 words at once - aborting");
    // Counts below QVD_FLASH_BUFFER_MIN are written word by word; larger ones, up to
    // QVD_FLASH_MAX_WORDS, use the write buffer.
    return *count < QVD_FLASH_BUFFER_MIN ? ProgramWords(context, data, word, *count)
                                         : ProgramBuffer(context, data, word, *count);
}

eStat QVD_PlatformFlashProgram(QvdEnum* context, const u8* image, u32 offset, u32 length, const FlashDeviceRow* row)
{
    constexpr const char* kName = "QVD_PlatformFlashProgram";
    if (context == nullptr) return NullContext(kName);
    if (length == 0) return QVL_OK;
    if (image == nullptr || row == nullptr || (offset & 1) != 0)
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid image, offset or flash device", context->psErrInfo);
    // The row's write-buffer size is halved to words, with at least 1 word per line.
    u32 line = row->dwWriteBufferSize / 2 != 0 ? row->dwWriteBufferSize / 2 : 1;
    // Byte offsets become word addresses, and an odd length rounds up: length 5 gives 3 words.
    u32 word = offset / 2, words = (length + 1) / 2, done = 0;
    u16 chunkData[QVD_FLASH_MAX_WORDS * 8];
    // Error bits of an earlier operation stay until cleared: clear them
    // first, so that the status read after each chunk is this program's.
    eStat cleared = QVD_PlatformFlashCommand(context, 0, kClearStatus);
    if (cleared != QVL_OK) return cleared;
    while (done < words) {
        u32 at = word + done;
        // With a 32-word line and at = 0x1005, at % 32 is 5, so the chunk is at most 27 words,
        // ending at the line boundary.
        u32 chunk = line - at % line; // to the end of the write-buffer line
        u32 toPage = QVD_FLASH_PAGE_WORDS - (at & (QVD_FLASH_PAGE_WORDS - 1));
        chunk = std::min({chunk, words - done, toPage, static_cast<u32>(sizeof chunkData / sizeof chunkData[0])});
        for (u32 k = 0; k < chunk; ++k) chunkData[k] = ImageWord(image, length, done + k);
        eStat status = QVD_ProgramFlashWord(context, chunkData, at, &chunk);
        if (status != QVL_OK) {
            // The status is cleared on failure too, so the next operation starts clean.
            QVD_PlatformFlashCommand(context, 0, kClearStatus);
            return status;
        }
        // After each chunk, the program waits for ready and then clears the status whatever the
        // result. A timeout is reported with the chunk's address and the words already done.
        status = QVD_PlatformFlashWaitNotBusy(context, at, QVD_FLASH_PROGRAM_WAIT, nullptr);
        QVD_PlatformFlashCommand(context, 0, kClearStatus);
        if (status != QVL_OK) {
            QVL_ErrReportFormat(kName, QVL_ERR_HARDWARE_PROBLEM, context->psErrInfo,
                                "Failed at address 0x%08x after %d words", at, static_cast<int>(done));
            return QVL_ERR_HARDWARE_PROBLEM;
        }
        done += chunk;
    }
    return QVL_OK;
}

eStat QVD_PlatformFlashVerify(QvdEnum* context, const u8* image, u32 offset, u32 length)
{
    constexpr const char* kName = "QVD_PlatformFlashVerify";
    if (context == nullptr) return NullContext(kName);
    // Read-array is written even for length 0, leaving the part in array mode.
    eStat status = QVD_PlatformFlashCommand(context, 0, kReadArray);
    if (status != QVL_OK || length == 0) return status;
    if (image == nullptr || (offset & 1) != 0)
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid image or offset", context->psErrInfo);
    // Read a page at a time, in blocks of window words per request.
    u32 word = offset / 2, words = (length + 1) / 2;
    u32 block[CDA_ENUM_LIST_ENTRIES];
    u32 have = 0, first = 0;
    for (u32 i = 0; i < words; ++i) {
        u32 at = word + i;
        // True on the first word, since first + have is 0, and again each time the block is used
        // up. The new block is capped at the page end, so one page register value covers it.
        if (i == first + have) {
            first = i;
            have =
                std::min({words - i, CDA_ENUM_LIST_ENTRIES, QVD_FLASH_PAGE_WORDS - (at & (QVD_FLASH_PAGE_WORDS - 1))});
            status = Run([&] { return Page(context, at); }, [&] { return Put(context, 0, kReadArray); },
                         [&] { return ENUM_DRV_RegReadBlockUi32(context, WindowOf(at), have, block); });
            if (status != QVL_OK) return status;
        }
        u16 read = static_cast<u16>(block[i - first]);
        u16 expected = ImageWord(image, length, i);
        // Length 5, i = 2: 2 * 2 + 1 is not below 5, so only byte 4, the high half, is compared.
        u16 mask = 2 * i + 1 < length ? 0xFFFF : 0xFF00; // an odd last byte: its half only
        // The first mismatch stops the check. It is reported at its word address.
        if ((read & mask) != (expected & mask)) {
            QVL_ErrReportFormat(kName, QVL_ERR_HARDWARE_PROBLEM, context->psErrInfo,
                                "Error : wrote 0x%04x, read 0x%04x at offset 0x%08x\n", expected, read, word + i);
            return QVL_ERR_HARDWARE_PROBLEM;
        }
    }
    return QVL_OK;
}

eStat QVD_BlockErase(QvdEnum* context, u32 word, const FlashDeviceRow* row)
{
    constexpr const char* kName = "QVD_BlockErase";
    if (context == nullptr) return NullContext(kName);
    if (row == nullptr)
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL flash device structure pointer", context->psErrInfo);
    u32 value = 0;
    // Clears the status, then unlocks the block (configure, then 0xD0) only when the row asks for
    // it. It then sends the erase set-up and confirm, and waits within the erase bound, keeping
    // the last status read.
    eStat status = Run(
        [&] { return QVD_PlatformFlashCommand(context, 0, kClearStatus); },
        [&] {
            return row->dwUnlockBeforeErase == 1 ? QVD_PlatformFlashCommand(context, word, kConfigure) : eStat{QVL_OK};
        },
        [&] { return row->dwUnlockBeforeErase == 1 ? Put(context, word, kUnlock) : eStat{QVL_OK}; },
        [&] { return QVD_PlatformFlashCommand(context, word, kErase); }, [&] { return Put(context, word, kConfirm); },
        [&] { return QVD_PlatformFlashWaitNotBusy(context, word, QVD_FLASH_ERASE_WAIT, &value); });
    if (status != QVL_OK) return status;
    if (value & 0x08) return Hardware(context, kName, "Erase Flash VPP invalid error");
    // Both bits set together mean a sequence error. This is tested before bit 0x20 alone, which
    // would otherwise report it as an erase error.
    if ((value & 0x30) == 0x30) return Hardware(context, kName, "Erase Flash Command Sequence error");
    if (value & 0x20) return Hardware(context, kName, "Flash Erase error");
    if (value & 0x02) return Hardware(context, kName, "Erase Flash program to Protected Block error");
    return QVL_OK;
}

eStat QVD_PlatformFlashErase(QvdEnum* context, u32 start, u32 end, const FlashDeviceRow* row)
{
    constexpr const char* kName = "QVD_PlatformFlashErase";
    if (context == nullptr) return NullContext(kName);
    FlashBlockWalk walk;
    // start and end are byte offsets, and an odd end rounds up a word: end 0x1001 gives endWord
    // 0x801.
    u32 word = start / 2, endWord = end / 2 + (end & 1);
    while (word < endWord) {
        u32 size = 0;
        // NewBlock gives the size of the block holding word; a type above 1 or a size of 0 is
        // refused before anything is erased.
        u32 isNew = NewBlock(walk, word, &size, row);
        if (isNew > 1 || size == 0)
            return QVD_Fail(kName, QVL_ERR_INTERNAL, "Illegal BlockType in NewBlock - aborting", context->psErrInfo);
        eStat status = QVD_BlockErase(context, word, row);
        if (status != QVL_OK) return status;
        // Rounds up to the next multiple of the block size: with size 0x10000, word 0x12345
        // becomes 0x20000. A start inside a block erases the whole block.
        word = (word / size + 1) * size; // the next block's first word
    }
    return QVL_OK;
}

} // namespace qvd2
