// Placement of LUT curves in the image of the board's LUT memory, and the
// writer that carries the entries that changed to the board.
#include <algorithm>
#include <initializer_list>
#include <utility>

#include "base/board_registers.h"
#include "base/register_fields.h"
#include "lut.h"
#include "mappers.h"
#include "param_ops.h"
#include "base/value_words.h"

namespace {

using lut_memory::kEntryBits;
using lut_memory::kSliceEntries;
using lut_memory::kSlices;
// The slices laid end to end fill exactly QVD_LUT_ENTRIES entries, which is the count
// QVD_UpdateLUT walks.
static_assert(kSlices * kSliceEntries == QVD_LUT_ENTRIES);
// Entries sent to the memory window in one run.
constexpr u32 kLutRunWords = 1024;

// The image that placement writes into, shared by both channels of the board.
u16* UserLut(QvdChan* chan) { return static_cast<u16*>(chan->psQvdBoard->pvLutUser); }
// Copy of what was last written to the board; QVD_UpdateLUT compares it with the user image so
// that only changed entries are sent.
u16* InternalLut(QvdChan* chan) { return static_cast<u16*>(chan->psQvdBoard->pvLutInternal); }

// Positive shifts move left and negative shifts move right, and the result is cut to 16 bits:
// 0x3FF with shift 6 gives 0xFFC0, and with shift -2 it gives 0xFF.
u16 Shifted(u32 value, i32 shift) { return static_cast<u16>(shift >= 0 ? value << shift : value >> -shift); }

// The log depth is limited to kEntryBits, so deeper data such as 32-bit indexes a table of
// 2^kEntryBits entries.
u32 Depth(QvdChan* chan)
{
    u32 depth = Set(chan).adwLog[L_HW_DEPTH];
    return depth > kEntryBits ? kEntryBits : depth;
}

} // namespace

eStat QVD_LutLogToPhysWords(QvdChan* chan, const u16* table, u32 slice, i32 shift)
{
    // A slice at or past kSlices would lie beyond the image.
    if (slice >= kSlices) {
        return QVD_Fail("QVD_LutLogToPhysWords", QVL_ERR_INTERNAL, "Physical LutData Overrun", chan);
    }
    u32 depth = Depth(chan);
    u16* out = UserLut(chan) + slice * kSliceEntries;
    // Spreads the 2^depth entries evenly over the slice: at depth kEntryBits - 2 the stride is 4
    // and table entry i goes to out[4i]. The entries in between keep what they held.
    u32 stride = 1u << (kEntryBits - depth);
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
    using lut_memory::kHighLane, lut_memory::kLowLane, lut_memory::kLaneEntries;
    u16* out = UserLut(chan) + slice * kSliceEntries;
    // The table's lane is indexed by the sample, the other lane runs over
    // every value; the curve's top byte lands in the lane.
    const QvdField lane = high ? kHighLane : kLowLane;
    const QvdField other = high ? kLowLane : kHighLane;
    // For the high lane k equals shift; for the low lane it is shift less the distance between the
    // two lanes' shifts, so the curve's top byte lands in the lane either way.
    i32 k = shift - static_cast<i32>(kHighLane.shift - lane.shift);
    // Only the lane's bits change in each entry. The read-modify-write keeps the other lane, so
    // two tables can share one slice, one per byte.
    u16 mask = static_cast<u16>(lane.Mask());
    for (u32 i = 0; i < kLaneEntries; ++i) {
        u16 value = Shifted(table[i], k) & mask;
        // Entry i is repeated for every value of the other lane, so the lane's output depends only
        // on the lane's own input.
        for (u32 j = 0; j < kLaneEntries; ++j) {
            u32 index = lane(i) | other(j);
            out[index] = static_cast<u16>((out[index] & ~mask) | value);
        }
    }
    return QVL_OK;
}

