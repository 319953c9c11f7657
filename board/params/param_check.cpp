// Value checks of the parameter table and the two resource checks.
#include <cstdio>

#include "base/handle.h"
#include "param_ops.h"
#include "param_table.h"
#include "common/qvk.h"
#include "base/value_words.h"

namespace {

// The function name shown with every value error reported below.
constexpr const char* kCheckRange = "QVD_ParameterCheckRange";

// Reports the text under kCheckRange and returns the code, so callers can return the call
// directly.
eStat ValueError(QvdChan* chan, const char* text)
{
    QVL_ErrReportFormat(kCheckRange, QVL_ERR_BAD_PARAMETER_VALUE, chan->psErrInfo, "Illegal Parameter Value : %s",
                        text);
    return QVL_ERR_BAD_PARAMETER_VALUE;
}

// The row's own text of a refused value.
eStat RefuseValue(QvdChan* chan, const QvdParamRow& row, const void* value)
{
    char text[QVL_TEXT_SIZE];
    const char* name = QVD_ParamTextName(row);
    // Pointer rows have no word to read and print only the address. In the Decimal case, words
    // above 0x7FFFFFFF print as negative numbers.
    u32 word = row.text == QvdText::Pointer ? 0 : *static_cast<const u32*>(value);
    switch (row.text) {
    case QvdText::Decimal:
        std::snprintf(text, sizeof(text), "%s [%d]", name, static_cast<int>(word));
        break;
    case QvdText::OnOff:
        std::snprintf(text, sizeof(text), "%s is neither QVL_ENABLE nor QVL_DISABLE [0x%08x]", name, word);
        break;
    case QvdText::Pointer:
        std::snprintf(text, sizeof(text), "%s [%p]", name, value);
        break;
    default:
        std::snprintf(text, sizeof(text), "%s [0x%08x]", name, word);
    }
    return ValueError(chan, text);
}

bool Writable(const void* pointer, u32 size)
{
    u32 writable = 0;
    // Both the call and its writable result must agree. Passes supplies row.lo as the size.
    return QVK_PtrWriteCheck(const_cast<void*>(pointer), size, &writable) == QVL_OK && writable;
}

bool LineScanCamera(QvdChan* chan)
{
    // Every type except QVL_CAM_TYPE + 1 and + 3 counts as line scan, which lifts the 0x10000
    // limit on lengths and offsets.
    u32 type = Set(chan).adwLog[L_CAM_TYPE];
    return type != QVL_CAM_TYPE + 1 && type != QVL_CAM_TYPE + 3;
}

bool InList(const u32* values, u32 v)
{
    // The list ends at a zero word, so 0 can never match, and a list holding only the terminator
    // refuses everything.
    for (; *values != 0; ++values) {
        if (*values == v) {
            return true;
        }
    }
    return false;
}

// Refused modes are tested before accepted ones so they get the specific text. lineLimit is
// exclusive.
struct LineKind {
    u32 accepted; // bit per mode
    u32 refused;  // bit per mode with the "Unsupported" text
    u32 lineLimit;
    const char* unsupported;
};

constexpr u32 Modes(std::initializer_list<u32> modes)
{
    // For example, {0, 1, 2} gives 0b111, which is 7.
    u32 bits = 0;
    for (u32 m : modes) {
        bits |= 1u << m;
    }
    return bits;
}

const LineKind kCcLines{Modes({0, 1, 2, 4, 5, 6, 8, 9, 10}), 0, 256, nullptr};
const LineKind kTtlLines{Modes({0, 1, 2}), Modes({4, 5, 6, 8, 9, 10}), 256, "Unsupported IoMethod for TTL"};
const LineKind kOptoLines{Modes({0, 1, 2, 4, 8}), Modes({5, 6, 9, 10}), 4, "Unsupported IoMethod for Opto"};

eStat CheckLine(QvdChan* chan, const LineKind& kind, u32 value)
{
    u32 mode = (value & QVL_IO_MODE_MASK) >> 24;
    u32 line = value & ~QVL_IO_MODE_MASK;
    if (kind.refused & (1u << mode)) {
        return ValueError(chan, kind.unsupported);
    }
    if (!(kind.accepted & (1u << mode))) {
        return ValueError(chan, "Unrecognised IoMethod");
    }
    if (line >= kind.lineLimit) {
        char text[QVL_TEXT_SIZE];
        std::snprintf(text, sizeof(text), "%d Exceeds the maximum range of 0 to %d", static_cast<int>(line),
                      static_cast<int>(kind.lineLimit - 1));
        return ValueError(chan, text);
    }
    return QVL_OK;
}

bool MergeHandleResolves(const void* value)
{
    QvdChan* master = nullptr;
    hQvl handle = *static_cast<const u32*>(value);
    // Only success matters; the resolved channel is discarded.
    return QVD_hQvl2psQvdChan(handle, &master) == QVL_OK;
}

// Whether a value passes the row's check (lines and merge handles aside).
bool Passes(QvdChan* chan, const QvdParamRow& row, const void* value)
{
    // Pointer and Code rows are not read as a word, and Code rows pass through the default case.
    u32 v = row.check == QvdCheck::Pointer || row.check == QvdCheck::Code ? 0 : *static_cast<const u32*>(value);
    switch (row.check) {
    case QvdCheck::Enum:
        // Enum bounds are offsets from the row id: id 0x100 with lo 1 and hi 3 accepts 0x101 to
        // 0x103.
        return v >= row.id + row.lo && v <= row.id + row.hi;
    case QvdCheck::OnOff:
        return v == QVL_ENABLE || v == QVL_DISABLE;
    case QvdCheck::Length:
        return v != 0 && (v < 0x10000 || LineScanCamera(chan));
    case QvdCheck::Offset:
        // Offsets must be non-negative when read as signed, so 0x80000000 is refused.
        return static_cast<i32>(v) >= 0 && (v < 0x10000 || LineScanCamera(chan));
    case QvdCheck::Range:
        return v >= row.lo && v <= row.hi;
    case QvdCheck::Values:
        return InList(row.values, v);
    case QvdCheck::NotZero:
        return v != 0;
    case QvdCheck::Pointer:
        return Writable(value, row.lo);
    case QvdCheck::Signed:
        return static_cast<i32>(v) >= static_cast<i32>(row.lo) && static_cast<i32>(v) <= static_cast<i32>(row.hi);
    default:
        return true;
    }
}

bool NullPasses(u32 param)
{
    // Only these three parameters accept a null value.
    return param == QVL_DUMMY_PARAM || param == QVL_MERGE_MASTER || param == QVL_BOARD_FIRMWARE_UPDATE;
}

} // namespace

