// The serial-link record of a channel and the choice of its road (comms.h).
#include "comms.h"

#include <atomic>

#include "com_port.h"
#include "common/err_info.h"
#include "common/qvd_memory.h"
#include "common/qvk.h"
#include "base/board_registers.h"
#include "base/models.h"

namespace {

// The host's lookup fills the record's own name.
eStat FindHostPort(QvdChan* channel, char*, u32)
{
    // The channel's index is looked up only after its name is found. Any name failure is returned
    // as it is, and QVD_CommsInit goes on past it only when that failure is
    // QVL_ERR_NOT_QVL_COM_PORT.
    eStat status = QVD_SerialGetPortName(channel);
    if (status == QVL_OK) {
        status = QVD_SerialGetPortIndex(channel);
    }
    return status;
}

eStat OpenHostPort(QvdChan* channel, const char*, void**) { return QVD_SerialOpen(channel); }
void CloseHostPort(QvdChan* channel, void*) { QVD_SerialClose(channel); }

eStat HostPortSettings(QvdChan* channel, bool toPort)
{
    return toPort ? QVD_SerialSetInfo(channel) : QVD_SerialGetInfo(channel);
}

// The default provider. It is the only one installed unless a test sets another, and its
// pfnSettings is not null, so the host's line settings always move through the serial calls.
const QvdComPortProvider kHostPorts = {FindHostPort, OpenHostPort, CloseHostPort, HostPortSettings};
// Atomic so that a provider swapped by QVD_SetComPortProvider is read as one whole pointer. Each
// caller loads it once and uses that copy for every call it makes.
std::atomic<const QvdComPortProvider*> g_psPorts{&kHostPorts};

} // namespace

void QVD_SetComPortProvider(const QvdComPortProvider* provider)
{
    // A null argument puts the host provider back, so g_psPorts is never null; the callers below
    // dereference it without a check.
    g_psPorts = provider != nullptr ? provider : &kHostPorts;
}

eStat QVD_CommsPortSettings(QvdChan* channel, bool toPort)
{
    // One load, so the null test and the call use the same table even if another thread swaps the
    // provider in between.
    const QvdComPortProvider* ports = g_psPorts;
    if (ports->pfnSettings == nullptr) {
        return QVL_OK;
    }
    return ports->pfnSettings(channel, toPort);
}

eStat QVD_CommsCreate(QvdChan* channel)
{
    constexpr const char* kName = "QVD_CommsCreate";
    // A second create is refused, so an existing record with its semaphore and mutex is not
    // overwritten.
    if (channel->psQvdComms != nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "psQvdChan->psQvdComms structure pointer already assigned.", channel);
    }
    QvdComms* comms = nullptr;
    if (QVL_RecordAlloc(&comms) != 0) {
        return QVD_Fail(kName, QVL_ERR_MALLOC_FAILED, "Failed to allocate serial comms. structure", channel);
    }
    // The mutex is created only if the semaphore was, and the mutex gets its name from channel 0
    // or any other channel.
    eStat status = QVK_SemaphoreCreate(&comms->psRxSem, 0, 1, channel->psErrInfo);
    if (status == QVL_OK) {
        status = QVK_MutexCreate(&comms->psMutex, channel->dwChannel == 0 ? "UART A Mutex" : "UART B Mutex",
                                 channel->psErrInfo);
    }
    // The record is attached even on failure. QVD_CommsDestroy finds it there, skips the members
    // that are null and frees the record.
    channel->psQvdComms = comms;
    if (status != QVL_OK) {
        QVD_CommsDestroy(channel);
    }
    return status;
}

eStat QVD_CommsDestroy(QvdChan* channel)
{
    // A channel without a record needs nothing released, so this returns OK.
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

// The road is chosen only for a channel that wants serial access: an
// acquisition-only open never fails on a missing COM port. A lookup that
// finds no port leaves the name empty and the choice goes on.
eStat QVD_CommsInit(QvdChan* channel, u32 wantSerial)
{
    constexpr const char* kName = "QVD_CommsInit";
    QvdComms* comms = channel->psQvdComms;
    if (comms == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL psQvdChan->psQvdComms structure pointer", channel);
    }
    // The mode is reset before anything else, so every early return below, failures included,
    // leaves the channel with no link, and DecodeLink refuses it.
    comms->dwMode = QVD_COMMS_NONE;
    if (!wantSerial) {
        return QVL_OK;
    }
    const QvdComPortProvider* ports = g_psPorts;
    // The name is emptied first. A lookup that fails or finds nothing then leaves it empty, and
    // the checks below read an empty name as no port.
    comms->szPortName[0] = '\0';
    eStat found = ports->pfnFind(channel, comms->szPortName, sizeof(comms->szPortName));
    if (found != QVL_OK && found != QVL_ERR_NOT_QVL_COM_PORT) {
        return found;
    }
    // Starting as "no port" means an empty name skips the open and falls through to the board-UART
    // choice, just as a failed open of a port that is not a QVL port does.
    eStat status = QVL_ERR_NOT_QVL_COM_PORT;
    if (comms->szPortName[0] != '\0') {
        status = ports->pfnOpen(channel, comms->szPortName, &comms->pvPort);
    }
    if (status == QVL_OK) {
        comms->dwMode = QVD_COMMS_PORT;
        return QVL_OK;
    }
    if (status != QVL_ERR_NOT_QVL_COM_PORT) {
        return status;
    }
    QvdBoard* board = channel->psQvdBoard;
    // Without a board device there is no UART to fall back on, so a channel that wants serial but
    // has no usable COM port fails here.
    if (board->psDevice == nullptr) {
        return QVD_Fail(kName, QVL_ERR_NOT_QVL_COM_PORT, "COMMS ONLY not supported in this configuration", channel);
    }
    // An empty name is accepted only on a generic-subsystem board. There the UART is used, while
    // any other subsystem id fails.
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
    // pvPort is cleared after closing, so a second QVD_CommsClose does not close the handle again.
    // The record, the semaphore and the mutex are kept for QVD_CommsDestroy.
    if (comms->dwMode == QVD_COMMS_PORT && comms->pvPort != nullptr) {
        g_psPorts.load()->pfnClose(channel, comms->pvPort);
        comms->pvPort = nullptr;
    }
    comms->dwMode = QVD_COMMS_NONE;
    return QVL_OK;
}

eStat QVD_UartReset(QvdChan* channel)
{
    if (channel->psQvdComms == nullptr || channel->psQvdComms->dwMode != QVD_COMMS_UART) {
        return QVL_OK;
    }
    QvdBoard* board = channel->psQvdBoard;
    // Bit 0x10 is set and then cleared, a pulse. The cached image is changed before each write so
    // that it holds what was written. If the first write fails, the function returns before the
    // clear.
    board->sReg[BR_INPUT_CONFIG] |= 0x10u;
    eStat status = QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_INPUT_CONFIG), board->sReg[BR_INPUT_CONFIG]);
    if (status != QVL_OK) {
        return status;
    }
    board->sReg[BR_INPUT_CONFIG] &= ~0x10u;
    return QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_INPUT_CONFIG), board->sReg[BR_INPUT_CONFIG]);
}
