// Logical LUT records: curves, QVL_LUT_INFO, creation and destruction.
#include "lut.h"

#include <cmath>
#include <cstring>

#include "cda/cda.h"
#include "common/err_info.h"
#include "param_ops.h"
#include "common/qvd_memory.h"

namespace {

// These are the fUser values. Only a generated table is owned and freed here; FreeTable never
// frees a client's table or a borrowed one.
constexpr u32 kGenerated = 0;
constexpr u32 kClientTable = 1;
constexpr u32 kBorrowed = 2; // colour 0's table, used by a single-band channel's other colours

// Bits of the entries a curve has: the hardware depth, at most 16.
u32 CurveBits(QvdChan* chan)
{
    u32 depth = Set(chan).adwLog[L_HW_DEPTH];
    // A depth of 0 or over 16 gives 16 bits. A depth of 10 gives 10 bits, so 1024 entries.
    return depth > 16 || depth == 0 ? 16 : depth;
}

void FreeTable(QvdLutLog& rec)
{
    // Afterwards the record is generated and empty, whatever it was before.
    if (rec.fUser == kGenerated) {
        void* table = rec.pwTable;
        QVL_FreeAndNull(&table);
    }
    rec.pwTable = nullptr;
    rec.fUser = kGenerated;
    rec.dwEntries = 0;
}

// The record an info record selects, or a refusal.
eStat Select(QvdChan* chan, const QvdLutInfo* info, const char* function, QvdLutLog** rec)
{
    if (info->dwTap >= QVD_LUT_TAPS) {
        return QVD_Fail(function, QVL_ERR_BAD_PARAMETER_VALUE, "QVL_LUT_INFO : Tap index exceeds maximum value", chan);
    }
    if (info->dwLut >= QVD_LUT_COUNT_MAX) {
        return QVD_Fail(function, QVL_ERR_BAD_PARAMETER_VALUE, "QVL_LUT_INFO : LUT index exceeds maximum value", chan);
    }
    if (info->dwColour >= QVD_LUT_COLOURS) {
        return QVD_Fail(function, QVL_ERR_BAD_PARAMETER_VALUE, "QVL_LUT_INFO : Colour index exceeds maximum value",
                        chan);
    }
    *rec = &Set(chan).asLut[QvdLutIndex(info->dwTap, info->dwLut, info->dwColour)];
    return QVL_OK;
}

} // namespace

u32 QVK_LutGammaLevel(u32 x, u32 bits, u32 gamma)
{
    if (gamma == 100 || x == 0) {
        return x; // exactly the identity: exp(log(x)) may fall just below x
    }
    // Computes n * (x / n)^e with e = 100 / gamma, using logarithms. With bits 8, gamma 200 and x
    // 64: e = 0.5, giving sqrt(64) * sqrt(256) = 128, truncated toward zero.
    const double e = 100.0 / gamma;
    const double n = static_cast<double>(uint64_t{1} << bits);
    return static_cast<u32>(std::exp(e * std::log(static_cast<double>(x)) - (e - 1) * std::log(n)));
}

eStat QVK_LutCurveGenerate(u16* table, u32 gain, u32 offset, u32 gamma, i32 minimum, i32 maximum, u32 bits)
{
    if (table == nullptr || gamma == 0 || bits == 0 || bits > 16) {
        return QVL_ERR_INTERNAL;
    }
    const int64_t n = int64_t(1) << bits;
    // When all three settings are 100, each entry is its index clamped to minimum and maximum,
    // with no floating point.
    if (gain == 100 && offset == 100 && gamma == 100) {
        for (int64_t i = 0; i < n; ++i) {
            int64_t v = i <= minimum ? minimum : std::min<int64_t>(i, maximum);
            table[i] = static_cast<u16>(v);
        }
        return QVL_OK;
    }
    // In 64 bits: client gains and offsets cannot overflow the arithmetic.
    const int64_t offsetTerm = (static_cast<int64_t>(offset) - 100) * (int64_t(1) << (bits - 8));
    for (int64_t i = 0; i < n; ++i) {
        // The level is centred on n / 2, scaled by gain / 100, shifted by the offset term and
        // moved back. With bits 8, gain 200, gamma 100 and i 192: a = 64, v = 128 + 128 = 256,
        // which is then clamped to maximum.
        int64_t a = int64_t{QVK_LutGammaLevel(static_cast<u32>(i), bits, gamma)} - n / 2;
        int64_t v = a * static_cast<int64_t>(gain) / 100 + offsetTerm + n / 2;
        v = std::max<int64_t>(v, minimum);
        v = std::min<int64_t>(v, maximum);
        table[i] = static_cast<u16>(v);
    }
    return QVL_OK;
}

