// The second family's open and release.
#include "open_family2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture/events.h"
#include "cda/cda.h"
#include "common/err_info.h"
#include "base/board_registers.h"
#include "base/models.h"
#include "enum_context.h"
#include "enumerate_vbc.h"
#include "serial/com_registry.h"
#include "family2_build.h"
#include "platform_flash.h"
#include "properties_family2.h"
#include "cxp_params.h"
#include "update_family2.h"
#include "serial/comms.h"
#include "base/value_words.h"
#include "words/board_types.h"

namespace qvd2 {

namespace {

// Function name used for every failure reported during the open.
constexpr const char* kOpen = "QVD_Open";
constexpr u32 kAutomatic = QVD_SELECTOR_AUTOMATIC;
constexpr u32 kCoaxpressId = 0xD302;

// Each step runs only if the previous one succeeded. The flash properties are read into the
// channel, the "Model" property is taken from them, and an empty model is refused. The model is
// then parsed, with the build's CoaXPress flag deciding how.
eStat Identify(QvdBoard* board, QvdChan* channel)
{
    char model[QVL_TEXT_SIZE] = "";
    eStat status = qvd2::QVD_FlashReadProp(channel);
    if (status == QVL_OK) status = QVD_PropertyGet(channel, model, "Model");
    if (status == QVL_OK && model[0] == '\0')
        status = QVD_Fail(kOpen, QVL_ERR_INVALID_FLASH_PROPERTIES, "Failed to obtain Model property string", channel);
    if (status == QVL_OK) status = QVD_PropertiesParse(board, channel, model, g_sQvdFamily2Build.fCoaxpress != 0);
    return status;
}

// The steps must run in this order. The enumerator context is created only if none exists yet, so
// a board opened again reuses it; FreeBoard destroys it. The driver open supplies dwDevice, which
// the context's hCda and the event handler need. The flash must be configured before Identify
// reads properties through it. An early return leaves in place whatever has been set up so far.
eStat OpenDevice(Qvd* record, QvdChan* channel, hQvl handle, const QvdOpenRequest& r)
{
    QvdBoard* board = record->psQvdBoard;
    // The device id is set before QVD_DRV_Open, which opens the board by it.
    board->wDeviceId = CDA_PCI_DEVICE_ID_FAMILY2;
    eStat status = QVL_OK;
    if (board->psQvdEnum == nullptr) {
        status = QVD_EnumNew(&board->psQvdEnum, r.handler, channel->psErrInfo);
    }
    if (status == QVL_OK) status = QVD_DRV_Open(board, handle);
    if (status != QVL_OK) return status;
    board->psQvdEnum->hCda = board->dwDevice;
    QVD_PlatformFlashInit(board->psQvdEnum);
    // The handler is installed with the board record, not the channel, as its argument; any
    // nonzero return is a failure.
    if (CDA_EventHandlerInstall(board->dwDevice, QVD_InterruptHandler, record) != 0) {
        return QVD_Fail(kOpen, QVL_ERR_SYSTEM_CALL_FAILED,
                        "CDA_EventHandlerInstall : failed to install CDA event handler", channel);
    }
    if (board->psDevice == nullptr) return QVD_Fail(kOpen, QVL_ERR_INTERNAL, "NULL CDA Pointer", channel);
    // Checked before anything is read from the board, so an out-of-date CDA layer stops the open
    // before Identify.
    if (!QVD_CdaVersionSufficient(board->psDevice->dwLayerVersion, board->dwRequiredCdaVersion)) {
        return QVD_Fail(kOpen, QVL_ERR_LIBRARY_INCOMPATIBLE,
                        "Your CDA library is out of date and is incompatible with this version of the QVL library.",
                        channel);
    }
    status = Identify(board, channel);
    if (status == QVL_OK) status = QVD_ReadBoardWords(channel);
    if (status != QVL_OK) return status;
    // Any dwCameraLink value other than 1 counts as not Camera Link.
    channel->sLog.fCameraLink = board->sCaps.dwCameraLink == 1 ? 1 : 0;
    channel->dwTapReorderAllowed = 1;
    channel->dwState = QVD_CHAN_ACQUISITION;
    channel->fReleasing = 0;
    // The reset pulse of the open goes to channel A's data-source register:
    // these boards have no board reset register.
    const u32 reset = QVD_RegOffset(CD_DATA_SOURCE);
    // Writing 1 and then 0 makes the pulse; the 0 is written only if the 1 succeeded. The channel
    // reset runs only after both writes succeed.
    status = QVD_DRV_RegWriteUi32(channel, reset, 1);
    if (status == QVL_OK) status = QVD_DRV_RegWriteUi32(channel, reset, 0);
    return status != QVL_OK ? status : QVD_ChannelReset(channel);
}

void FreeBoard(QvdBoard* board) { QVD_EnumDestroy(&board->psQvdEnum); }

// Channel A's CC image cleared (sent on its own, so that it lands whatever
// follows), the TTL and opto outputs, and on the CoaXPress build the four
// links' power-over-CoaXPress word at the register the update cycle writes
// (firmware 0xB0100 and later).
void Teardown(QvdChan* channel)
{
    QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(CR_CC_CONTROL), 0);
    QVD_DRV_RegFlush(channel);
    QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_TTL_OUT_ENABLE), 0);
    QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_OPTO_CONTROL), 0);
    if (g_sQvdFamily2Build.fCoaxpress && channel->psQvdBoard->dwFirmwareVersion >= 0xB0100) {
        for (u32 link = 0; link < QVD_CXP_LINK_COUNT; ++link) {
            QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BD_CXP_POWER_CONTROL) + link * QVD_CXP_LINK_STRIDE, 0x1F81D8);
        }
    }
    // The final flush sends the TTL, opto and power writes queued since the first flush.
    QVD_DRV_RegFlush(channel);
}

