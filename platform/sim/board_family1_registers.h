// Register behaviour of a first-family board for settings and look-up
// tables: registers whose read meaning differs from their write meaning,
// pulse bits that drop by themselves, the LUT memory behind the 0x800000
// window, and a log of every register write.
//
// Installed on every first-family board when a machine boots.
#pragma once

#include "board_family1.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace qvl::sim {

struct RegisterWrite {
    uint32_t offset;
    uint32_t value;
};

class QVL_PLAT_CXX Family1Registers {
public:
    static constexpr uint32_t kLutEntries = 262144;
    static constexpr uint32_t kWindow = 0x800000;
    static constexpr uint32_t kLutLoadMode = 0x823A; // register 0x1C while loading the LUT

    explicit Family1Registers(Family1Board& board);

    // What reads of a register with a read meaning of its own return (0x30,
    // 0x130, 0x38, 0x100, 0x128, base + 0x08, + 0x24, + 0x280004, + 0x480220
    // and the event counters).
    void SetReadValue(uint32_t offset, uint32_t value);
    // The last value written to a register, pulse bits dropped.
    uint32_t Written(uint32_t offset);

    std::vector<RegisterWrite> Writes();
    void ClearWrites();
    uint16_t LutEntry(uint32_t index);
    uint64_t LutWrites();

private:
    bool ReadSide(uint32_t offset) const;
    uint32_t Read(uint32_t offset);
    void Write(uint32_t offset, uint32_t value, uint32_t byteMask);
    void WindowWrite(uint32_t offset, uint32_t value, uint32_t byteMask);
    uint32_t WindowRead(uint32_t offset);

    Family1Board& board_;
    std::mutex lock_;
    std::map<uint32_t, uint32_t> readSide_;
    std::vector<RegisterWrite> writes_;
    std::vector<uint16_t> lut_;
    uint32_t lutControl_ = 0;
    uint64_t lutWrites_ = 0;
};

// The register model of a board of the running machine (null for a board of
// another family or when no machine runs).
QVL_PLAT_CXX Family1Registers* RegistersOf(const Family1Board& board);

} // namespace qvl::sim
