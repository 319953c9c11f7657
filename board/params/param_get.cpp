// Parameter get: refresh from the board, produce the value, check it.
#include "base/board_id.h"
#include "base/family_hooks.h"
#include "base/handle.h"
#include "common/io_method.h"
#include "lut.h"
#include "base/operations.h"
#include "param_ops.h"
#include "param_table.h"
#include "serial/comms.h"
#include "common/qvk.h"

namespace {

// Function name given to QVD_Fail and to the error reports, so a failure in any helper here is
// reported under the public get entry.
constexpr const char* kGet = "QVD_ParameterGet";

// Marks the parameters whose value lives in the channel's serial link settings, so that Refresh
// can choose a read-back that suits the link mode instead of the full board read-back.
bool SerialParameter(u32 param)
{
    switch (param) {
    case QVL_COMMS_DATA:
    case QVL_COMMS_FLOW:
    case QVL_COMMS_INCOMING:
    case QVL_COMMS_OUTGOING:
    case QVL_COMMS_PARITY:
    case QVL_COMMS_SPEED:
    case QVL_COMMS_STANDARD:
    case QVL_COMMS_STOP:
    case QVL_COMMS_PORT_NAME:
        return true;
    default:
        return false;
    }
}

// Reading an error back must not run a board access whose failure would
// replace the error being read.
bool ErrorParameter(u32 param)
{
    // Refresh returns at once for these four, so no board access runs before GetError reads the
    // record.
    return param == QVL_ERROR_FIRST_ERRNUM || param == QVL_ERROR_LAST_ERRNUM || param == QVL_ERROR_FIRST_ERRSTRING ||
           param == QVL_ERROR_LAST_ERRSTRING;
}

// The serial link's counts and the port's serial index.
eStat SerialCount(QvdChan* chan, u32 param, u32* out)
{
    // A channel with no comms record reads 0 for the incoming count, the outgoing count and the
    // serial index alike, and this is not a failure.
    if (chan->psQvdComms == nullptr) {
        *out = 0;
        return QVL_OK;
    }
    // Incoming and outgoing counts are queried from the link at each call; any other parameter
    // that reaches here reads the stored serial index.
    switch (param) {
    case QVL_COMMS_INCOMING:
        return QVD_GetCommsIncoming(chan, out);
    case QVL_COMMS_OUTGOING:
        return QVD_GetCommsOutgoing(chan, out);
    default:
        *out = chan->psQvdComms->dwClSerIndex;
        return QVL_OK;
    }
}

// Brings the mirror up to date before Produce reads it: error parameters skip all access, serial
// parameters follow the link mode, and every other parameter takes the full read-back; a failure
// here stops QVD_ParameterGetOn before Produce.
eStat Refresh(QvdChan* chan, u32 param)
{
    if (ErrorParameter(param)) {
        return QVL_OK;
    }
    if (SerialParameter(param)) {
        // The link's settings are the mirror's own until an apply programs
        // them; a board UART link still reads its status back below. A host
        // COM port's settings are read back, but not over a pending set.
        if (QVD_CommsMode(chan) == 0) {
            return QVL_OK;
        }
        if (QVD_CommsMode(chan) == 2) {
            if (Set(chan).fCommsChanged) {
                return QVL_OK;
            }
            // The host port read runs under the comms mutex with QVD_COMMS_LOCK_MS passed in, and
            // its status becomes Refresh's result, so a failed read means nothing is produced.
            return QVK_UnderMutex(chan->psQvdComms->psMutex, QVD_COMMS_LOCK_MS, chan->psErrInfo,
                                  [&] { return QVD_CommsPortSettings(chan, false); });
        }
    }
    // Non-serial parameters reach this line, and so do serial parameters on a link mode other than
    // 0 and 2, such as a board UART.
    return QVD_UpdateQvd(chan, QVD_UPDATE_READ_BACK);
}

// Parameters with an _A or _B suffix name the lines of the board's channel 0 or 1, whichever
// channel asks; the plain forms and all other parameters stay on the calling channel, and GetLines
// checks for a null ChannelOf result.
QvdChan* LineOwner(QvdChan* chan, u32 param)
{
    switch (param) {
    case QVL_IO_CCIO_A:
    case QVL_IO_TTL_A:
    case QVL_IO_OPTO_A:
        return ChannelOf(chan, 0);
    case QVL_IO_CCIO_B:
    case QVL_IO_TTL_B:
    case QVL_IO_OPTO_B:
        return ChannelOf(chan, 1);
    default:
        return chan;
    }
}

eStat GetLines(QvdChan* chan, u32 param, u32* out)
{
    QvdChan* owner = LineOwner(chan, param);
    if (owner == nullptr) {
        return QVD_Fail(kGet, QVL_ERR_INTERNAL, "NULL psQvdChan structure pointer", chan);
    }
    // The owner's mirror is read without any new board access, because Refresh has already
    // performed the read-back for this parameter.
    const u32* log = Set(owner).adwLog;
    eStat status;
    switch (param) {
    case QVL_IO_TTL:
    case QVL_IO_TTL_A:
    case QVL_IO_TTL_B:
        *out = log[L_TTL_INPUTS];
        return QVL_OK;
    case QVL_IO_OPTO:
    case QVL_IO_OPTO_A:
    case QVL_IO_OPTO_B:
        // Opto lines pass two mode words starting at L_OPTO_MODE0, together with the opto input
        // word, to QVD_IoMethodGet.
        status = QVD_IoMethodGet(&log[L_OPTO_MODE0], out, log[L_OPTO_INPUTS], 2);
        break;
    default:
        // Everything else that reaches GetLines, the CC forms included, is decoded from four mode
        // words starting at L_CC_MODE0 and the CC input word.
        status = QVD_IoMethodGet(&log[L_CC_MODE0], out, log[L_CC_INPUTS], 4);
    }
    // Whatever status QVD_IoMethodGet gives on failure, the caller sees a bad parameter value.
    return status == QVL_OK ? eStat(QVL_OK)
                            : QVD_Fail(kGet, QVL_ERR_BAD_PARAMETER_VALUE, "Bad ParamValue in QVD_IoMethodGet", chan);
}

// Revision words: the whole word, or one of its fields.
bool Revision(u32 param, u32 hw, u32 sw, u32* out)
{
    // Splits a revision word by shifts. For hw 0x111005, MAJOR gives 0x11, MINOR gives 0x10 and
    // SUBMINOR gives 0x05. MAJOR is not masked, so bits above 23 stay in it. A false return sends
    // GetSpecial on to its own switch.
    switch (param) {
    case QVL_REV_HW:
        *out = hw;
        return true;
    case QVL_REV_HW_MAJOR:
        *out = hw >> 16;
        return true;
    case QVL_REV_HW_MINOR:
        *out = (hw >> 8) & 0xFF;
        return true;
    case QVL_REV_HW_SUBMINOR:
        *out = hw & 0xFF;
        return true;
    case QVL_REV_SW:
        *out = sw;
        return true;
    case QVL_REV_SW_MAJOR:
        *out = sw >> 16;
        return true;
    case QVL_REV_SW_MINOR:
        *out = (sw >> 8) & 0xFF;
        return true;
    case QVL_REV_SW_SUBMINOR:
        *out = sw & 0xFF;
        return true;
    default:
        return false;
    }
}

// Revision word compiled into the builds that carry a built-in design, 0 for
// the builds without.
u32 BuiltInFirmware()
{
    // The board id is read from the global each time. Any id not listed gives 0, and GetSpecial
    // turns that into a bad parameter.
    switch (g_dwQvdBoardId) {
    case 0x03F0:
        return 0x100500;
    case 0x03D0:
        return 0x111005;
    case 0x01D0:
    case 0x0180:
        return 0x91000;
    case 0x0140:
        return 0x80905;
    case 0xD302: // the second family's CoaXPress build
        return 0xB0107;
    case 0xD301: // and its Camera Link build
        return 0xA1700;
    default:
        return 0;
    }
}

// Writes a pointer result after checking that the caller's variable takes it.
eStat PutPointer(QvdChan* chan, void* value, const void* result, const char* invalid)
{
    // Nothing is written if the check fails. On success the caller's variable receives the address
    // itself, so strings handed out this way are not copies.
    u32 writable = 0;
    if (QVK_PtrWriteCheck(value, sizeof(void*), &writable) != QVL_OK || !writable) {
        return QVD_Fail(kGet, QVL_ERR_INVALID_POINTER, invalid, chan);
    }
    *static_cast<const void**>(value) = result;
    return QVL_OK;
}

eStat GetError(QvdChan* chan, u32 param, void* value)
{
    // QVL_ErrInfoGet's status is not checked, so these starting values go out unchanged if it
    // leaves them unset.
    char* text = nullptr;
    u32 code = 0;
    bool first = param == QVL_ERROR_FIRST_ERRNUM || param == QVL_ERROR_FIRST_ERRSTRING;
    bool string = param == QVL_ERROR_FIRST_ERRSTRING || param == QVL_ERROR_LAST_ERRSTRING;
    // Only the string forms check that the target can hold a pointer, and they do it before the
    // error record is read.
    if (string) {
        u32 writable = 0;
        if (QVK_PtrWriteCheck(value, sizeof(void*), &writable) != QVL_OK || !writable) {
            return QVD_Fail(kGet, QVL_ERR_INVALID_POINTER,
                            first ? "QVL_ERROR_FIRST_ERRSTRING : Invalid pointer"
                                  : "QVL_ERROR_LAST_ERRSTRING : Invalid pointer",
                            chan);
        }
    }
    QVL_ErrInfoGet(chan->psErrInfo, first ? QVL_ERRINFO_FIRST : QVL_ERRINFO_LAST, &text, &code);
    if (string) {
        *static_cast<char**>(value) = text;
    } else {
        *static_cast<u32*>(value) = code;
    }
    return QVL_OK;
}

// Handles rows marked Special: revision fields first, then the switch, with I/O lines as the
// default. Cases that give a number write through out, and the pointer cases write through value
// via PutPointer.
eStat GetSpecial(QvdChan* chan, u32 param, void* value)
{
    u32* out = static_cast<u32*>(value);
    const u32* log = Set(chan).adwLog;
    const QvdBoard& board = *chan->psQvdBoard;
    if (Revision(param, board.sReadBack.dwHwRevision, board.dwSwRevision, out)) {
        return QVL_OK;
    }
    switch (param) {
    case QVL_INTRPT_SET:
        *out = log[L_INTRPT_MASK];
        return QVL_OK;
    case QVL_INTRPT_CLR:
        *out = ~log[L_INTRPT_MASK];
        return QVL_OK;
    case QVL_MERGE_INTRPT_SET:
        *out = log[L_MERGE_INTRPT_MASK];
        return QVL_OK;
    case QVL_MERGE_INTRPT_CLR:
        *out = ~log[L_MERGE_INTRPT_MASK];
        return QVL_OK;
    case QVL_BUFFER_READY_COUNTER:
        *out = 0; // kept by the event handling
        return QVL_OK;
    case QVL_COMMS_INCOMING:
    case QVL_COMMS_OUTGOING:
    case QVL_CLSER_INDEX:
        return SerialCount(chan, param, out);
    case QVL_COMMS_PORT_NAME:
        // A channel without a comms record gets an empty string, not a null pointer; board
        // properties do the same below.
        return PutPointer(chan, value, chan->psQvdComms != nullptr ? chan->psQvdComms->szPortName : "",
                          "QVL_COMMS_PORT_NAME : Invalid pointer");
    case QVL_BOARD_PROPERTIES:
        return PutPointer(chan, value, board.pszPropUser != nullptr ? board.pszPropUser : "",
                          "QVL_BOARD_PROPERTIES : Invalid pointer");
    case QVL_EVENT_CONTEXT:
        return PutPointer(chan, value, chan->pvEventContext, "QVL_EVENT_CONTEXT : Invalid pointer");
    case QVL_LUT_INFO:
        return QVD_LutInfoGet(chan, value);
    case QVL_REV_FW_BUILTIN:
        // Zero means this board id carries no built-in design.
        if (BuiltInFirmware() == 0) {
            return QVD_Fail(kGet, QVL_ERR_BAD_PARAMETER, "Bad parameter", chan);
        }
        *out = BuiltInFirmware();
        return QVL_OK;
    case QVL_ERROR_FIRST_ERRNUM:
    case QVL_ERROR_LAST_ERRNUM:
    case QVL_ERROR_FIRST_ERRSTRING:
    case QVL_ERROR_LAST_ERRSTRING:
        return GetError(chan, param, value);
    case QVL_EXP_CTRLIO_1:
    case QVL_EXP_CTRLIO_2:
    // These return success without writing to value, yet QVD_ParameterGetOn still runs the range
    // check on whatever the caller's variable holds.
    case QVL_DUMMY_PARAM:
        return QVL_OK;
    default:
        return GetLines(chan, param, out);
    }
}

// Produces the value from the row's get location. A parameter with no row, or with the Unknown
// check, is a bad parameter.
eStat Produce(QvdChan* chan, const QvdParamRow* row, void* value)
{
    if (row == nullptr || row->check == QvdCheck::Unknown) {
        return QVD_Fail(kGet, QVL_ERR_BAD_PARAMETER, "Bad parameter", chan);
    }
    switch (row->get) {
    case QvdWhere::Chan:
    case QvdWhere::ChanA:
    case QvdWhere::ChanB: {
        // Chan reads the calling channel's mirror; ChanA and ChanB read channel 0 or 1 of the
        // board.
        QvdChan* owner = row->get == QvdWhere::Chan ? chan : ChannelOf(chan, row->get == QvdWhere::ChanA ? 0 : 1);
        if (owner == nullptr) {
            return QVD_Fail(kGet, QVL_ERR_INTERNAL, "NULL psQvdChan structure pointer", chan);
        }
        *static_cast<u32*>(value) = *QVD_LogWord(owner, row->word);
        return QVL_OK;
    }
    case QvdWhere::Board: {
        const QvdBoardSettings& board = BoardSet(chan);
        *static_cast<u32*>(value) = row->word == BW_CAM_CLOCK_MAX    ? board.dwCamClockMax
                                    : row->word == BW_CHAN_SYNC_MODE ? board.dwChanSyncMode
                                                                     : chan->psQvdBoard->dwBusInfo;
        return QVL_OK;
    }
    case QvdWhere::NotImpl:
        // Not-implemented is reported with the parameter's table name through a formatted report,
        // not QVD_Fail.
        QVL_ErrReportFormat(kGet, QVL_ERR_NOT_IMPLEMENTED, chan->psErrInfo, "%s : Parameter not implemented",
                            QVD_ParamTextName(*row));
        return QVL_ERR_NOT_IMPLEMENTED;
    case QvdWhere::Special: {
        // Rows are compared by address, so the family's handler takes only a row that the family's
        // table returns for this id; any other Special row goes to GetSpecial.
        const QvdFamilyHooks* hooks = QVD_BuildFamilyHooks();
        if (hooks->paramRow(row->id) == row) {
            return hooks->paramGet(chan, row->id, value); // a row of the family's own
        }
        return GetSpecial(chan, row->id, value);
    }
    default:
        return QVD_Fail(kGet, QVL_ERR_BAD_PARAMETER, "Bad parameter", chan);
    }
}

} // namespace

// If the handle does not resolve, its status returns before the board lock is taken.
eStat QVD_ParameterGet(hQvl handle, eParam param, void* value)
{
    QvdChan* chan = nullptr;
    eStat status = QVD_ResolveChannel(handle, &chan);
    return status != QVL_OK ? status : QVD_ParameterGetOn(chan, param, value);
}

// Parameters are read under the board lock: client threads and the
// library's own reads share the mirrors and the read-back words.
eStat QVD_ParameterGetOn(QvdChan* chan, eParam param, void* value)
{
    // Steps run in order, and each runs only if the one before succeeded: null check, refresh,
    // produce, range check. The range check looks at the produced value, so a failed check still
    // leaves the caller's variable written.
    return QVD_UnderLock<QvdBoardLock>(chan, [&]() -> eStat {
        eStat status = QVL_OK;
        if (value == nullptr) {
            return QVD_Fail(kGet, QVL_ERR_INTERNAL, "NULL pParamValue pointer", chan);
        }
        status = Refresh(chan, param);
        if (status == QVL_OK) {
            status = Produce(chan, QVD_ParamRow(param), value);
        }
        if (status == QVL_OK) {
            status = QVD_ParameterCheckRange(chan, param, value);
        }
        return status;
    });
}
