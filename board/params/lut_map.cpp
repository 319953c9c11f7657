// The LUT mappers of the update cycle: the LUT control register and the
// logical LUT records of the active area.
#include "lut.h"
#include "mappers.h"
#include "param_ops.h"
#include "common/qvd_memory.h"
#include "base/value_words.h"

#include <algorithm>

namespace {

// Value of fUser marking a record whose table pointer was copied from colour 0's record of the
// same tap and LUT. FreeGenerated frees a table only when fUser is 0, so the owner's table is
// never freed through a borrowing record, and Reset drops the pointer without freeing it.
constexpr u32 kBorrowed = 2;

// chan null: the failure is not reported (a bypassed LUT ignores it).

bool SingleBand(const u32* log)
{
    // True for colour 1, for any Bayer colour, or for YUV whose destination format code (the low
    // byte) is 0x01, 0x13 or 0x1E; QVD_LutSliceCount gives these single-band shapes fewer slices.
    u32 colour = log[L_HW_COL];
    u32 dst = log[L_HW_DST_FORMAT] & 0xFF;
    return colour == 1 || QVD_IsBayerColour(colour) ||
           (colour == QVD_COL_YUV && (dst == 0x01 || dst == 0x13 || dst == 0x1E));
}

// The records of the active area: taps, LUTs, colours.
struct Area {
    u32 taps;
    u32 luts;
    u32 colours;
};

// Each count is clamped to its QVD_LUT_* maximum, so an oversized log word cannot widen the loops
// ForArea runs over the records.
Area ActiveArea(const u32* log)
{
    return {std::min<u32>(log[L_HW_VTAP_NUM], QVD_LUT_TAPS), std::min<u32>(log[L_LUT_COUNT], QVD_LUT_COUNT_MAX),
            std::min<u32>(log[L_HW_BANDS], QVD_LUT_COLOURS)};
}

// A difference between any one of these nine log words and its shadow makes MapRecords reset and
// place every record of the area, not only the records whose curve changed.
bool GeometryChanged(QvdChan* chan)
{
    static constexpr QvdLogWord kWords[] = {L_HW_DEPTH,    L_HW_BANDS,  L_HW_DST_FORMAT, L_HW_HTAP_NUM, L_HW_HTAP_ORDER,
                                            L_HW_VTAP_NUM, L_LUT_COUNT, L_PACKED_LUT,    L_LUT_SHIFT};
    const QvdChanSettings& s = Set(chan);
    for (QvdLogWord w : kWords) {
        if (s.adwLog[w] != s.adwLogShadow[w]) {
            return true;
        }
    }
    return false;
}

// Only generated tables (fUser 0) are freed; client tables and borrowed pointers are left alone.
// The pointer goes through a local because QVL_FreeAndNull takes a void**, so the field is cleared
// separately, and dwEntries drops to 0 with it.
void FreeGenerated(QvdLutLog& rec)
{
    if (rec.fUser == 0) {
        void* table = rec.pwTable;
        QVL_FreeAndNull(&table);
        rec.pwTable = nullptr;
        rec.dwEntries = 0;
    }
}

// The identity for a new geometry; settings a client gave stay, limited to
// the new depth.
void Reset(QvdLutLog& rec, u32 depth)
{
    // Largest value at the depth, capped at 16 bits: depth 12 gives 4095, and depth 32 gives
    // 65535.
    u32 top = (1u << std::min<u32>(depth, 16)) - 1;
    // The borrowed pointer belongs to colour 0's record, so it is dropped without freeing and the
    // record becomes a generated one again.
    if (rec.fUser == kBorrowed) {
        rec.pwTable = nullptr;
        rec.fUser = 0;
        rec.dwEntries = 0;
    }
    if (!rec.fClientSettings) {
        rec.dwGain = rec.dwOffset = rec.dwGamma = 100;
        rec.dwMin = 0;
        rec.dwMax = top;
    }
    // A client maximum survives but is clipped: a maximum of 1023 at a new depth of 8 becomes 255.
    rec.dwMax = std::min(rec.dwMax, top);
}

// Compares the curve settings and the identity of the table pointer, not the table's entries;
// fUser and dwEntries take no part.
bool SameAsShadow(const QvdLutLog& a, const QvdLutLog& b)
{
    return a.dwGain == b.dwGain && a.dwOffset == b.dwOffset && a.dwGamma == b.dwGamma && a.dwMin == b.dwMin &&
           a.dwMax == b.dwMax && a.pwTable == b.pwTable;
}

// The record is placed in the image only when its creation succeeded; the failure status of either
// step is returned.
eStat Place(QvdChan* chan, u32 t, u32 l, u32 c)
{
    eStat status = QVD_CreateLutLogChannel(chan, t, l, c);
    return status == QVL_OK ? QVD_LutLogToPhys(chan, t, l, c) : status;
}

// Visits taps outermost and colours innermost, and stops at the first status other than QVL_OK, so
// the remaining records are not visited.
template <typename Fn> eStat ForArea(const Area& area, Fn fn)
{
    for (u32 t = 0; t < area.taps; ++t) {
        for (u32 l = 0; l < area.luts; ++l) {
            for (u32 c = 0; c < area.colours; ++c) {
                eStat status = fn(t, l, c);
                if (status != QVL_OK) {
                    return status;
                }
            }
        }
    }
    return QVL_OK;
}

// Gives the depth code that QVD_L2R_LutCtrl ORs into the control word after clearing the 0x238
// bits. Depths 16 and 32 share a code; any other depth sets *known false and returns 0.
u32 DepthCode(u32 depth, bool* known)
{
    *known = true;
    switch (depth) {
    case 8:
        return 0;
    case 10:
        return 0x20;
    case 12:
        return 0x28;
    case 14:
        return 0x30;
    case 16:
    case 32:
        return 0x38;
    default:
        *known = false;
        return 0;
    }
}

bool OneTapMono(QvdChan* chan)
{
    // An absent channel counts as one-tap mono, so a missing second channel does not on its own
    // force 8-bit data to the 16-bit code.
    if (chan == nullptr) {
        return true;
    }
    const u32* log = Set(chan).adwLog;
    return log[L_HW_HTAP_NUM] == 1 && log[L_HW_VTAP_NUM] == 1 && log[L_HW_COL] != 3 && log[L_HW_COL] != QVD_COL_YUV;
}

// Sets bits 8 and 12 from the total slices a + b of both channels. A total of 1 leaves both clear.
// A total of 2 sets both when channel A has none, sets bit 12 alone when A has both, and sets
// neither when the channels have 1 each. A total of 3 or 4 sets bit 8 alone, and 0 or more than 4
// fails.
eStat SliceBits(QvdChan* chan, u32 a, u32 b, u32* reg)
{
    constexpr const char* kName = "QVD_L2R_LutCtrl";
    *reg &= ~((1u << 8) | (1u << 12));
    switch (a + b) {
    case 1:
        return QVL_OK;
    case 2:
        if (a == 0) {
            *reg |= (1u << 8) | (1u << 12);
        } else if (a == 2) {
            *reg |= 1u << 12;
        } else if (a != 1) {
            return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid SliceCount in dwSliceCountA switch", chan);
        }
        return QVL_OK;
    case 3:
    case 4:
        *reg |= 1u << 8;
        return QVL_OK;
    default:
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "Invalid SliceCount", chan);
    }
}

} // namespace