// An unknown parameter is an internal error, not a value error. A null value fails before any row
// check reads through it.
eStat QVD_ParameterCheckRange(QvdChan* chan, u32 param, const void* value)
{
    if (chan == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    const QvdParamRow* row = QVD_ParamRow(param);
    if (row == nullptr || row->check == QvdCheck::Unknown) {
        QVL_ErrReportFormat(kCheckRange, QVL_ERR_INTERNAL, chan->psErrInfo, "Bad Parameter [0x%08x]", param);
        return QVL_ERR_INTERNAL;
    }
    if (value == nullptr) {
        if (NullPasses(param)) {
            return QVL_OK;
        }
        QVL_ErrReportFormat(kCheckRange, QVL_ERR_BAD_PARAMETER_VALUE, chan->psErrInfo, "NULL Pointer value: %s",
                            QVD_ParamTextName(*row));
        return QVL_ERR_BAD_PARAMETER_VALUE;
    }
    switch (row->check) {
    case QvdCheck::CcLine:
        return CheckLine(chan, kCcLines, *static_cast<const u32*>(value));
    case QvdCheck::TtlLine:
        return CheckLine(chan, kTtlLines, *static_cast<const u32*>(value));
    case QvdCheck::OptoLine:
        return CheckLine(chan, kOptoLines, *static_cast<const u32*>(value));
    case QvdCheck::MergeHandle:
        return MergeHandleResolves(value) ? eStat(QVL_OK) : ValueError(chan, "Invalid Master Channel Handle");
    default:
        return Passes(chan, *row, value) ? eStat(QVL_OK) : RefuseValue(chan, *row, value);
    }
}

namespace {

// Channel that owns an I/O parameter: 0 (A), 1 (B), or 2 for any other.
u32 IoOwner(u32 param)
{
    switch (param) {
    case QVL_IO_CCIO_A:
    case QVL_IO_CCIO_A_OUT:
    case QVL_IO_TTL_A:
    case QVL_IO_TTL_A_OUT:
    case QVL_IO_OPTO_A:
    case QVL_IO_TIMER_A1_PERIOD:
    case QVL_IO_TIMER_A2_PERIOD:
        return 0;
    case QVL_IO_CCIO_B:
    case QVL_IO_CCIO_B_OUT:
    case QVL_IO_TTL_B:
    case QVL_IO_TTL_B_OUT:
    case QVL_IO_OPTO_B:
    case QVL_IO_TIMER_B1_PERIOD:
    case QVL_IO_TIMER_B2_PERIOD:
        return 1;
    default:
        return 2;
    }
}

} // namespace

// A parameter owned by the calling channel, or by no channel, passes unchecked. For the other
// channel's I/O, a free channel is claimed as a side effect, a claimed or lent one passes, and any
// other state is refused.
eStat QVD_CheckResources(QvdChan* chan, u32 param)
{
    u32 owner = IoOwner(param);
    if (chan == nullptr || owner == 2 || owner == chan->dwChannel) {
        return QVL_OK;
    }
    QvdChan* other = chan->psOther;
    if (other == nullptr) {
        QVL_ErrReport("QVD_CheckResources", QVL_ERR_INTERNAL, "NULL psQvdChan structure pointer", chan->psErrInfo);
        return QVL_ERR_INTERNAL;
    }
    if (other->dwState == QVD_CHAN_IO_CLAIMED || other->dwState == QVD_CHAN_INPUTS_LENT) {
        return QVL_OK;
    }
    if (other->dwState == QVD_CHAN_FREE) {
        other->dwState = QVD_CHAN_IO_CLAIMED;
        return QVL_OK;
    }
    QVL_ErrReport("QVD_CheckResources", QVL_ERR_INCOMPATIBLE, "Resources already in use", chan->psErrInfo);
    return QVL_ERR_INCOMPATIBLE;
}

eStat QVD_CheckBoardResources(QvdChan* chan)
{
    constexpr const char* kName = "QVD_CheckBoardResources";
    const u32* log = Set(chan).adwLog;
    u32 colour = log[L_CAM_SRC_COL];
    u32 bands = QVD_ColourBands(colour);
    if (bands == 0) {
        QVL_ErrReport(kName, QVL_ERR_INCOMPATIBLE, "Unrecognised QVL_CAM_SRC_COL", chan->psErrInfo);
        return QVL_ERR_INCOMPATIBLE;
    }
    // Ten camera taps on eight-tap hardware are counted as eight.
    uint64_t taps = log[L_CAM_HTAP_NUM];
    if (taps == 10 && log[L_HW_HTAP_NUM] == 8) {
        taps = 8;
    }
    // In 64 bits: the product of four client words cannot wrap.
    uint64_t needed = static_cast<uint64_t>(log[L_CAM_VTAP_NUM]) * log[L_CAM_SRC_DEPTH] * taps * bands;
    u32 budget = Caps(chan)[CAPS_INPUT_BITS];
    // A budget of zero sets no limit.
    if (budget != 0 && budget < needed) {
        QVL_ErrReport(kName, QVL_ERR_INCOMPATIBLE, "Not enough bits available", chan->psErrInfo);
        return QVL_ERR_INCOMPATIBLE;
    }
    return QVL_OK;
}

eStat QVD_ResolveChannel(hQvl handle, QvdChan** chan)
{
    eStat status = QVD_hQvl2psQvdChan(handle, chan);
    // Turning a null result on success into an error lets callers use *chan whenever the result is
    // QVL_OK.
    if (status == QVL_OK && *chan == nullptr) {
        QVL_ErrReport("QVD_hQvl2psQvd", QVL_ERR_INTERNAL, "NULL psQvdChan structure pointer", nullptr);
        return QVL_ERR_INTERNAL;
    }
    return status;
}

eStat QVD_CheckBoardInitArgs(const char* function, QvdBoard* board, ErrInfo* info)
{
    if (board == nullptr) {
        QVL_ErrReport(function, QVL_ERR_INTERNAL, "NULL psQvdBoard structure pointer", info);
        return QVL_ERR_INTERNAL;
    }
    // without a record there is nowhere to report to
    return info == nullptr ? eStat(QVL_ERR_INTERNAL) : eStat(QVL_OK);
}
