// Register behaviour of a first-family board for settings: registers whose
// read meaning differs from their write meaning, pulse bits that drop by
// themselves, and a log of every register write, from which tests read what
// the LUT memory was given.
//
// A part of every first-family board (board_family1.h).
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

    explicit Family1Registers(Family1Board& board);

    // What reads of a register with a read meaning of its own return (0x30,
    // 0x130, 0x128, base + 0x08, + 0x24, + 0x480220 and the event counters).
    void SetReadValue(uint32_t offset, uint32_t value);
    // The last value written to a register, pulse bits dropped.
    uint32_t Written(uint32_t offset);

    std::vector<RegisterWrite> Writes();
    void ClearWrites();
    // The last value written to an entry of the LUT memory since the last
    // clear (0 for none).
    uint16_t LutEntry(uint32_t index);
    // Writes into the LUT memory window since the last clear.
    uint64_t LutWrites();

private:
    bool ReadSide(uint32_t offset) const;
    uint32_t Read(uint32_t offset);
    void Write(uint32_t offset, uint32_t value, uint32_t byteMask);

    Family1Board& board_;
    std::mutex lock_;
    std::map<uint32_t, uint32_t> readSide_;
    std::vector<RegisterWrite> writes_;
};

// The register model of a first-family board.
QVL_PLAT_CXX Family1Registers* RegistersOf(const Family1Board& board);

} // namespace qvl::sim