// Returns 0 for a null or non-acquiring channel and for tap layouts that have no LUT arrangement.
// For example, one tap that is not single-band gives 2 slices at 8 bits and 4 when deeper; one
// vertical and two linear horizontal taps of 8-bit mono give 1.
u32 QVD_LutSliceCount(QvdChan* chan)
{
    if (chan == nullptr || chan->dwState != QVD_CHAN_ACQUISITION) {
        return 0;
    }
    const u32* log = Set(chan).adwLog;
    u32 v = log[L_HW_VTAP_NUM], h = log[L_HW_HTAP_NUM];
    bool d8 = log[L_HW_DEPTH] == 8;
    bool linear = log[L_HW_HTAP_TYPE] == QVL_CAM_HTAP_LINEAR;
    bool single = SingleBand(log);
    if (v == 1 && h == 1) return single ? 1 : (d8 ? 2 : 4);
    if (v == 1 && h == 2) return single ? ((d8 && linear) ? 1 : 2) : (d8 ? 4 : 0);
    if ((v == 1 && h == 4) || (v == 2 && h == 2)) return single && linear ? (d8 ? 2 : 4) : 0;
    if ((v == 1 && h == 8) || (v == 2 && h == 4)) return single && d8 && linear ? 4 : 0;
    if (v == 2 && h == 1) return single ? 2 : (d8 ? 4 : 0);
    return 0;
}