namespace {

// The data path knows a destination format by its code, the low byte of
// its value word.
constexpr QvdField kFormatCode{0, 8};
// Codes are compared by the low byte only, so formats that differ above it match.
constexpr u32 FormatCode(u32 format) { return QvdGet(format, kFormatCode); }
// The one format code below the deep mono formats the public header does
// not name.
constexpr u32 kDstFormat4 = QVL_DST_FORMAT + 4;
// Three 16-bit words of colour carry their components in bits 15..4.
constexpr i32 kWideColourBits = 12;

bool IsOneOf(u32 code, std::initializer_list<u32> formats)
{
    return std::any_of(formats.begin(), formats.end(), [code](u32 f) { return FormatCode(f) == code; });
}

// The sample depth of a 10- to 14-bit mono format, else 0.
i32 MonoFormatDepth(u32 code)
{
    constexpr std::pair<u32, i32> kDepths[] = {
        {QVL_DST_FORMAT_MONO10, 10}, {QVL_DST_FORMAT_MONO12, 12}, {QVL_DST_FORMAT_MONO14, 14}};
    for (const auto& [format, depth] : kDepths) {
        if (FormatCode(format) == code) {
            return depth;
        }
    }
    return 0;
}

} // namespace

// Finds the shift QVD_LutLogToPhys applies to each curve value before it enters the image. top
// aligns the sample's top bit with the entry's: depth 10 with L_LUT_SHIFT 0 gives kEntryBits - 10.
// Deep mono formats use the format's depth instead, so MONO10 data of depth 12 gets shift -2.
// MONO16, MONO32 and kDstFormat4 take L_LUT_SHIFT alone.
eStat QVD_LutGetDataShift(QvdChan* chan, i32* shift)
{
    constexpr const char* kName = "QVD_LutGetDataShift";
    const u32* log = Set(chan).adwLog;
    i32 s = static_cast<i32>(log[L_LUT_SHIFT]);
    i32 d = static_cast<i32>(log[L_HW_DEPTH]);
    const i32 top = static_cast<i32>(kEntryBits) - d + s; // the sample's top bit at the entry's
    u32 dst = FormatCode(log[L_HW_DST_FORMAT]);
    u32 bands = log[L_HW_BANDS];
    if (bands == 1) {
        if (IsOneOf(dst, {QVL_DST_FORMAT_MONO8, QVL_DST_FORMAT_RGB15, QVL_DST_FORMAT_RGB16, QVL_DST_FORMAT_XBGR32,
                          QVL_DST_FORMAT_BGRX32, QVL_DST_FORMAT_BGR15, QVL_DST_FORMAT_BGR16, QVL_DST_FORMAT_XRGB32,
                          QVL_DST_FORMAT_RGBX32, QVL_DST_FORMAT_BGR24, QVL_DST_FORMAT_MONO12X2, QVL_DST_FORMAT_YUV422,
                          QVL_DST_FORMAT_MONO12B, QVL_DST_FORMAT_RGB8_PLANAR})) {
            *shift = top;
        } else if (IsOneOf(dst, {QVL_DST_FORMAT_MONO16, QVL_DST_FORMAT_MONO32, kDstFormat4})) {
            *shift = s;
        } else if (dst == FormatCode(QVL_DST_FORMAT_RGB24)) {
            // An RGB24 code keeps L_LUT_SHIFT alone when a Bayer camera deeper than 8 bits goes to
            // the 8-bit planar format; otherwise it aligns to the top like the 8-bit formats.
            bool deepBayer =
                log[L_DST_FORMAT] == QVL_DST_FORMAT_RGB8_PLANAR && QVD_IsBayerColour(log[L_HW_COL]) && d > 8;
            *shift = deepBayer ? s : top;
        } else if (MonoFormatDepth(dst) != 0) {
            *shift = MonoFormatDepth(dst) - d + s;
        } else if (IsOneOf(dst, {QVL_DST_FORMAT_RGB48, QVL_DST_FORMAT_BGR48, QVL_DST_FORMAT_RGB32, QVL_DST_FORMAT_BGR32,
                                 QVL_DST_FORMAT_BAYER8, QVL_DST_FORMAT_BAYER10, QVL_DST_FORMAT_BAYER12,
                                 QVL_DST_FORMAT_BAYER14, QVL_DST_FORMAT_BAYER16, QVL_DST_FORMAT_RGB36,
                                 QVL_DST_FORMAT_BGR36})) {
            // Known formats that have no single-band arrangement fail as unexpected; any other
            // code fails as unknown.
            return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unexpected Destination Format", chan);
        } else {
            return QVD_Fail(kName, QVL_ERR_INTERNAL, "Unknown Destination Format", chan);
        }
        return QVL_OK;
    }
    // With three bands, the 48- and 36-bit colour formats align to 12-bit components, giving
    // kEntryBits - 12 + L_LUT_SHIFT. Deep Bayer formats take L_LUT_SHIFT alone, and mono formats
    // fail. Band counts other than 1 and 3 fail further down.
    if (bands == 3) {
        if (IsOneOf(dst, {QVL_DST_FORMAT_MONO8, QVL_DST_FORMAT_RGB15, QVL_DST_FORMAT_RGB16, QVL_DST_FORMAT_XBGR32,
                          QVL_DST_FORMAT_BGRX32, QVL_DST_FORMAT_BGR15, QVL_DST_FORMAT_BGR16, QVL_DST_FORMAT_XRGB32,
                          QVL_DST_FORMAT_RGBX32, QVL_DST_FORMAT_RGB32, QVL_DST_FORMAT_BGR32, QVL_DST_FORMAT_RGB24,
                          QVL_DST_FORMAT_BGR24, QVL_DST_FORMAT_BAYER8, QVL_DST_FORMAT_RGB8_PLANAR})) {
            *shift = top;
        } else if (IsOneOf(dst,
                           {QVL_DST_FORMAT_RGB48, QVL_DST_FORMAT_BGR48, QVL_DST_FORMAT_RGB36, QVL_DST_FORMAT_BGR36})) {
            *shift = static_cast<i32>(kEntryBits) - kWideColourBits + s;
        } else if (IsOneOf(dst, {QVL_DST_FORMAT_BAYER10, QVL_DST_FORMAT_BAYER12, QVL_DST_FORMAT_BAYER14,
                                 QVL_DST_FORMAT_BAYER16})) {
            *shift = s;
        } else if (IsOneOf(dst, {QVL_DST_FORMAT_MONO16, QVL_DST_FORMAT_MONO32, kDstFormat4, QVL_DST_FORMAT_MONO10,
                                 QVL_DST_FORMAT_MONO12, QVL_DST_FORMAT_MONO14, QVL_DST_FORMAT_MONO12X2,
                                 QVL_DST_FORMAT_MONO12B})) {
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

// Stops at the first failure; places written before it stay in the image.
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
    // Unpacked tables take one slice per colour: slices 0, 1 and 2, or 0, 3 and 2 for a Bayer
    // destination. c must be 0 to 2.
    if (!log[L_PACKED_LUT]) {
        static constexpr u32 kBayerSlices[] = {0, 3, 2};
        return QVD_LutLogToPhysWords(chan, table, bayerDst ? kBayerSlices[c] : c, shift);
    }
    // Packed tables share slices byte by byte and need 8-bit data.
    if (log[L_HW_DEPTH] != 8) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Packed LUTs only supported for 8 bit data", chan);
    }
    if (!bayerDst) {
        // Without Bayer output, colour 0 takes the high byte of slice 0, colour 1 the high byte of
        // slice 2 and colour 2 the low byte of slice 0, each slice moved up by the channel number.
        static constexpr BytePlace kPlain[] = {{0, true}, {2, true}, {0, false}};
        BytePlace p = kPlain[c];
        return PlaceBytes(chan, table, {{p.slice + chan->dwChannel, p.high}}, shift);
    }
    u32 colour = log[L_HW_COL];
    // The green table fills two bytes. For RGGB and GBRG, colour 0 takes the low byte of slice 0;
    // green takes the high byte of slice 0 and the low byte of slice 3; colour 2 takes the high
    // byte of slice 3.
    if (colour == QVD_COL_BAYER_RGGB || colour == QVD_COL_BAYER_GBRG) {
        if (c == 0) return PlaceBytes(chan, table, {{0, false}}, shift);
        if (c == 1) return PlaceBytes(chan, table, {{0, true}, {3, false}}, shift);
        return PlaceBytes(chan, table, {{3, true}}, shift);
    }
    // For GRBG and BGGR, colour 0 takes the high byte of slice 3; green takes the high byte of
    // slice 2 and the low byte of slice 3; colour 2 takes the low byte of slice 2.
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
    // c is the tap count: 2 horizontal by 2 vertical gives 4.
    u32 c = h * v;
    QvdChan* other = chan->psOther;
    // If either channel packs its LUT, both channels use the packed layout.
    bool otherPacked = other != nullptr && Set(other).adwLog[L_PACKED_LUT];
    if (!log[L_PACKED_LUT] && !otherPacked) {
        // Channel 0 writes the same table once per tap. Channel 1 writes slice 1, plus slice 1 + c
        // when it has more than one tap, so two taps give slices 1 and 3.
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
    // Packed mono needs more than one tap, unless the camera is YUV or the other channel packs.
    if (log[L_HW_COL] != QVD_COL_YUV && !otherPacked && c <= 1) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Mono packed LUTs only supported for multiple taps", chan);
    }
    // Packed mono writes the table into both bytes of the slice numbered by the channel.
    u32 slice = chan->dwChannel;
    return PlaceBytes(chan, table, {{slice, true}, {slice, false}}, shift);
}

} // namespace

