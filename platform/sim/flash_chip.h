// An Intel-style parallel NOR flash chip of the first-family boards: the
// command set with its status register, a busy period that status polls
// see, block lock and unlock, and the write-protect jumper.
#pragma once

#include "device_io.h"
#include "flash_faults.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace qvl::sim {

struct FlashGeometry {
    uint16_t id;         // manufacturer << 8 | device code
    int layout;          // 0 parameter blocks at the bottom, 1 at the top, 2 uniform
    uint32_t mainBlock;  // bytes
    uint32_t paramBlock; // bytes
    uint32_t mainBlocks;
    bool locksAtPowerUp; // every block starts locked
};

// The geometry of a device id of the first family's table; false for an
// unknown id.
QVL_PLAT_CXX bool FlashGeometryOf(uint16_t id, FlashGeometry& geometry);

class QVL_PLAT_CXX FlashChip : public FlashFaults {
public:
    // Status bits.
    static constexpr uint8_t kReady = 0x80, kEraseError = 0x20, kProgramError = 0x10, kVppLow = 0x08, kLocked = 0x02;

    explicit FlashChip(const FlashGeometry& geometry);

    uint8_t Read(uint32_t address);
    void Write(uint32_t address, uint8_t value);

    // Factory programming and inspection, outside the command set.
    void Load(uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> Dump(uint32_t address, uint32_t length);
    uint32_t Size() const { return static_cast<uint32_t>(data_.size()); }

    // The jumper, the busy polls and the stuck chip: FlashFaults.
    uint64_t EraseCount() const { return erases_; }
    bool BlockLocked(uint32_t address);

private:
    enum class Mode { Array, Id, Status };
    enum class Pending { None, Program, Erase, Unlock, BufferCount, BufferData, BufferConfirm };

    uint32_t Wrap(uint32_t address) const { return address % Size(); }
    uint32_t BlockStart(uint32_t address, uint32_t* size) const;
    void Command(uint32_t address, uint8_t value);
    void ProgramByte(uint32_t address, uint8_t value);
    void EraseBlock(uint32_t address);

    FlashGeometry geometry_;
    std::vector<uint8_t> data_;
    std::map<uint32_t, bool> unlocked_; // by block start
    Mode mode_ = Mode::Array;
    Pending pending_ = Pending::None;
    uint8_t status_ = kReady;
    uint32_t pendingAddress_ = 0;
    uint32_t bufferCount_ = 0;
    std::vector<std::pair<uint32_t, uint8_t>> buffer_;
    uint64_t erases_ = 0;
};

} // namespace qvl::sim
