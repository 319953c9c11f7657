// Intel-style flash chip.
//
// Reads while an operation is busy return the status register (bit 7
// clear) and count down the busy period. The confirm of a buffered write is
// taken at any address of the chip, where the boards' firmware sends it. A
// byte address beyond the chip wraps, as the unused upper address lines do.
#include "flash_chip.h"

#include <algorithm>

namespace qvl::sim {

bool FlashGeometryOf(uint16_t id, FlashGeometry& g)
{
    // Each row gives id, layout, main block bytes, parameter block bytes, main block count and
    // whether blocks power up locked. For example, 0x891A has its parameter blocks at the bottom,
    // 0x10000-byte main blocks split into 0x4000-byte parameter blocks, and 0x40 main blocks; it
    // starts locked.
    static const FlashGeometry kRows[] = {
        {0x891A, 0, 0x10000, 0x4000, 0x40, true},  {0x8920, 0, 0x10000, 0x4000, 0x40, true},
        {0x8916, 2, 0x20000, 0, 0x20, false},      {0x8917, 2, 0x20000, 0, 0x40, false},
        {0x8918, 2, 0x20000, 0, 0x80, false},      {0x89D0, 1, 0x10000, 0x2000, 0x20, false},
        {0x89D1, 0, 0x10000, 0x2000, 0x20, false}, {0x89D2, 1, 0x10000, 0x2000, 0x10, false},
        {0x89D3, 0, 0x10000, 0x2000, 0x10, false}, {0x8998, 1, 0x10000, 0x2000, 0x10, false},
        {0x8999, 0, 0x10000, 0x2000, 0x10, false},
    };
    for (const FlashGeometry& row : kRows)
        if (row.id == id) {
            g = row;
            return true;
        }
    return false;
}

// The array spans mainBlock × mainBlocks bytes, because parameter blocks subdivide a main block's
// span instead of adding to it; it starts erased to 0xFF.
FlashChip::FlashChip(const FlashGeometry& geometry)
    : FlashFaults(2, 5), geometry_(geometry), data_(static_cast<size_t>(geometry.mainBlock) * geometry.mainBlocks, 0xFF)
{ }

uint32_t FlashChip::BlockStart(uint32_t address, uint32_t* size) const
{
    // Example, layout 0 with 0x4000-byte parameter blocks: address 0x5123 lies in main block 0,
    // which is divided, so the size is 0x4000 and the start is 0x4000. Address 0x12345 gives size
    // 0x10000 and start 0x10000. With paramBlock 0, no block is divided.
    uint32_t main = address / geometry_.mainBlock;
    bool divided = geometry_.paramBlock != 0 && ((geometry_.layout == 0 && main == 0) ||
                                                 (geometry_.layout == 1 && main + 1 == geometry_.mainBlocks));
    *size = divided ? geometry_.paramBlock : geometry_.mainBlock;
    return address - address % *size;
}

bool FlashChip::BlockLocked(uint32_t address)
{
    uint32_t size = 0;
    uint32_t start = BlockStart(Wrap(address), &size);
    auto it = unlocked_.find(start);
    // A block never unlocked or locked by command follows locksAtPowerUp.
    bool unlocked = it != unlocked_.end() ? it->second : !geometry_.locksAtPowerUp;
    return !unlocked;
}

uint8_t FlashChip::Read(uint32_t address)
{
    std::lock_guard<std::mutex> l(lock_);
    // While busy, any mode answers the status register with the ready bit cleared.
    if (Poll()) return static_cast<uint8_t>(status_ & ~kReady);
    switch (mode_) {
    case Mode::Array:
        return data_[Wrap(address)];
    case Mode::Id: {
        // Only the low address byte selects the field. For id 0x891A, offset 0 reads 0x89, offsets
        // 1 and 2 read 0x1A, and every other offset reads 0.
        uint32_t a = address & 0xFF;
        return a == 0 ? static_cast<uint8_t>(geometry_.id >> 8) : a <= 2 ? static_cast<uint8_t>(geometry_.id) : 0;
    }
    case Mode::Status:
        break;
    }
    // Status mode answers the status with the ready bit set.
    return static_cast<uint8_t>(status_ | kReady);
}

void FlashChip::ProgramByte(uint32_t address, uint8_t value)
{
    // The jumper is checked before the lock, so a missing jumper reports VppLow even for a locked
    // block. Error bits accumulate until a clear-status command.
    if (!JumperFitted())
        status_ |= kVppLow | kProgramError;
    else if (BlockLocked(address))
        status_ |= kLocked | kProgramError;
    else
        data_[Wrap(address)] &= value;
}

void FlashChip::EraseBlock(uint32_t address)
{
    if (!JumperFitted()) {
        status_ |= kVppLow | kEraseError;
        return;
    }
    if (BlockLocked(address)) {
        status_ |= kLocked | kEraseError;
        return;
    }
    uint32_t size = 0;
    uint32_t start = BlockStart(Wrap(address), &size);
    // The start comes from a wrapped address and the block fits inside the array, so the fill
    // stays in bounds.
    std::fill(data_.begin() + start, data_.begin() + start + size, 0xFF);
    ++erases_;
}

void FlashChip::Command(uint32_t address, uint8_t value)
{
    switch (value) {
    case 0xFF:
        mode_ = Mode::Array;
        break;
    case 0x90:
        mode_ = Mode::Id;
        break;
    case 0x70:
        mode_ = Mode::Status;
        break;
    case 0x50:
        // The clear-status command drops every accumulated error bit and leaves only ready.
        status_ = kReady;
        break;
    case 0x20:
        pending_ = Pending::Erase;
        pendingAddress_ = address;
        mode_ = Mode::Status;
        break;
    case 0x60:
        pending_ = Pending::Unlock;
        pendingAddress_ = address;
        mode_ = Mode::Status;
        break;
    // No address is recorded; the program lands at the address of the following data write.
    case 0x40:
        pending_ = Pending::Program;
        mode_ = Mode::Status;
        break;
    case 0xE8:
        pending_ = Pending::BufferCount;
        pendingAddress_ = address;
        mode_ = Mode::Status;
        break;
    default:
        break;
    }
}

void FlashChip::Write(uint32_t address, uint8_t value)
{
    std::lock_guard<std::mutex> l(lock_);
    // The pending step is kept, so a sequence interrupted by a busy period resumes after it.
    if (Running()) return; // a busy chip takes no command
    // The pending step is consumed before dispatch, so each write advances one step; only the
    // buffer stages set a new one.
    Pending pending = pending_;
    pending_ = Pending::None;
    switch (pending) {
    case Pending::None:
        Command(address, value);
        return;
    case Pending::Program:
        ProgramByte(address, value);
        ProgramStarted();
        return;
    case Pending::Erase:
        if (value == 0xD0) {
            EraseBlock(pendingAddress_);
            EraseStarted();
        } else {
            // The sequence is abandoned. Pending stays None, so the next write is read as a
            // command.
            status_ |= kEraseError | kProgramError; // command sequence error
        }
        return;
    case Pending::Unlock:
        // 0xD0 unlocks and 0x01 locks the block. Any other value ends the sequence silently, with
        // no error bit.
        if (value == 0xD0 || value == 0x01) {
            uint32_t size = 0;
            unlocked_[BlockStart(Wrap(pendingAddress_), &size)] = value == 0xD0;
        }
        return;
    case Pending::BufferCount:
        // The count byte is one less than the number of bytes: 0x1F means 32, and 0xFF means 256.
        bufferCount_ = value + 1u;
        buffer_.clear();
        pending_ = Pending::BufferData;
        return;
    case Pending::BufferData:
        // Each byte keeps its own address, and the addresses are not checked against the starting
        // address.
        buffer_.emplace_back(address, value);
        pending_ = buffer_.size() < bufferCount_ ? Pending::BufferData : Pending::BufferConfirm;
        return;
    case Pending::BufferConfirm:
        if (value != 0xD0) {
            status_ |= kEraseError | kProgramError;
            return;
        }
        // Each byte is checked separately, so bytes in locked blocks only set error bits while the
        // others are still programmed.
        for (const auto& [a, v] : buffer_) ProgramByte(a, v);
        ProgramStarted();
        return;
    }
}

void FlashChip::Load(uint32_t address, const std::vector<uint8_t>& bytes)
{
    std::lock_guard<std::mutex> l(lock_);
    // Factory loading ignores the jumper and the locks and stores bytes outright instead of ANDing
    // them; addresses wrap like reads do.
    for (size_t k = 0; k < bytes.size(); ++k) data_[Wrap(address + static_cast<uint32_t>(k))] = bytes[k];
}

std::vector<uint8_t> FlashChip::Dump(uint32_t address, uint32_t length)
{
    std::lock_guard<std::mutex> l(lock_);
    std::vector<uint8_t> out(length);
    for (uint32_t k = 0; k < length; ++k) out[k] = data_[Wrap(address + k)];
    return out;
}

} // namespace qvl::sim
