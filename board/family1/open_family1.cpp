// The first family's open and release, and its hook record.
#include "open_family1.h"

#include "base/board_registers.h"
#include "base/models.h"
#include "capture/events.h"
#include "cda/cda.h"
#include "common/err_info.h"
#include "entry/open_release.h"
#include "flash/firmware_catalogue.h"
#include "flash/flash.h"
#include "serial/com_registry.h"
#include "update_family1.h"
#include "words/board_types.h"

namespace qvd1 {

namespace {

// Function name reported with this family's open errors.
constexpr const char* kOpen = "QVD_Open";

// Opens the board's device, identifies the board from its flash and checks
// its firmware.
eStat OpenDevice(Qvd* record, QvdChan* channel, hQvl handle, const QvdOpenRequest& r)
{
    QvdBoard* board = record->psQvdBoard;
    ErrInfo* info = channel->psErrInfo;
    // The steps run in order and each failure returns at once. A device already opened is closed
    // by the open's failure path in open_release.cpp, directly or through FreeBoard.
    eStat status = QVD_DRV_Open(board, handle);
    if (status != QVL_OK) {
        return status;
    }
    if (CDA_EventHandlerInstall(board->dwDevice, QVD_InterruptHandler, record) != 0) {
        return QVD_Fail(kOpen, QVL_ERR_SYSTEM_CALL_FAILED,
                        "CDA_EventHandlerInstall : failed to install CDA event handler", info);
    }
    // The device record is checked only after the handler install, which uses only the device
    // number.
    if (board->psDevice == nullptr) {
        return QVD_Fail(kOpen, QVL_ERR_INTERNAL, "NULL CDA Pointer", info);
    }
    if (!QVD_CdaVersionSufficient(board->psDevice->dwLayerVersion, board->dwRequiredCdaVersion)) {
        return QVD_Fail(kOpen, QVL_ERR_LIBRARY_INCOMPATIBLE,
                        "Your CDA library is out of date and is incompatible with this version of the QVL library.",
                        info);
    }
    char model[QVL_TEXT_SIZE] = "";
    status = QVD_FlashReadProp(channel);
    if (status == QVL_OK) {
        status = QVD_PropertyGet(channel, model, "Model");
    }
    // An empty Model property counts as unreadable flash properties.
    if (status == QVL_OK && model[0] == '\0') {
        status = QVD_Fail(kOpen, QVL_ERR_INVALID_FLASH_PROPERTIES, "Failed to obtain Model property string", info);
    }
    if (status == QVL_OK) {
        status = QVD_PropertiesParse(board, channel, model);
    }
    // A request for neither serial nor acquisition skips the firmware check.
    bool neither = (r.word & QVD_BOARD_WORD_COMMS_ONLY) && (r.word & QVD_BOARD_WORD_ACQ_ONLY);
    if (status == QVL_OK && !neither) {
        // Force rewrite follows its board-word bit. The next argument is 0 when
        // QVD_BOARD_WORD_LOAD_IF_DIFFERENT is set, otherwise 1.
        status = QVD_UpdateFirmware(channel, model, (r.word & QVD_BOARD_WORD_FORCE_REWRITE) ? 1 : 0,
                                    (r.word & QVD_BOARD_WORD_LOAD_IF_DIFFERENT) ? 0 : 1, 0);
    }
    if (status == QVL_OK) {
        status = QVD_PciCapsUpdate(channel);
    }
    if (status != QVL_OK) {
        return status;
    }
    QVD_SetAcquisition(channel, r);
    channel->dwState = QVD_CHAN_ACQUISITION;
    channel->fReleasing = 0;
    // The board reset is pulsed 1 then 0, and the channel reset follows only if both writes
    // succeeded.
    status = QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_BOARD_RESET), 1);
    if (status == QVL_OK) {
        status = QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_BOARD_RESET), 0);
    }
    return status != QVL_OK ? status : QVD_ChannelReset(channel);
}

// The CC image, the TTL and the opto outputs cleared.
void Teardown(QvdChan* channel)
{
    // Write errors are ignored. The flush runs after all three writes.
    for (u32 offset :
         {QVD_RegOffset(CR_CC_CONTROL), QVD_RegOffset(BR_TTL_OUT_ENABLE), QVD_RegOffset(BR_OPTO_CONTROL)}) {
        QVD_DRV_RegWriteUi32(channel, offset, 0);
    }
    QVD_DRV_RegFlush(channel);
}

// The board record holds nothing of the family's own.
void FreeBoard(QvdBoard*) { }

// The serial path is the one both families share.
bool CommsInit(QvdChan*, u32, eStat*) { return false; }

// No mapper, parameter or default of the family's own.
eStat MapFamily(QvdChan*) { return QVL_OK; }
void AfterWrites(QvdChan*) { }
const QvdParamRow* ParamRow(eParam) { return nullptr; }
eStat ParamGet(QvdChan*, u32, void*) { return QVL_ERR_INTERNAL; }
void InitLogChannel(QvdChan*) { }

} // namespace

} // namespace qvd1

const QvdFamilyHooks* QVD_Family1Hooks()
{
    // Built once and shared by every caller. serialAlwaysProgrammed makes a serial request program
    // the link even when no link is set up, and acquisitionControl makes release abort
    // acquisition.
    static const QvdFamilyHooks hooks = {
        .registerFamily = QvdRegFamily::First,
        .openDevice = qvd1::OpenDevice,
        .teardown = qvd1::Teardown,
        .freeBoard = qvd1::FreeBoard,
        .commsInit = qvd1::CommsInit,
        .serialAlwaysProgrammed = true,
        .enumerate = QVL_EnumerateQuorvel,
        .boardTable = QvdBoardTable,
        .acquisitionControl = true,
        .readBack = qvd1::QVD_ReadBackFamily1,
        .mapFamily = qvd1::MapFamily,
        .writeRegisters = qvd1::QVD_WriteRegistersFamily1,
        .afterWrites = qvd1::AfterWrites,
        .paramRow = qvd1::ParamRow,
        .paramGet = qvd1::ParamGet,
        .initLogChannel = qvd1::InitLogChannel,
        .copyBuffers = false,
    };
    return &hooks;
}