// A CoaXPress board has no camera serial link (its cameras are reached
// through the control channel).
bool CommsInit(QvdChan* channel, u32, eStat* status)
{
    // Any board whose subsystem id is not the CoaXPress one gets false, with *status left
    // untouched. For a CoaXPress board, the comms mode is set to none if a comms record exists,
    // and the call returns true with QVL_OK.
    if (channel->psQvdBoard->wSubsystemId != kCoaxpressId) {
        return false;
    }
    if (channel->psQvdComms != nullptr) {
        channel->psQvdComms->dwMode = QVD_COMMS_NONE;
    }
    *status = QVL_OK;
    return true;
}

// At most size - 1 characters are copied, and the last byte is always set to zero, so a long
// source is cut short rather than left unterminated. size must be at least 1.
void CopyText(char* to, size_t size, const char* from)
{
    std::strncpy(to, from, size - 1);
    to[size - 1] = '\0';
}

// The second family's boards in the first family's list records.
eStat Enumerate(QvlDriverListEntry* drivers, u32* serialCount, u32* driverCount, tQvlErrHandler callback)
{
    *serialCount = *driverCount = 0;
    // The records are allocated on the heap and zeroed: each is 16424 bytes, too large for an
    // array of them on the stack.
    auto* boards = static_cast<VbcDeviceRecord*>(std::calloc(QVL_COM_LIST_ENTRIES, sizeof(VbcDeviceRecord)));
    if (boards == nullptr) {
        return QVL_ERR_MALLOC_FAILED;
    }
    u32 ports = 0, count = 0;
    // The size is passed in bytes, not records. The caller's drivers array must have room for as
    // many entries as are returned in count.
    eStat status = QVL_EnumerateVBC(boards, QVL_COM_LIST_ENTRIES * sizeof(VbcDeviceRecord), &ports, &count, callback);
    // If the enumeration failed, nothing is copied; both counts then stay 0 from the first line,
    // and the error is returned.
    for (u32 i = 0; i < count && status == QVL_OK; ++i) {
        QvlDriverListEntry& d = drivers[i];
        CopyText(d.szInstance, sizeof d.szInstance, boards[i].szInstance);
        CopyText(d.szSubsystemId, sizeof d.szSubsystemId, boards[i].szSubsystemId);
        d.dwDriverInstance = boards[i].dwServiceInstance;
        d.dwBoardNumber = boards[i].dwBoardNumber;
        d.dwFirstCom = boards[i].dwFirstCom;
        d.dwFirstService = boards[i].dwFirstService;
        d.dwSecondCom = boards[i].dwSecondCom;
        d.dwSecondService = boards[i].dwSecondService;
    }
    std::free(boards);
    if (status == QVL_OK) {
        *serialCount = ports;
        *driverCount = count;
    }
    return status;
}

} // namespace