eStat QVD_L2R_LutCtrl(QvdChan* chan)
{
    constexpr const char* kName = "QVD_L2R_LutCtrl";
    u32* log = Set(chan).adwLog;
    u32& reg = BoardReg(chan)[BR_LUT_CONTROL];
    u32 depth = log[L_HW_DEPTH];
    // 8-bit data is coded as 16-bit unless both channels are one-tap mono.
    if (depth == 8 && !(OneTapMono(ChannelOf(chan, 0)) && OneTapMono(ChannelOf(chan, 1)))) {
        depth = 16;
    }
    bool known = false;
    u32 code = DepthCode(depth, &known);
    if (!known) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL,
                        "Only ColourDepths of 32 bit or even numbers between 8 and 16 bits are currently supported",
                        chan);
    }
    reg = (reg & ~0x238u) | code;
    // A high maximum camera clock on a board whose PCI Express capability is not 1 forces the
    // bypass, whatever L_LUT_BYPASS says.
    bool highClock = BoardSet(chan).dwCamClockMax == QVD_CAM_CLOCK_HIGH && Caps(chan)[CAPS_PCI_EXPRESS] != 1;
    bool bypass = log[L_LUT_BYPASS] == QVL_ENABLE || highClock;
    u32 a = QVD_LutSliceCount(ChannelOf(chan, 0));
    u32 b = QVD_LutSliceCount(ChannelOf(chan, 1));
    // A camera shape without a LUT arrangement passes while the LUT is bypassed.
    eStat status = SliceBits(bypass ? nullptr : chan, a, b, &reg);
    if (status != QVL_OK && !bypass) {
        return status;
    }
    // Bits 30 and 31 of the data path are cleared here and set again only for a Bayer destination.
    u32& path = Set(chan).adwReg[CR_DATA_PATH];
    path &= ~(3u << 30);
    reg &= ~((1u << 10) | (1u << 11) | (1u << 14));
    if (!log[L_BAYER_DST]) {
        QvdChan* chanA = ChannelOf(chan, 0);
        QvdChan* chanB = ChannelOf(chan, 1);
        // For non-Bayer output, bits 10 and 11 mark mono colour on channels A and B. Bit 10 is
        // also set when three hardware bands go to one API band, and bit 14 is set for mono with
        // three or more slices in all.
        if (chanA != nullptr && Set(chanA).adwLog[L_HW_COL] == 1) reg |= 1u << 10;
        if (chanB != nullptr && Set(chanB).adwLog[L_HW_COL] == 1) reg |= 1u << 11;
        if (log[L_HW_BANDS] == 3 && log[L_API_BANDS] == 1) reg |= 1u << 10;
        if (log[L_HW_COL] == 1 && a + b >= 3) reg |= 1u << 14;
    } else {
        path |= 1u << 31;
        if (log[L_HW_HTAP_NUM] != 1 && log[L_HW_HTAP_TYPE] == QVL_CAM_HTAP_LINEAR) path |= 1u << 30;
    }
    // Bits 0 and 6 are always set, and bits 1, 2, 7 and 13 cleared, before the bypass choice.
    reg = (reg | 0x41u) & ~((1u << 1) | (1u << 2) | (1u << 7) | (1u << 13));
    // Bypass clears the slice bits and sets bit 13. The effective bypass is kept in the log and
    // read by QVD_L2R_Lut, so this mapper must run before that one for it to see the current
    // bypass.
    if (bypass) {
        reg = (reg & ~((1u << 8) | (1u << 12))) | (1u << 13);
        log[L_LUT_BYPASS_EFFECTIVE] = QVL_ENABLE;
    } else {
        log[L_LUT_BYPASS_EFFECTIVE] = QVL_DISABLE;
    }
    return QVL_OK;
}

namespace {
// Declared here because QVD_L2R_Lut calls it before its definition.
eStat MapRecords(QvdChan* chan);
}

eStat QVD_L2R_Lut(QvdChan* chan)
{
    QvdChanSettings& s = Set(chan);
    const u32* log = s.adwLog;
    bool bypassed = log[L_LUT_BYPASS_EFFECTIVE] == QVL_ENABLE;
    eStat status = MapRecords(chan);
    // While the LUT is bypassed a camera shape without a LUT arrangement
    // passes; the records are placed again once the bypass ends.
    s.fLutPending = status != QVL_OK && bypassed;
    // A set fLutPending makes the next MapRecords take its full path even if no geometry word
    // changed; a failure while not bypassed clears the flag and is returned.
    return s.fLutPending ? eStat(QVL_OK) : status;
}

namespace {

eStat MapRecords(QvdChan* chan)
{
    QvdChanSettings& s = Set(chan);
    const u32* log = s.adwLog;
    Area area = ActiveArea(log);
    // Full path: every record of the new area is reset and placed.
    if (GeometryChanged(chan) || s.fLutPending) {
        Area old = ActiveArea(s.adwLogShadow);
        // When any dimension shrank, the generated tables of the whole old area are freed,
        // including records that stay in the new area; those are reset and placed again below.
        if (area.taps < old.taps || area.luts < old.luts || area.colours < old.colours) {
            ForArea(old, [&](u32 t, u32 l, u32 c) {
                FreeGenerated(s.asLut[QvdLutIndex(t, l, c)]);
                return eStat(QVL_OK);
            });
        }
        return ForArea(area, [&](u32 t, u32 l, u32 c) {
            QvdLutLog& rec = s.asLut[QvdLutIndex(t, l, c)];
            Reset(rec, log[L_HW_DEPTH]);
            if (rec.fUser == 0) {
                FreeGenerated(rec); // regenerated at the new depth
            }
            return Place(chan, t, l, c);
        });
    }
    // Incremental path: only records that differ from their shadow are placed again.
    return ForArea(area, [&](u32 t, u32 l, u32 c) {
        u32 index = QvdLutIndex(t, l, c);
        QvdLutLog& rec = s.asLut[index];
        // With one API band, colours above 0 take colour 0's record. Their own generated table is
        // freed first, and the copy is then marked kBorrowed so it never frees colour 0's table.
        if (log[L_API_BANDS] == 1 && c != 0) {
            const QvdLutLog& first = s.asLut[QvdLutIndex(t, l, 0)];
            FreeGenerated(rec);
            rec = first;
            rec.fUser = kBorrowed;
        }
        if (SameAsShadow(rec, s.asLutShadow[index])) {
            return eStat(QVL_OK);
        }
        return Place(chan, t, l, c);
    });
}

} // namespace
