// Parameter set: check, store in the logical mirror, apply on request.
#include "flash/firmware_catalogue.h"
#include "base/lock_asserts.h"
#include "flash/flash.h"
#include "base/handle.h"
#include "base/models.h"
#include "common/io_method.h"
#include "lut.h"
#include "base/operations.h"
#include "words/param_names.h"
#include "param_ops.h"
#include "param_table.h"
#include "base/value_words.h"
#include "capture/capture_buffers.h"

namespace {

// Fills capture buffer number (counted from 1 along the chain) with the fill
// colour, or every buffer when number is 0. A channel without buffers yet
// has nothing to fill.
eStat FillBuffers(QvdChan* chan, u32 number)
{
    // Counts buffers along the chain from 1. For number 3, only the third buffer is filled and the
    // loop stops. A number beyond the chain's length fills nothing and returns success. The first
    // failure stops the fill and is returned.
    u32 n = 1;
    for (QvkBuffInfo* b = chan->psQvkBufferFirst; b != nullptr; b = b->psBuffNext, ++n) {
        if (number != 0 && n != number) continue;
        eStat status = QVK_BufferSet(chan->psQvdBoard->dwDevice, b, Set(chan).abFillColour, chan->psErrInfo);
        if (status != QVL_OK) return status;
        if (number != 0) break;
    }
    return QVL_OK;
}

// Function name given to QVD_Fail and to the error reports of every set helper.
constexpr const char* kSet = "QVD_ParameterSet";

// The channel whose mirror an owned parameter lives in.
QvdChan* Owner(QvdChan* chan, QvdWhere where)
{
    switch (where) {
    case QvdWhere::ChanA:
        return ChannelOf(chan, 0);
    case QvdWhere::ChanB:
        return ChannelOf(chan, 1);
    default:
        return chan;
    }
}

// Gives the same _A and _B channel split as the get path, but as a location, so Owner resolves it.
QvdWhere LineOwner(u32 param)
{
    switch (param) {
    case QVL_IO_CCIO_A:
    case QVL_IO_TTL_A:
    case QVL_IO_OPTO_A:
        return QvdWhere::ChanA;
    case QVL_IO_CCIO_B:
    case QVL_IO_TTL_B:
    case QVL_IO_OPTO_B:
        return QvdWhere::ChanB;
    default:
        return QvdWhere::Chan;
    }
}

// Reads the value as a u32, so the caller must pass the address of a 32-bit word.
u32 Value(const void* value) { return *static_cast<const u32*>(value); }

eStat SetLines(QvdChan* chan, u32 param, u32 value)
{
    QvdChan* owner = Owner(chan, LineOwner(param));
    if (owner == nullptr) {
        return QVD_Fail(kSet, QVL_ERR_INTERNAL, "NULL psQvdChan structure pointer", chan);
    }
    u32* log = Set(owner).adwLog;
    switch (param) {
    case QVL_IO_TTL:
    case QVL_IO_TTL_A:
    case QVL_IO_TTL_B:
        // The set writes the word L_IO_TTL, while a get of the same parameter reads L_TTL_INPUTS.
        log[L_IO_TTL] = value;
        return QVL_OK;
    case QVL_IO_OPTO:
    case QVL_IO_OPTO_A:
    case QVL_IO_OPTO_B:
        // Opto methods are encoded into two mode words starting at L_OPTO_MODE0, and the error
        // text names the form that was used.
        if (QVD_IoMethodSet(&log[L_OPTO_MODE0], value, 2) != QVL_OK) {
            return QVD_Fail(kSet, QVL_ERR_BAD_PARAMETER_VALUE,
                            param == QVL_IO_OPTO     ? "Invalid QVL_IO_OPTO Method"
                            : param == QVL_IO_OPTO_A ? "Invalid QVL_IO_OPTO_A Method"
                                                     : "Invalid QVL_IO_OPTO_B Method",
                            chan);
        }
        return QVL_OK;
    default:
        if (QVD_IoMethodSet(&log[L_CC_MODE0], value, 4) != QVL_OK) {
            return QVD_Fail(kSet, QVL_ERR_BAD_PARAMETER_VALUE, "Invalid QVL_IO_CCIO Method", chan);
        }
        return QVL_OK;
    }
}

// Exposure control outputs: CC line 1 (mask 0x1) or 2 (mask 0x2).
eStat SetExposureOutput(QvdChan* chan, u32 param, u32 value)
{
    // The value is counted from param + 1. For example, QVL_EXP_CTRLIO_1 + 2 gives index 1, and
    // 0x08000000 | 0x1 goes into the CC mode words. A value at or below param wraps in the
    // unsigned subtraction to a large index and is refused.
    static constexpr u32 kModes[] = {0x04000000, 0x08000000, 0x01000000, 0x02000000};
    u32 index = value - (param + 1);
    if (index >= 4) {
        return QVD_Fail(
            kSet, QVL_ERR_BAD_PARAMETER_VALUE,
            param == QVL_EXP_CTRLIO_1 ? "Invalid QVL_EXP_CTRLIO_1 Method" : "Invalid QVL_EXP_CTRLIO_2 Method", chan);
    }
    u32 mask = param == QVL_EXP_CTRLIO_1 ? 0x1 : 0x2;
    // This always writes the calling channel's CC mode words, never those of channel 0 or 1.
    return QVD_IoMethodSet(&Set(chan).adwLog[L_CC_MODE0], kModes[index] | mask, 4);
}

// Clears the old master's back-link only while it still points at this channel, so a master that
// has since taken another slave keeps it.
void Unlink(QvdChan* chan)
{
    QvdChan* master = chan->psMaster;
    if (master != nullptr && master != chan && master->psSlave == chan) {
        master->psSlave = nullptr;
    }
}

// A null value makes the channel its own master. The handle's resolution status is not used; only
// a null result is refused.
eStat SetMergeMaster(QvdChan* chan, const void* value)
{
    QvdChan* master = chan;
    if (value != nullptr) {
        QVD_hQvl2psQvdChan(Value(value), &master);
        if (master == nullptr) {
            return QVD_Fail(kSet, QVL_ERR_INTERNAL, "NULL psQvdChanMaster structure pointer", chan);
        }
        if (master == chan) {
            // a channel that were its own slave would repeat every command on
            // itself without end
            QVL_ErrReport(kSet, QVL_ERR_BAD_PARAMETER_VALUE, "Illegal Parameter Value : Invalid Master Channel Handle",
                          chan->psErrInfo);
            return QVL_ERR_BAD_PARAMETER_VALUE;
        }
    }
    // The old master drops its link before the new one is set, so it does not keep pointing at
    // this channel.
    Unlink(chan);
    chan->psMaster = master;
    if (master != chan) {
        master->psSlave = chan;
    }
    return QVL_OK;
}

// Reads the flash properties again and brings the firmware up to the
// catalogue's; a non-zero value also rewrites the flash. Runs under the board
// lock, as the other users of the shared flash port do.
eStat UpdateFirmware(QvdChan* chan, const void* value)
{
    // If the lock reports a failure, that status returns before the flash is touched.
    QvdBoardLock lock(chan);
    eStat status = lock.Status();
    if (status != QVL_OK) {
        return status;
    }
    char model[QVL_TEXT_SIZE] = {};
    status = QVD_FlashReadProp(chan);
    // An empty Model string fails just as a missing property does.
    if (status == QVL_OK && (QVD_PropertyGet(chan, model, "Model") != QVL_OK || model[0] == '\0')) {
        status = QVD_Fail(kSet, QVL_ERR_INVALID_FLASH_PROPERTIES, "Failed to obtain Model property string", chan);
    }
    if (status == QVL_OK) {
        status = QVD_PropertiesParse(chan->psQvdBoard, chan, model);
    }
    if (status == QVL_OK) {
        // A null value or a value of 0 means no rewrite; the fast-clock flag comes from the
        // board's stored clock maximum.
        bool rewrite = value != nullptr && Value(value) != 0;
        bool fastClock = BoardSet(chan).dwCamClockMax == QVD_CAM_CLOCK_HIGH;
        status = QVD_UpdateFirmware(chan, model, rewrite ? 1 : 0, 0, fastClock ? 1 : 0);
    }
    return status;
}

// These are the same revisions that QVD_InitLogChannel starts with blocking disabled.
bool BlockingIgnored(QvdChan* chan)
{
    u32 minor = HwMinor(chan);
    return HwMajor(chan) == 0x11 && minor >= 5 && minor <= 7;
}

eStat SetSpecial(QvdChan* chan, u32 param, void* value)
{
    u32* log = Set(chan).adwLog;
    switch (param) {
    case QVL_ACQ_BLOCKING:
        // On those revisions the set succeeds without storing the value, so the initial default
        // stays.
        if (!BlockingIgnored(chan)) {
            log[L_ACQ_BLOCKING] = Value(value);
        }
        return QVL_OK;
    case QVL_LUT_BYPASS:
        log[L_LUT_BYPASS] = Value(value);
        return QVL_OK;
    case QVL_INTRPT_SET:
        // SET ORs bits into the mask and CLR clears them; for example, a mask of 0x5 cleared with
        // 0x4 becomes 0x1.
        log[L_INTRPT_MASK] |= Value(value);
        return QVL_OK;
    case QVL_INTRPT_CLR:
        log[L_INTRPT_MASK] &= ~Value(value);
        return QVL_OK;
    case QVL_MERGE_INTRPT_SET:
        log[L_MERGE_INTRPT_MASK] |= Value(value);
        return QVL_OK;
    case QVL_MERGE_INTRPT_CLR:
        log[L_MERGE_INTRPT_MASK] &= ~Value(value);
        return QVL_OK;
    case QVL_MERGE_MASTER:
        return SetMergeMaster(chan, value);
    case QVL_DST_PTRS_VIRT:
        return QVD_SetVirtualList(chan, value);
    case QVL_DST_PTRS_PHYS:
        return QVD_SetPhysicalList(chan, value);
    case QVL_ERROR_HANDLER:
        if (chan->psErrInfo != nullptr) {
            // The handler is the value pointer itself, not a pointer to one; QVL_EVENT_CONTEXT
            // stores value the same way.
            chan->psErrInfo->pfnUserHandler = reinterpret_cast<tQvlErrHandler>(value);
        }
        return QVL_OK;
    case QVL_EVENT_CONTEXT:
        chan->pvEventContext = value;
        return QVL_OK;
    case QVL_BUF_SET_COLOUR:
        // Three bytes are read from value into the colour that FillBuffers uses.
        for (int i = 0; i < 3; ++i) {
            Set(chan).abFillColour[i] = static_cast<const u8*>(value)[i];
        }
        return QVL_OK;
    case QVL_BUF_SET:
        // The number is stored and the fill runs at once, without waiting for an apply.
        log[L_BUF_SET] = Value(value);
        return FillBuffers(chan, Value(value));
    case QVL_LUT_INFO:
        return QVD_LutInfoSet(chan, value);
    case QVL_EXP_CTRLIO_1:
    case QVL_EXP_CTRLIO_2:
        return SetExposureOutput(chan, param, Value(value));
    // These are accepted with nothing stored.
    case QVL_IO_OPTO_SET:
    case QVL_IO_OPTO_CLR:
    case QVL_DUMMY_PARAM:
        return QVL_OK;
    case QVL_BOARD_FIRMWARE_UPDATE:
        return UpdateFirmware(chan, value);
    default:
        return SetLines(chan, param, Value(value));
    }
}

// Stores the value at the row's set location. On Board rows, any word other than BW_CAM_CLOCK_MAX
// writes the channel sync mode.
eStat Store(QvdChan* chan, const QvdParamRow& row, void* value)
{
    switch (row.set) {
    case QvdWhere::Chan:
    case QvdWhere::ChanA:
    case QvdWhere::ChanB: {
        QvdChan* owner = Owner(chan, row.set);
        if (owner == nullptr) {
            return QVD_Fail(kSet, QVL_ERR_INTERNAL, "NULL psQvdChan structure pointer", chan);
        }
        *QVD_LogWord(owner, row.word) = Value(value);
        return QVL_OK;
    }
    case QvdWhere::Board: {
        QvdBoardSettings& board = BoardSet(chan);
        (row.word == BW_CAM_CLOCK_MAX ? board.dwCamClockMax : board.dwChanSyncMode) = Value(value);
        return QVL_OK;
    }
    case QvdWhere::ReadOnly: {
        const char* name = nullptr;
        // The read-only report names the parameter by its enum string; if no name is found, an
        // internal error is returned instead.
        if (QVL_ParamEnum2Str(&name, row.id) != QVL_OK) {
            return QVD_Fail(kSet, QVL_ERR_INTERNAL, "Bad parameter", chan);
        }
        QVL_ErrReportFormat(kSet, QVL_ERR_READ_ONLY_PARAMETER, chan->psErrInfo,
                            "%s : Cannot Write a Read Only Parameter", name);
        return QVL_ERR_READ_ONLY_PARAMETER;
    }
    case QvdWhere::NotImpl:
        QVL_ErrReportFormat(kSet, QVL_ERR_NOT_IMPLEMENTED, chan->psErrInfo, "%s : Parameter not implemented",
                            QVD_ParamTextName(row));
        return QVL_ERR_NOT_IMPLEMENTED;
    case QvdWhere::Special:
        return SetSpecial(chan, row.id, value);
    default:
        return QVD_Fail(kSet, QVL_ERR_BAD_PARAMETER, "Bad parameter", chan);
    }
}

} // namespace

