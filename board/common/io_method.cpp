// Converters between I/O-line parameter values and per-line mode words.
#include "io_method.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr u32 kModeMask = QVL_IO_MODE_MASK;
// Every bit outside 27..24, which is the line-mask part of a value.
constexpr u32 kLineMaskBits = 0xF0FFFFFFu;
constexpr u32 kModeOne = 0x01000000u;
constexpr u32 kModeZero = 0x02000000u;
// Modes a set may give to the lines of its mask.
constexpr u32 kSettableModes[] = {0x01000000u, 0x02000000u, 0x04000000u, 0x05000000u,
                                  0x06000000u, 0x08000000u, 0x09000000u, 0x0A000000u};

// Bits of a u32 mask: at most 32 lines.
u32 ClampLines(u32 lineCount) { return std::min(lineCount, 32u); }

bool LineSelected(u32 value, u32 line) { return (value >> line) & 1u; }

} // namespace

// The query depends on *value. Mode bits alone OR in the mask of the lines in that mode. Exactly
// one mask bit gets that line's mode added. Neither gives allLines' mask. Mode and mask together
// are rejected.
eStat QVD_IoMethodGet(const u32* lineModes, u32* value, u32 allLines, u32 lineCount)
{
    if (lineModes == nullptr || value == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    // Keeps the shifts by line below 32.
    lineCount = ClampLines(lineCount);
    u32 mode = *value & kModeMask;
    u32 mask = *value & kLineMaskBits;
    if (mode != 0 && mask != 0) {
        return QVL_ERR_BAD_PARAMETER_VALUE;
    }
    if (mode != 0) {
        // The lines that are in this mode.
        for (u32 line = 0; line < lineCount; ++line) {
            if ((lineModes[line] & kModeMask) == mode) {
                *value |= 1u << line;
            }
        }
        return QVL_OK;
    }
    if (mask != 0) {
        // The mode of the one line asked for.
        u32 selected = lineCount;
        // selected == lineCount means none found yet. A second set bit, or no set bit, fails. Bits
        // at or above lineCount are ignored.
        for (u32 line = 0; line < lineCount; ++line) {
            if (LineSelected(mask, line)) {
                if (selected != lineCount) {
                    return QVL_ERR_BAD_PARAMETER_VALUE;
                }
                selected = line;
            }
        }
        if (selected == lineCount) {
            return QVL_ERR_BAD_PARAMETER_VALUE;
        }
        *value = mask | (lineModes[selected] & kModeMask);
        return QVL_OK;
    }
    *value = allLines & kLineMaskBits;
    return QVL_OK;
}

eStat QVD_IoMethodSet(u32* lineModes, u32 value, u32 lineCount)
{
    if (lineModes == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    lineCount = ClampLines(lineCount);
    u32 mode = value & kModeMask;
    // Without a mode, every line is rewritten: its bit picks kModeOne when set and kModeZero when
    // clear.
    if (mode == 0) {
        for (u32 line = 0; line < lineCount; ++line) {
            lineModes[line] = LineSelected(value, line) ? kModeOne : kModeZero;
        }
        return QVL_OK;
    }
    if (std::find(std::begin(kSettableModes), std::end(kSettableModes), mode) == std::end(kSettableModes)) {
        return QVL_ERR_BAD_PARAMETER_VALUE;
    }
    // With a mode, only the lines whose bit is set change; the others keep their modes.
    for (u32 line = 0; line < lineCount; ++line) {
        if (LineSelected(value, line)) {
            lineModes[line] = mode;
        }
    }
    return QVL_OK;
}