// Scans the family's board table up to its row with a null name. The first row whose board type
// matches supplies the subsystem id. On false, *subsystem is not written.
bool QVD_BoardTypeToSubsystem(u32 boardType, u16* subsystem)
{
    for (const QvdBoardTableRow* row = QvdBoardTableFamily2; row->pszName != nullptr; ++row) {
        if (row->dwBoardType == boardType) {
            *subsystem = row->wSubsystemId;
            return true;
        }
    }
    return false;
}

// The request is cleared first. A comms-only mode turns acquisition off, an acquisition-only mode
// turns serial off, and any other mode keeps both. The board type is checked before the channel,
// so a request that is wrong in both gets only the board-type refusal.
eStat QVD_DecodeSelector(const QvdOpenSelector* s, tQvlErrHandler handler, QvdOpenRequest* r)
{
    *r = QvdOpenRequest{};
    r->handler = handler;
    r->wantAcquisition = s->dwMode != QVL_MODE_COMMS_ONLY;
    r->wantSerial = s->dwMode != QVL_MODE_ACQ_ONLY;
    r->autoChannel = s->dwChannel == kAutomatic || s->dwChannel == 0;
    if (!QVD_BoardTypeToSubsystem(s->dwBoardType, &r->subsystemId)) {
        return QVD_OpenRefuse(*r, QVL_ERR_BAD_PARAMETER, "Unrecognised Board Requested");
    }
    if (!r->autoChannel && s->dwChannel != QVL_CHANNEL_A && s->dwChannel != QVL_CHANNEL_B) {
        return QVD_OpenRefuse(*r, QVL_ERR_BAD_PARAMETER, "Unrecognised Channel Requested");
    }
    // Only channel B gives 1; channel A and the automatic channel both give 0.
    r->channel = s->dwChannel == QVL_CHANNEL_B ? 1 : 0;
    // The automatic board number (as the core library passes it) searches
    // the boards as the first family's open does.
    r->autoBoard = s->dwBoardNumber == kAutomatic;
    if (!r->autoBoard && (s->dwBoardNumber < kAutomatic + 1 || s->dwBoardNumber > kAutomatic + 7)) {
        return QVL_ERR_BAD_PARAMETER;
    }
    // Board numbers are passed offset from the automatic value. kAutomatic + 3, for example, gives
    // board 3, and the automatic value itself gives 0.
    r->boardNumber = r->autoBoard ? 0 : s->dwBoardNumber - kAutomatic;
    return QVL_OK;
}

// The outputs are cleared only after the pointer checks, so a decode refusal returns with *handle
// 0 and *errInfo null.
eStat QVD_Open(hQvl* handle, const QvdOpenSelector* selector, ErrInfo** errInfo, tQvlErrHandler handler)
{
    if (handle == nullptr || errInfo == nullptr || selector == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    *handle = 0;
    *errInfo = nullptr;
    QvdOpenRequest request{};
    eStat status = QVD_DecodeSelector(selector, handler, &request);
    return status != QVL_OK ? status : QVD_OpenDecoded(handle, request, errInfo);
}

} // namespace qvd2

// The table is built on the first call and the same address is returned afterwards. copyBuffers
// follows the build: true only for the CoaXPress build.
const QvdFamilyHooks* QVD_BuildFamilyHooks()
{
    static const QvdFamilyHooks hooks = {
        .registerFamily = QvdRegFamily::Second,
        .openDevice = qvd2::OpenDevice,
        .teardown = qvd2::Teardown,
        .freeBoard = qvd2::FreeBoard,
        .commsInit = qvd2::CommsInit,
        .serialAlwaysProgrammed = false,
        .enumerate = qvd2::Enumerate,
        .boardTable = QvdBoardTableFamily2,
        .acquisitionControl = false,
        .readBack = qvd2::QVD_ReadBackFamily2,
        .mapFamily = qvd2::QVD_MapFamily2,
        .writeRegisters = qvd2::QVD_WriteRegistersFamily2,
        .afterWrites = qvd2::QVD_AfterWritesFamily2,
        .paramRow = qvd2::QVD_Family2ParamRow,
        .paramGet = qvd2::QVD_Family2ParamGet,
        .initLogChannel = qvd2::QVD_Family2InitLogChannel,
        .copyBuffers = g_sQvdFamily2Build.fCoaxpress != 0,
    };
    return &hooks;
}