// Places one logical record in the user image and, on success, sets fLutChanged so that the next
// QVD_UpdateLUT sends it. A failure in the checks before the shift is computed leaves the image
// untouched.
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
    // dwEntries must cover 2^depth entries, which is how many QVD_LutLogToPhysWords reads.
    if (rec.dwEntries < (1u << Depth(chan))) {
        // a client's table given at a smaller depth is not read beyond its end
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "LUT table smaller than the data depth", chan);
    }
    // Only channels 0 and 1 have slices in the layouts below.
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

// The mode passed in must not contain QVD_LUT_RUN. It is written once with the run bit clear and
// again with it set, so the run starts only after the mode is in place.
eStat QVD_LutModeChange(QvdChan* chan, u32 mode)
{
    if (mode & QVD_LUT_RUN) {
        return QVD_Fail("QVD_LutModeChange", QVL_ERR_INTERNAL, "LUT FSM already Enabled", chan);
    }
    eStat status = QVD_DRV_RegWriteUi32(chan, QVD_RegOffset(BR_LUT_CONTROL), mode);
    return status != QVL_OK ? status : QVD_DRV_RegWriteUi32(chan, QVD_RegOffset(BR_LUT_CONTROL), mode | QVD_LUT_RUN);
}

// Does nothing unless a record was placed since the last write or a full rewrite is pending.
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
    // The board is switched to load mode before the memory window is written.
    eStat status = QVD_LutModeChange(chan, lut_control::kLoadMode);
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
        // A run ends at kLutRunWords, at the end of memory, or at the first unchanged entry: 1500
        // changed entries from 0 go as runs of 1024 and 476.
        while (n < kLutRunWords && i + n < QVD_LUT_ENTRIES && (b.fLutRewriteAll || user[i + n] != internal[i + n])) {
            // Each 16-bit entry is split over the window's high and low fields of one 32-bit word.
            words[n] = lut_memory::kWindowHigh(user[i + n]) | lut_memory::kWindowLow(user[i + n]);
            ++n;
        }
        // Entry i sits at the window offset plus 4 i bytes.
        status = QVD_DRV_RegWriteRunUi32(chan, QVD_RegOffset(BD_MEMORY_WINDOW) + static_cast<u32>(sizeof(u32)) * i,
                                         words, n);
        if (status == QVL_OK) {
            // The internal copy advances only after a run has been written, so a failed run is
            // sent again next time.
            std::copy(user + i, user + i + n, internal + i);
        }
        i += n;
    }
    if (status != QVL_OK) {
        return status; // the flags stay: the next write phase tries again
    }
    b.fLutChanged = 0;
    b.fLutRewriteAll = 0;
    // The shadow is set to the complement of the control word, so the two differ in every bit and
    // any comparison sees a change. The mapped control word is then written back to the board in
    // place of the load mode.
    BoardRegShadow(chan)[BR_LUT_CONTROL] = ~BoardReg(chan)[BR_LUT_CONTROL];
    return QVD_DRV_RegWriteUi32(chan, QVD_RegOffset(BR_LUT_CONTROL), BoardReg(chan)[BR_LUT_CONTROL]);
}
