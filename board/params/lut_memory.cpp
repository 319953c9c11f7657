// Placement of LUT curves in the image of the board's LUT memory, and the
// writer that carries the entries that changed to the board.
#include <algorithm>

#include "base/board_registers.h"
#include "lut.h"
#include "mappers.h"
#include "param_ops.h"
#include "base/value_words.h"

namespace {

constexpr u32 kSliceEntries = 0x10000;
constexpr u32 kSlices = QVD_LUT_ENTRIES / kSliceEntries;
constexpr u32 kLutLoadMode = 0x23A;
// Entries sent to the memory window in one run.
constexpr u32 kLutRunWords = 1024;

u16* UserLut(QvdChan* chan) { return static_cast<u16*>(chan->psQvdBoard->pvLutUser); }
u16* InternalLut(QvdChan* chan) { return static_cast<u16*>(chan->psQvdBoard->pvLutInternal); }

u16 Shifted(u32 value, i32 shift) { return static_cast<u16>(shift >= 0 ? value << shift : value >> -shift); }

u32 Depth(QvdChan* chan)
{
    u32 depth = Set(chan).adwLog[L_HW_DEPTH];
    return depth > 16 ? 16 : depth;
}

} // namespace

eStat QVD_LutLogToPhysWords(QvdChan* chan, const u16* table, u32 slice, i32 shift)
{
    if (slice >= kSlices) {
        return QVD_Fail("QVD_LutLogToPhysWords", QVL_ERR_INTERNAL, "Physical LutData Overrun", chan);
    }
    u32 depth = Depth(chan);
    u16* out = UserLut(chan) + slice * kSliceEntries;
    u32 stride = 1u << (16 - depth);
    for (u32 i = 0; i < (1u << depth); ++i) {
        out[i * stride] = Shifted(table[i], shift);
    }
    return QVL_OK;
}

eStat QVD_LutLogToPhysBytes(QvdChan* chan, const u16* table, u32 slice, bool high, i32 shift)
{
    if (slice >= kSlices) {
        return QVD_Fail("QVD_LutLogToPhysBytes", QVL_ERR_INTERNAL, "Physical LutData Overrun", chan);
    }
    u16* out = UserLut(chan) + slice * kSliceEntries;
    i32 k = high ? shift : shift - 8;
    u16 mask = high ? 0xFF00 : 0x00FF;
    for (u32 i = 0; i < 256; ++i) {
        u16 value = Shifted(table[i], k) & mask;
        for (u32 j = 0; j < 256; ++j) {
            u32 index = high ? i * 256 + j : j * 256 + i;
            out[index] = static_cast<u16>((out[index] & ~mask) | value);
        }
    }
    return QVL_OK;
}

eStat QVD_LutGetDataShift(QvdChan* chan, i32* shift)
{
    constexpr const char* kName = "QVD_LutGetDataShift";
    const u32* log = Set(chan).adwLog;
    i32 s = static_cast<i32>(log[L_LUT_SHIFT]);
    i32 d = static_cast<i32>(log[L_HW_DEPTH]);
    u32 dst = log[L_HW_DST_FORMAT] & 0xFF;
    auto in = [dst](std::initializer_list<u32> set) {
        for (u32 v : set) {
            if (v == dst) {
                return true;
            }
        }
        return false;
    };
    u32 bands = log[L_HW_BANDS];
    if (bands == 1) {
        if (in({0x01, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0B, 0x0C, 0x0D, 0x12, 0x1B, 0x1E, 0x1F, 0x20})) {
            *shift = 16 - d + s;
        } else if (in({0x02, 0x03, 0x04})) {
            *shift = s;
        } else if (dst == 0x11) {
            bool deepBayer =
                log[L_DST_FORMAT] == QVL_DST_FORMAT_RGB8_PLANAR && QVD_IsBayerColour(log[L_HW_COL]) && d > 8;
            *shift = deepBayer ? s : 16 - d + s;
        } else if (dst >= 0x13 && dst <= 0x15) {
            *shift = static_cast<i32>(10 + 2 * (dst - 0x13)) - d + s;
        } else if (in({0x09, 0x0E, 0x0F, 0x10, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1C, 0x1D})) {
            return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unexpected Destination Format", chan);
        } else {
            return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unknown Destination Format", chan);
        }
        return QVL_OK;
    }
    if (bands == 3) {
        if (in({0x01, 0x05, 0x06, 0x07, 0x08, 0x0A, 0x0B, 0x0C, 0x0D, 0x0F, 0x10, 0x11, 0x12, 0x16, 0x20})) {
            *shift = 16 - d + s;
        } else if (in({0x09, 0x0E, 0x1C, 0x1D})) {
            *shift = 4 + s;
        } else if (in({0x17, 0x18, 0x19, 0x1A})) {
            *shift = s;
        } else if (in({0x02, 0x03, 0x04, 0x13, 0x14, 0x15, 0x1B, 0x1F})) {
            return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unexpected Destination Format", chan);
        } else {
            return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unknown Destination Format", chan);
        }
        return QVL_OK;
    }
    return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid number of Colour Bands", chan);
}