eStat QVD_ParameterSet(hQvl handle, eParam param, void* value)
{
    QvdChan* chan = nullptr;
    eStat status = QVD_ResolveChannel(handle, &chan);
    return status != QVL_OK ? status : QVD_ParameterSetOn(chan, param, value);
}

// Parameters are stored and applied under the board lock, as they are read.
static eStat SetLocked(QvdChan* chan, eParam param, void* value)
{
    QVD_AssertBoardLockHeld(chan);
    eStat status = QVL_OK;
    // APPLY and FORCE are flag bits in param, and FORCE marks the channel for remapping before any
    // check runs.
    bool apply = (param & QVL_PARAM_APPLY) != 0;
    if (param & QVL_PARAM_FORCE) {
        Set(chan).fForceRemap |= 1;
    }
    // The id without both flags selects the row; for example, an id combined with QVL_PARAM_APPLY
    // stores as that id and then applies.
    u32 id = param & ~(QVL_PARAM_APPLY | QVL_PARAM_FORCE);
    // The value is checked before the other channel's lines are claimed, so
    // that a refused value claims nothing.
    status = QVD_ParameterCheckRange(chan, id, value);
    if (status == QVL_OK) {
        status = QVD_CheckResources(chan, id);
    }
    if (status == QVL_OK) {
        status = Store(chan, *QVD_ParamRow(id), value);
    }
    // Without APPLY the value stays in the mirror only; with it, the board resources are checked
    // before the update maps the mirror to the board.
    if (status != QVL_OK || !apply) {
        return status;
    }
    status = QVD_CheckBoardResources(chan);
    return status != QVL_OK ? status : QVD_UpdateQvd(chan, QVD_UPDATE_MAP);
}

eStat QVD_ParameterSetOn(QvdChan* chan, eParam param, void* value)
{
    // Every step of the set runs inside this board lock, and SetLocked asserts that it is held.
    return QVD_UnderLock<QvdBoardLock>(chan, [&] { return SetLocked(chan, param, value); });
}
