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

// The board families, one offset column each.
enum class QvdRegFamily : u32 { First, Second };
constexpr u32 QVD_REG_FAMILIES = 2;
#define QVD_OFFSET_COLUMNS(first, second)                                                                              \
    {                                                                                                                  \
        first, second                                                                                                  \
    }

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

// Offsets per register, one pair of columns per row.
struct Columns {
    u32 at[QVD_REG_FAMILIES];
};
inline constexpr Columns kBoardOffsets[] = {
#define QVD_BOARD_REG(slot, pulses, ...) {QVD_OFFSET_COLUMNS(__VA_ARGS__)},
#include "registers.def"
};
inline constexpr Columns kChanOffsets[] = {
#define QVD_CHAN_REG(slot, pulses, ...) {QVD_OFFSET_COLUMNS(__VA_ARGS__)},
#include "registers.def"
};
inline constexpr Columns kBoardDirectOffsets[] = {
#define QVD_BOARD_DIRECT(slot, ...) {QVD_OFFSET_COLUMNS(__VA_ARGS__)},
#include "registers.def"
};
inline constexpr Columns kChanDirectOffsets[] = {
#define QVD_CHAN_DIRECT(slot, ...) {QVD_OFFSET_COLUMNS(__VA_ARGS__)},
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

// Whether no two of a family's registers share an offset.
constexpr bool Distinct(const Columns* offsets, u32 count, u32 family)
{
    for (u32 i = 0; i < count; ++i) {
        for (u32 j = i + 1; j < count; ++j) {
            if (offsets[i].at[family] != QVD_NO_REG && offsets[i].at[family] == offsets[j].at[family]) {
                return false;
            }
        }
    }
    return true;
}
static_assert(Distinct(kBoardOffsets, BR_COUNT, 0), "two board image words name one register");
static_assert(Distinct(kBoardOffsets, BR_COUNT, 1), "two board image words name one register");

} // namespace qvd_registers

// Offset of a register in a family's map: board registers from the start of
// the window, channel registers from the channel's base; QVD_NO_REG when the
// family's map has no such register.
constexpr u32 QVD_RegOffsetIn(QvdRegFamily f, QvdBoardReg reg)
{
    return qvd_registers::kBoardOffsets[reg].at[static_cast<u32>(f)];
}
constexpr u32 QVD_RegOffsetIn(QvdRegFamily f, QvdChanReg reg)
{
    return qvd_registers::kChanOffsets[reg].at[static_cast<u32>(f)];
}
constexpr u32 QVD_RegOffsetIn(QvdRegFamily f, QvdBoardDirect reg)
{
    return qvd_registers::kBoardDirectOffsets[reg].at[static_cast<u32>(f)];
}
constexpr u32 QVD_RegOffsetIn(QvdRegFamily f, QvdChanDirect reg)
{
    return qvd_registers::kChanDirectOffsets[reg].at[static_cast<u32>(f)];
}

// The family whose boards this library serves (the build's family hooks
// say which).
QvdRegFamily QVD_RegisterFamily();

// Offset of a register in the map of this library's family.
template <typename Reg> u32 QVD_RegOffset(Reg reg) { return QVD_RegOffsetIn(QVD_RegisterFamily(), reg); }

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

// The CoaXPress links' registers: link n's discovery and power registers sit
// n strides above link 0's, its SerDes code 4n bytes and its status words
// 8n bytes above.
constexpr u32 QVD_CXP_LINK_STRIDE = 0x200000u;
constexpr u32 QVD_CXP_LINK_COUNT = 4;
