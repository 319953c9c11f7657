// The board's registers as registers.def lists them: the slot enumerations
// that index the register images, the offsets, the pulse bits and the names.
#pragma once

#include "qvl.h"

// Bits an image word loses after each write phase; ownHalf: only in the
// half (bits 0..15 or 16..31) of the channel that wrote.
struct QvdPulses {
    u32 bits;
    bool ownHalf;
};
constexpr QvdPulses QvdPulse(u32 bits) { return {bits, false}; }
constexpr QvdPulses QvdPulse(QvdPulses pulses) { return pulses; }
#define QVD_OWN_HALF(bits) (QvdPulses{bits, true})

// A register a family's map does not have.
constexpr u32 QVD_NO_REG = 0xFFFFFFFFu;

// The offset column of the family this library serves.
#define QVD_OFFSET_COLUMN(first, ...) first

// Board-wide registers with an image word.
enum QvdBoardReg : u32 {
#define QVD_BOARD_REG(slot, pulses, ...) slot,
#include "registers.def"
    BR_COUNT
};

// Per-channel registers with an image word.
enum QvdChanReg : u32 {
#define QVD_CHAN_REG(slot, pulses, ...) slot,
#include "registers.def"
    CR_COUNT
};

// Registers the library reads or writes directly.
enum QvdBoardDirect : u32 {
#define QVD_BOARD_DIRECT(slot, ...) slot,
#include "registers.def"
    BD_COUNT
};
enum QvdChanDirect : u32 {
#define QVD_CHAN_DIRECT(slot, ...) slot,
#include "registers.def"
    CD_COUNT
};

namespace qvd_registers {

inline constexpr u32 kBoardOffsets[] = {
#define QVD_BOARD_REG(slot, pulses, ...) QVD_OFFSET_COLUMN(__VA_ARGS__),
#include "registers.def"
};
inline constexpr u32 kChanOffsets[] = {
#define QVD_CHAN_REG(slot, pulses, ...) QVD_OFFSET_COLUMN(__VA_ARGS__),
#include "registers.def"
};
inline constexpr u32 kBoardDirectOffsets[] = {
#define QVD_BOARD_DIRECT(slot, ...) QVD_OFFSET_COLUMN(__VA_ARGS__),
#include "registers.def"
};
inline constexpr u32 kChanDirectOffsets[] = {
#define QVD_CHAN_DIRECT(slot, ...) QVD_OFFSET_COLUMN(__VA_ARGS__),
#include "registers.def"
};
inline constexpr QvdPulses kBoardPulses[] = {
#define QVD_BOARD_REG(slot, pulses, ...) QvdPulse(pulses),
#include "registers.def"
};
inline constexpr QvdPulses kChanPulses[] = {
#define QVD_CHAN_REG(slot, pulses, ...) QvdPulse(pulses),
#include "registers.def"
};
inline constexpr const char* kBoardNames[] = {
#define QVD_BOARD_REG(slot, pulses, ...) #slot,
#include "registers.def"
};
inline constexpr const char* kChanNames[] = {
#define QVD_CHAN_REG(slot, pulses, ...) #slot,
#include "registers.def"
};
inline constexpr const char* kBoardDirectNames[] = {
#define QVD_BOARD_DIRECT(slot, ...) #slot,
#include "registers.def"
};
inline constexpr const char* kChanDirectNames[] = {
#define QVD_CHAN_DIRECT(slot, ...) #slot,
#include "registers.def"
};

// Whether no two of the offsets are equal.
constexpr bool Distinct(const u32* offsets, u32 count)
{
    for (u32 i = 0; i < count; ++i) {
        for (u32 j = i + 1; j < count; ++j) {
            if (offsets[i] == offsets[j]) {
                return false;
            }
        }
    }
    return true;
}
static_assert(Distinct(kBoardOffsets, BR_COUNT), "two board image words name one register");

} // namespace qvd_registers

// Offset of a register: board registers from the start of the window,
// channel registers from the channel's base.
constexpr u32 QVD_RegOffset(QvdBoardReg reg) { return qvd_registers::kBoardOffsets[reg]; }
constexpr u32 QVD_RegOffset(QvdChanReg reg) { return qvd_registers::kChanOffsets[reg]; }
constexpr u32 QVD_RegOffset(QvdBoardDirect reg) { return qvd_registers::kBoardDirectOffsets[reg]; }
constexpr u32 QVD_RegOffset(QvdChanDirect reg) { return qvd_registers::kChanDirectOffsets[reg]; }

// Pulse bits of an image word.
constexpr QvdPulses QVD_RegPulses(QvdBoardReg reg) { return qvd_registers::kBoardPulses[reg]; }
constexpr QvdPulses QVD_RegPulses(QvdChanReg reg) { return qvd_registers::kChanPulses[reg]; }

// Name of a register, as the list spells it.
constexpr const char* QVD_RegName(QvdBoardReg reg) { return qvd_registers::kBoardNames[reg]; }
constexpr const char* QVD_RegName(QvdChanReg reg) { return qvd_registers::kChanNames[reg]; }
constexpr const char* QVD_RegName(QvdBoardDirect reg) { return qvd_registers::kBoardDirectNames[reg]; }
constexpr const char* QVD_RegName(QvdChanDirect reg) { return qvd_registers::kChanDirectNames[reg]; }

// Register bits that several parts of the library use.
constexpr u32 QVD_LUT_RUN = 0x8000u; // BR_LUT_CONTROL: the LUT state machine runs
constexpr u32 QVD_DMA_RUN = 0x1u;    // CR_DMA_CONTROL: the DMA engine runs; read back the same

// Channel B's registers sit this far above channel A's: a channel's base is
// its number times the span.
constexpr u32 QVD_CHANNEL_SPAN = 0x100u;
