// The second-family board's platform flash: an Intel-style parallel NOR
// flash of 16-bit words (8M words, 127 main blocks of 64K words and four
// parameter blocks of 16K words at the top), reached through the board-level
// window of the enumerator device: a page register at 0xF000 (word address
// >> 14) and the page's 16384 words at 0x10000 + 4n.
//
// Commands (written to any word of the page): 0xFF read array, 0x90 read
// identifier (word 0 manufacturer, word 1 device id of the block's base),
// 0x60 then 0x03 set read configuration (the value is the word address),
// 0x60 then 0xD0 unlock block, 0x60 then 0x01 lock block, 0x70 read status,
// 0x50 clear status, 0x40 or 0x10 then data word program, 0xE8 buffered
// program (reads give the extended status, bit 7 = buffer free; then the
// word count - 1, that many data words inside the buffer's 32-word line,
// and 0xD0), 0x20 then 0xD0 block erase. Every block is locked at power-up.
// A command sequence broken by another value ends with the sequence error
// (status bits 4 and 5), as on the real part: in particular a read-status
// command written after 0xE8 is taken as the word count.
#pragma once

#include "device_io.h"
#include "flash_faults.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qvl::sim {

class QVL_PLAT_CXX Family2Flash : public FlashFaults {
public:
    static constexpr uint32_t kWords = 0x800000;
    static constexpr uint32_t kMainBlockWords = 0x10000;
    static constexpr uint32_t kParamBlockWords = 0x4000;
    static constexpr uint16_t kManufacturer = 0x0049;
    static constexpr uint16_t kDeviceId = 0x506B;
    static constexpr uint32_t kBufferWords = 32;
    // Status bits.
    static constexpr uint16_t kReady = 0x80, kEraseError = 0x20, kProgramError = 0x10, kVppLow = 0x08, kLocked = 0x02;
    // The board-level window's registers.
    static constexpr uint32_t kPageRegister = 0xF000;
    static constexpr uint32_t kWindowBase = 0x10000;
    static constexpr uint32_t kWindowWords = 0x4000;
    // The property block's page (word address 0x3F0000).
    static constexpr uint32_t kPropertyPage = 252;

    Family2Flash();

    // Board-level window access (offsets inside the enumerator window).
    bool Handles(uint32_t offset) const;
    uint32_t WindowRead(uint32_t offset);
    void WindowWrite(uint32_t offset, uint32_t value);

    // Factory programming and inspection, outside the command set.
    void Load(uint32_t wordAddress, const std::vector<uint16_t>& words);
    // Writes the property block for a text into page 252: one byte per word.
    void LoadPropertyBlock(const std::string& text);
    std::vector<uint16_t> Dump(uint32_t wordAddress, uint32_t count);
    uint16_t ReadConfiguration();

    // The jumper, the busy polls and the stuck chip: FlashFaults.
    // Fails the program whose data word lands on this word address (bit 4).
    void FailProgramAt(uint32_t wordAddress);
    uint64_t EraseCount();
    uint64_t ProgramCount();         // words programmed
    uint64_t BufferedProgramCount(); // buffered programs confirmed
    bool BlockLocked(uint32_t wordAddress);

private:
    enum class Mode { Array, Id, Status, ExtStatus };
    enum class Pending { None, Program, Erase, Config, BufferCount, BufferData, BufferConfirm };

    uint32_t BlockStart(uint32_t word) const;
    void Write(uint32_t word, uint16_t value);
    uint16_t Read(uint32_t word);
    void Command(uint32_t word, uint16_t value);
    void Continue(uint32_t word, uint16_t value);
    void ProgramWord(uint32_t word, uint16_t value);
    void ProgramBuffer();
    void EraseBlock(uint32_t word);
    bool Refused(uint32_t word, uint16_t errorBit);
    void SequenceError();

    std::vector<uint16_t> data_;
    std::vector<bool> unlocked_; // by block index (main blocks, then parameter blocks)
    uint32_t page_ = 0;
    Mode mode_ = Mode::Array;
    Pending pending_ = Pending::None;
    uint16_t status_ = kReady;
    uint16_t config_ = 0;
    uint32_t pendingWord_ = 0;
    uint32_t bufferCount_ = 0;
    std::vector<std::pair<uint32_t, uint16_t>> buffer_;
    uint32_t failAt_ = UINT32_MAX;
    uint64_t erases_ = 0;
    uint64_t programs_ = 0;
    uint64_t bufferedPrograms_ = 0;
};

} // namespace qvl::sim