namespace {

struct BytePlace {
    u32 slice;
    bool high;
};

eStat PlaceBytes(QvdChan* chan, const u16* table, std::initializer_list<BytePlace> places, i32 shift)
{
    for (const BytePlace& p : places) {
        eStat status = QVD_LutLogToPhysBytes(chan, table, p.slice, p.high, shift);
        if (status != QVL_OK) {
            return status;
        }
    }
    return QVL_OK;
}

eStat PlaceColour(QvdChan* chan, const u16* table, u32 c, i32 shift)
{
    constexpr const char* kName = "QVD_LutLogToPhys";
    const u32* log = Set(chan).adwLog;
    bool bayerDst = log[L_BAYER_DST] != 0;
    if (!log[L_PACKED_LUT]) {
        static constexpr u32 kBayerSlices[] = {0, 3, 2};
        return QVD_LutLogToPhysWords(chan, table, bayerDst ? kBayerSlices[c] : c, shift);
    }
    if (log[L_HW_DEPTH] != 8) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Packed LUTs only supported for 8 bit data", chan);
    }
    if (!bayerDst) {
        static constexpr BytePlace kPlain[] = {{0, true}, {2, true}, {0, false}};
        BytePlace p = kPlain[c];
        return PlaceBytes(chan, table, {{p.slice + chan->dwChannel, p.high}}, shift);
    }
    u32 colour = log[L_HW_COL];
    if (colour == QVD_COL_BAYER_RGGB || colour == QVD_COL_BAYER_GBRG) {
        if (c == 0) return PlaceBytes(chan, table, {{0, false}}, shift);
        if (c == 1) return PlaceBytes(chan, table, {{0, true}, {3, false}}, shift);
        return PlaceBytes(chan, table, {{3, true}}, shift);
    }
    if (colour == QVD_COL_BAYER_GRBG || colour == QVD_COL_BAYER_BGGR) {
        if (c == 0) return PlaceBytes(chan, table, {{3, true}}, shift);
        if (c == 1) return PlaceBytes(chan, table, {{2, true}, {3, false}}, shift);
        return PlaceBytes(chan, table, {{2, false}}, shift);
    }
    return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid CamColourBands value", chan);
}

eStat PlaceMono(QvdChan* chan, const u16* table, i32 shift)
{
    constexpr const char* kName = "QVD_LutLogToPhys";
    const u32* log = Set(chan).adwLog;
    u32 h = log[L_HW_HTAP_NUM], v = log[L_HW_VTAP_NUM];
    bool valid =
        (v == 1 && (h == 1 || h == 2 || h == 4 || h == 8)) || ((v == 2 || v == 4) && h == 1) || (v == 2 && h == 2);
    if (!valid) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid Tap Combinations", chan);
    }
    u32 c = h * v;
    QvdChan* other = chan->psOther;
    bool otherPacked = other != nullptr && Set(other).adwLog[L_PACKED_LUT];
    if (!log[L_PACKED_LUT] && !otherPacked) {
        if (chan->dwChannel == 0) {
            // two taps use slices 0 and 2, more taps one slice each from 0
            for (u32 k = 0; k < c; ++k) {
                eStat status = QVD_LutLogToPhysWords(chan, table, c == 2 ? 2 * k : k, shift);
                if (status != QVL_OK) {
                    return status;
                }
            }
            return QVL_OK;
        }
        eStat status = QVD_LutLogToPhysWords(chan, table, 1, shift);
        return status == QVL_OK && c > 1 ? QVD_LutLogToPhysWords(chan, table, 1 + c, shift) : status;
    }
    if (log[L_HW_DEPTH] != 8) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Packed LUTs only supported for 8 bit data", chan);
    }
    if (log[L_HW_COL] != QVD_COL_YUV && !otherPacked && c <= 1) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Mono packed LUTs only supported for multiple taps", chan);
    }
    u32 slice = chan->dwChannel;
    return PlaceBytes(chan, table, {{slice, true}, {slice, false}}, shift);
}

} // namespace