eStat QVD_CreateLutLogChannel(QvdChan* chan, u32 tap, u32 lut, u32 colour)
{
    constexpr const char* kName = "QVD_CreateLutLogChannel";
    if (chan == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL psQvdChan Pointer", chan);
    }
    if (tap >= QVD_LUT_TAPS || lut >= QVD_LUT_COUNT_MAX || colour >= QVD_LUT_COLOURS) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL LogLut Pointer", chan);
    }
    QvdLutLog& rec = Set(chan).asLut[QvdLutIndex(tap, lut, colour)];
    // Client and borrowed tables are left as they are and reported as success.
    if (rec.fUser != kGenerated) {
        return QVL_OK;
    }
    FreeTable(rec);
    u32 bits = CurveBits(chan);
    void* table = nullptr;
    // At two bytes per entry, 2 << bits bytes hold 1 << bits u16 entries.
    if (CDA_MemoryAlloc(0, &table, 2u << bits, 0, 0) != 0) {
        return QVD_Fail(kName, QVL_ERR_MALLOC_FAILED, "Failed to create logical LUT buffer", chan);
    }
    rec.pwTable = static_cast<u16*>(table);
    rec.dwEntries = 1u << bits;
    // The curve comes from the record's own gain, offset, gamma and limits, as QVD_LutInfoSet left
    // them.
    return QVK_LutCurveGenerate(rec.pwTable, rec.dwGain, rec.dwOffset, rec.dwGamma, static_cast<i32>(rec.dwMin),
                                static_cast<i32>(rec.dwMax), bits);
}

eStat QVD_InitLutLogChannel(QvdChan* chan)
{
    if (chan == nullptr) {
        return QVD_Fail("QVD_InitLutLogChannel", QVL_ERR_INTERNAL, "NULL psQvdChan Pointer", chan);
    }
    // Destroying first frees the generated tables, whose pointers the memset would otherwise lose.
    QVD_DestroyLutLogChannel(chan);
    QvdChanSettings& s = Set(chan);
    std::memset(s.asLut, 0, sizeof(s.asLut));
    std::memset(s.asLutShadow, 0, sizeof(s.asLutShadow));
    QvdLutLog& rec = s.asLut[0];
    // Only record 0 gets gain, offset and gamma of 100 and a generated table; every other record
    // stays zeroed.
    rec.dwGain = rec.dwOffset = rec.dwGamma = 100;
    return QVD_CreateLutLogChannel(chan, 0, 0, 0);
}

eStat QVD_DestroyLutLogChannel(QvdChan* chan)
{
    if (chan == nullptr) {
        return QVD_Fail("QVD_DestroyLutLogChannel", QVL_ERR_INTERNAL, "NULL psQvdChan Pointer", chan);
    }
    // Every record, not only the active area: a geometry change may have
    // left tables outside it.
    for (QvdLutLog& rec : Set(chan).asLut) {
        FreeTable(rec);
    }
    return QVL_OK;
}

eStat QVD_LutInfoSet(QvdChan* chan, const void* value)
{
    const auto* info = static_cast<const QvdLutInfo*>(value);
    QvdLutLog* rec = nullptr;
    eStat status = Select(chan, info, "QVD_ParameterSet", &rec);
    if (status != QVL_OK) {
        return status;
    }
    // New settings drop the old table without building another; only QVD_CreateLutLogChannel
    // builds a curve.
    FreeTable(*rec);
    rec->dwOffset = info->dwOffset;
    rec->dwGain = info->dwGain;
    rec->dwGamma = info->dwGamma;
    rec->dwMin = info->dwMin;
    rec->dwMax = info->dwMax;
    rec->fClientSettings = 1;
    if (info->pwTable != nullptr) {
        // The client's pointer is stored, not copied, and is never freed here, so the table must
        // stay valid while the record uses it.
        rec->pwTable = info->pwTable;
        rec->fUser = kClientTable;
        rec->dwEntries = 1u << CurveBits(chan); // what the client's table holds
    }
    return QVL_OK;
}

eStat QVD_LutInfoGet(QvdChan* chan, void* value)
{
    auto* info = static_cast<QvdLutInfo*>(value);
    QvdLutLog* rec = nullptr;
    // The caller's record is both input, since its tap, LUT and colour indices choose the record,
    // and output.
    eStat status = Select(chan, info, "QVD_ParameterGet", &rec);
    if (status != QVL_OK) {
        return status;
    }
    info->dwOffset = rec->dwOffset;
    info->dwGain = rec->dwGain;
    info->dwGamma = rec->dwGamma;
    info->dwMin = rec->dwMin;
    info->dwMax = rec->dwMax;
    // Only a client's table pointer is handed back; generated and borrowed tables read as null.
    info->pwTable = rec->fUser == kClientTable ? rec->pwTable : nullptr;
    return QVL_OK;
}
