// The serial link of a channel (see comms.h). The host COM port lookup and
// the board-UART transfers are not built yet: the port provider finds no port
// until one is installed, and the operations answer QVL_ERR_NOT_IMPLEMENTED.
#include "comms.h"

#include <atomic>

#include "control/board_registers.h"
#include "common/err_info.h"
#include "control/models.h"
#include "control/operations.h"
#include "common/qvd_memory.h"
#include "common/qvk.h"

namespace {

eStat NoPort(QvdChan*, char* name, u32 size)
{
    if (size > 0) {
        name[0] = '\0';
    }
    return QVL_ERR_NOT_QVL_COM_PORT;
}
eStat NoOpen(QvdChan*, const char*, void**) { return QVL_ERR_NOT_QVL_COM_PORT; }
void NoClose(QvdChan*, void*) { }

const QvdComPortProvider kNoPorts = {NoPort, NoOpen, NoClose};
std::atomic<const QvdComPortProvider*> g_psPorts{&kNoPorts};

} // namespace

void QVD_SetComPortProvider(const QvdComPortProvider* provider)
{
    g_psPorts = provider != nullptr ? provider : &kNoPorts;
}

eStat QVD_CommsCreate(QvdChan* channel)
{
    constexpr const char* kName = "QVD_CommsCreate";
    if (channel->psQvdComms != nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "psQvdChan->psQvdComms structure pointer already assigned.", channel);
    }
    QvdComms* comms = nullptr;
    if (QVL_RecordAlloc(&comms) != 0) {
        return QVD_Fail(kName, QVL_ERR_MALLOC_FAILED, "Failed to allocate serial comms. structure", channel);
    }
    eStat status = QVK_SemaphoreCreate(&comms->psRxSem, 0, 1, channel->psErrInfo);
    if (status == QVL_OK) {
        status = QVK_MutexCreate(&comms->psMutex, channel->dwChannel == 0 ? "UART A Mutex" : "UART B Mutex",
                                 channel->psErrInfo);
    }
    channel->psQvdComms = comms;
    if (status != QVL_OK) {
        QVD_CommsDestroy(channel);
    }
    return status;
}

eStat QVD_CommsDestroy(QvdChan* channel)
{
    QvdComms* comms = channel->psQvdComms;
    if (comms == nullptr) {
        return QVL_OK;
    }
    if (comms->psRxSem != nullptr) {
        QVK_SemaphoreDestroy(&comms->psRxSem, nullptr);
    }
    if (comms->psMutex != nullptr) {
        QVK_MutexDestroy(&comms->psMutex, nullptr);
    }
    QVL_RecordFree(&channel->psQvdComms);
    return QVL_OK;
}

eStat QVD_CommsInit(QvdChan* channel, u32 wantSerial)
{
    constexpr const char* kName = "QVD_CommsInit";
    QvdComms* comms = channel->psQvdComms;
    if (comms == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL psQvdChan->psQvdComms structure pointer", channel);
    }
    comms->dwMode = QVD_COMMS_NONE;
    const QvdComPortProvider* ports = g_psPorts;
    eStat found = ports->pfnFind(channel, comms->szPortName, sizeof(comms->szPortName));
    if (found != QVL_OK && found != QVL_ERR_NOT_QVL_COM_PORT) {
        return found;
    }
    if (!wantSerial) {
        return QVL_OK;
    }
    eStat status = found == QVL_OK ? ports->pfnOpen(channel, comms->szPortName, &comms->pvPort) : found;
    if (status == QVL_OK) {
        comms->dwMode = QVD_COMMS_PORT;
        return QVL_OK;
    }
    if (status != QVL_ERR_NOT_QVL_COM_PORT) {
        return status;
    }
    QvdBoard* board = channel->psQvdBoard;
    if (board->psDevice == nullptr) {
        return QVD_Fail(kName, QVL_ERR_NOT_QVL_COM_PORT, "COMMS ONLY not supported in this configuration", channel);
    }
    if (comms->szPortName[0] == '\0' && board->wSubsystemId != QVD_SUBSYSTEM_GENERIC_ID) {
        return QVD_Fail(kName, QVL_ERR_NOT_QVL_COM_PORT, "No QVL COM Port on this channel", channel);
    }
    comms->dwMode = QVD_COMMS_UART;
    return QVL_OK;
}

eStat QVD_CommsClose(QvdChan* channel)
{
    QvdComms* comms = channel->psQvdComms;
    if (comms == nullptr) {
        return QVL_OK;
    }
    if (comms->dwMode == QVD_COMMS_PORT && comms->pvPort != nullptr) {
        g_psPorts.load()->pfnClose(channel, comms->pvPort);
        comms->pvPort = nullptr;
    }
    comms->dwMode = QVD_COMMS_NONE;
    return QVL_OK;
}

void QVD_CommsUartEventHandler(QvdChan*) { }

eStat QVD_UartReset(QvdChan* channel)
{
    if (channel->psQvdComms == nullptr || channel->psQvdComms->dwMode != QVD_COMMS_UART) {
        return QVL_OK;
    }
    QvdBoard* board = channel->psQvdBoard;
    board->sReg[BR_INPUT_CONFIG] |= 0x10u;
    eStat status = QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_INPUT_CONFIG), board->sReg[BR_INPUT_CONFIG]);
    if (status != QVL_OK) {
        return status;
    }
    board->sReg[BR_INPUT_CONFIG] &= ~0x10u;
    return QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_INPUT_CONFIG), board->sReg[BR_INPUT_CONFIG]);
}

// The serial link's operations: not built yet.
eStat qvd::QVL_ComParameterGet(u32, u32, u32*) { return QVL_ERR_NOT_IMPLEMENTED; }
eStat QVD_CommsReceive(hQvl, u8*, u32*, u32) { return QVL_ERR_NOT_IMPLEMENTED; }
eStat QVD_CommsTransmit(hQvl, u8*, u32*, u32) { return QVL_ERR_NOT_IMPLEMENTED; }