eStat QVD_LutLogToPhys(QvdChan* chan, u32 tap, u32 lut, u32 colour)
{
    constexpr const char* kName = "QVD_LutLogToPhys";
    const QvdLutLog& rec = Set(chan).asLut[QvdLutIndex(tap, lut, colour)];
    if (rec.pwTable == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL Logical LutData Pointer", chan);
    }
    if (UserLut(chan) == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL Physical LutData Pointer", chan);
    }
    if (rec.dwEntries < (1u << Depth(chan))) {
        // a client's table given at a smaller depth is not read beyond its end
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "LUT table smaller than the data depth", chan);
    }
    if (chan->dwChannel > 1) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid Channel", chan);
    }
    i32 shift = 0;
    eStat status = QVD_LutGetDataShift(chan, &shift);
    if (status != QVL_OK) {
        return status;
    }
    u32 bands = Set(chan).adwLog[L_HW_BANDS];
    if (bands == 3) {
        status = PlaceColour(chan, rec.pwTable, colour, shift);
    } else if (bands == 1) {
        status = PlaceMono(chan, rec.pwTable, shift);
    } else {
        status = QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid number of Colour Bands", chan);
    }
    if (status == QVL_OK) {
        BoardSet(chan).fLutChanged = 1;
    }
    return status;
}

eStat QVD_LutModeChange(QvdChan* chan, u32 mode)
{
    if (mode & QVD_LUT_RUN) {
        return QVD_Fail("QVD_LutModeChange", QVL_ERR_INTERNAL, "LUT FSM already Enabled", chan);
    }
    eStat status = QVD_DRV_RegWriteUi32(chan, QVD_RegOffset(BR_LUT_CONTROL), mode);
    return status != QVL_OK ? status : QVD_DRV_RegWriteUi32(chan, QVD_RegOffset(BR_LUT_CONTROL), mode | QVD_LUT_RUN);
}

eStat QVD_UpdateLUT(QvdChan* chan)
{
    constexpr const char* kName = "QVD_UpdateLUT";
    QvdBoardSettings& b = BoardSet(chan);
    // A full rewrite (after an FPGA load) runs whether or not a curve changed.
    if (!b.fLutChanged && !b.fLutRewriteAll) {
        return QVL_OK;
    }
    u16* user = UserLut(chan);
    u16* internal = InternalLut(chan);
    if (user == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL User LutPhys Pointer", chan);
    }
    if (internal == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL Internal LutPhys Pointer", chan);
    }
    eStat status = QVD_LutModeChange(chan, kLutLoadMode);
    // Runs of changed entries (every entry on a full rewrite) go to the
    // memory window as runs of words.
    u32 i = 0;
    while (status == QVL_OK && i < QVD_LUT_ENTRIES) {
        if (!b.fLutRewriteAll && user[i] == internal[i]) {
            ++i;
            continue;
        }
        u32 words[kLutRunWords];
        u32 n = 0;
        while (n < kLutRunWords && i + n < QVD_LUT_ENTRIES && (b.fLutRewriteAll || user[i + n] != internal[i + n])) {
            words[n] = (u32(user[i + n]) << 16) | user[i + n];
            ++n;
        }
        status = QVD_DRV_RegWriteRunUi32(chan, QVD_RegOffset(BD_MEMORY_WINDOW) + 4 * i, words, n);
        if (status == QVL_OK) {
            std::copy(user + i, user + i + n, internal + i);
        }
        i += n;
    }
    if (status != QVL_OK) {
        return status; // the flags stay: the next write phase tries again
    }
    b.fLutChanged = 0;
    b.fLutRewriteAll = 0;
    BoardRegShadow(chan)[BR_LUT_CONTROL] = ~BoardReg(chan)[BR_LUT_CONTROL];
    return QVD_DRV_RegWriteUi32(chan, QVD_RegOffset(BR_LUT_CONTROL), BoardReg(chan)[BR_LUT_CONTROL]);
}
