// Register behaviour of a first-family board for settings and look-up tables.
//
// Choices where the board's documentation leaves room: registers with a read
// meaning of their own read 0 until a test gives them a value, except the
// hardware revision (0x100), which reads what was written to it; the LUT memory keeps the
// low half of each word written while register 0x1C holds the LUT load mode;
// outside that mode the window is plain storage.
#include "board_family1_registers.h"

#include <algorithm>

namespace qvl::sim {

namespace {

// Pulse bits of a register: written as 1, they drop on the board at once.
uint32_t PulseBits(uint32_t offset)
{
    switch (offset) {
    case 0x00C:
    case 0x10C:
        return 0x100;
    case 0x13C:
        return 0x00030003;
    case 0x280008:
    case 0x280108:
        return 0x8;
    default:
        return 0;
    }
}

constexpr uint32_t kReadSide[] = {0x030,    0x130,    0x128,    0x008,    0x108,    0x024,   0x124,
                                  0x480220, 0x480320, 0x18000C, 0x18001C, 0x18010C, 0x18011C};

} // namespace

Family1Registers::Family1Registers(Family1Board& board) : board_(board)
{
    Family1Board::Hook hook{[this](uint32_t offset) { return Read(offset); },
                            [this](uint32_t offset, uint32_t value, uint32_t mask) { Write(offset, value, mask); }};
    const std::pair<uint32_t, uint32_t> ranges[] = {{0x008, 0x018},       {0x020, 0x034},       {0x104, 0x13C},
                                                    {0x180000, 0x18011C}, {0x280008, 0x2800FC}, {0x280108, 0x28012C},
                                                    {0x480220, 0x480220}, {0x480320, 0x480320}};
    for (const auto& [first, last] : ranges) board_.AddHook(first, last, hook);
    board_.SetWriteObserver([this](uint32_t offset, unsigned, uint32_t value) {
        std::lock_guard<std::mutex> l(lock_);
        writes_.push_back({offset, value});
    });
}

bool Family1Registers::ReadSide(uint32_t offset) const
{
    return std::find(std::begin(kReadSide), std::end(kReadSide), offset) != std::end(kReadSide);
}

uint32_t Family1Registers::Read(uint32_t offset)
{
    std::lock_guard<std::mutex> l(lock_);
    if (ReadSide(offset)) {
        auto it = readSide_.find(offset);
        return it != readSide_.end() ? it->second : 0;
    }
    return board_.Peek(offset);
}

void Family1Registers::Write(uint32_t offset, uint32_t value, uint32_t byteMask)
{
    std::lock_guard<std::mutex> l(lock_);
    uint32_t merged = (board_.Peek(offset) & ~byteMask) | (value & byteMask);
    board_.Poke(offset, merged & ~PulseBits(offset));
}

void Family1Registers::SetReadValue(uint32_t offset, uint32_t value)
{
    std::lock_guard<std::mutex> l(lock_);
    readSide_[offset] = value;
}

uint32_t Family1Registers::Written(uint32_t offset) { return board_.Peek(offset); }

std::vector<RegisterWrite> Family1Registers::Writes()
{
    std::lock_guard<std::mutex> l(lock_);
    return writes_;
}

void Family1Registers::ClearWrites()
{
    std::lock_guard<std::mutex> l(lock_);
    writes_.clear();
}

uint16_t Family1Registers::LutEntry(uint32_t index)
{
    // The last entry written there: the window's routing in register 0x1C
    // (family1_parts) gives the LUT load mode's value to on-board RAM as
    // well, so the log is what tells what the LUT was given.
    std::lock_guard<std::mutex> l(lock_);
    uint32_t offset = kWindow + 4 * index;
    for (auto it = writes_.rbegin(); it != writes_.rend(); ++it)
        if (it->offset == offset) return static_cast<uint16_t>(it->value);
    return 0;
}

uint64_t Family1Registers::LutWrites()
{
    std::lock_guard<std::mutex> l(lock_);
    uint64_t n = 0;
    for (const RegisterWrite& w : writes_) n += w.offset >= kWindow && w.offset < kWindow + 4 * kLutEntries;
    return n;
}

Family1Registers* RegistersOf(const Family1Board& board) { return &board.Registers(); }

} // namespace qvl::sim
