// The board-UART road of the serial link: the transmit and receive rings,
// the UART service on the event thread, and the transmit and receive
// operations of both roads (comms.h).
#include "comms.h"
#include "base/lock_asserts.h"

#include <algorithm>

#include "com_port.h"
#include "common/err_info.h"
#include "common/qvk.h"
#include "base/board_registers.h"
#include "base/handle.h"
#include "base/operations.h"

namespace {

// The ring size is a power of two, so masking with size - 1 wraps the indexes. One slot stays
// unused so that full and empty differ.
constexpr u32 kRingMask = QVD_COMMS_RING_BYTES - 1;
constexpr u32 kRingCapacity = QVD_COMMS_RING_BYTES - 1;

// UART registers from the channel's UART base.
constexpr u32 kData = 0x00, kInterruptId = 0x08, kLineStatus = 0x14, kTxReady = 0x1C;
// Bit 0 of the interrupt identification means nothing is pending. The other two bits ask for a
// receive drain and a transmit fill.
constexpr u32 kIdNonePending = 0x01, kIdTxReady = 0x02, kIdRxData = 0x04;
// Each channel's event bits sit 16 apart: channel 0 uses bit 14 and channel 1 uses bit 30.
constexpr u32 kUartEventBit = 1u << 14;

eStat UartRead(QvdChan* channel, u32 offset, u32* value)
{
    return QVD_DRV_RegReadUi32(channel, channel->sReg.dwUartBase + offset, value);
}

eStat UartWrite(QvdChan* channel, u32 offset, u32 value)
{
    return QVD_DRV_RegWriteUi32(channel, channel->sReg.dwUartBase + offset, value);
}

// Producer side: stores bytes at the write index and publishes them.
void RingPut(QvdCommsRing& ring, const u8* data, u32 n)
{
    // Only the producer stores the write index, so reading its own index relaxed is enough. The
    // bytes are written before the release store, so a consumer that acquires the index sees them.
    // No room check is made here, so callers must bound n.
    u32 w = ring.dwWrite.load(std::memory_order_relaxed);
    for (u32 k = 0; k < n; ++k) {
        ring.abData[(w + k) & kRingMask] = data[k];
    }
    ring.dwWrite.store((w + n) & kRingMask, std::memory_order_release);
}

// Consumer side: takes n published bytes and frees their room.
void RingTake(QvdCommsRing& ring, u8* out, u32 n)
{
    // The consumer side likewise checks no count. Callers pass at most QVD_CommsRingCount bytes.
    u32 r = ring.dwRead.load(std::memory_order_relaxed);
    for (u32 k = 0; k < n; ++k) {
        out[k] = ring.abData[(r + k) & kRingMask];
    }
    ring.dwRead.store((r + n) & kRingMask, std::memory_order_release);
}

// The channel of a handle and its link's mode. The board UART is driven
// only in its own mode: in mode 0 the UART may belong to the host's serial
// driver, so the link is refused.
eStat DecodeLink(hQvl handle, const char* function, QvdChan** channel, u32* mode)
{
    eStat status = QVD_hQvl2psQvdChan(handle, channel);
    if (status != QVL_OK) {
        return status;
    }
    QvdComms* comms = (*channel)->psQvdComms;
    *mode = comms != nullptr ? comms->dwMode.load() : QVD_COMMS_NONE;
    if (*mode == QVD_COMMS_NONE) {
        return QVD_Fail(function, QVL_ERR_NOT_QVL_COM_PORT, "No serial link on this channel", *channel);
    }
    return QVL_OK;
}

// Enables the channel's UART event again. The event word's image belongs to
// the board state: it is rewritten under the board lock.
void EnableUartEvent(QvdChan* channel)
{
    QVK_UnderMutex(channel->psQvdBoard->psMutex, QVD_COMMS_SERVICE_LOCK_MS, channel->psErrInfo,
                   [&] { return QVD_CommsUartEventEnable(channel); });
}

// Services the UART's indications, at most QVD_COMMS_SERVICE_ROUNDS of them.
void ServiceIndications(QvdChan* channel)
{
    constexpr const char* kName = "QVD_CommsUartEventHandler";
    // The link lock, taken by QVD_CommsUartEventHandler, keeps ring service from racing with
    // transmits that also fill the FIFO.
    QVK_MutexAssertHeld(channel->psQvdComms->psMutex);
    u32 id = 0;
    if (UartRead(channel, kInterruptId, &id) != QVL_OK) {
        return;
    }
    // The identification is read again at the end of each round, and the loop ends when nothing is
    // pending. After 256 rounds it reports and stops, leaving the rest for the next event.
    for (u32 round = 0; !(id & kIdNonePending); ++round) {
        if (round == QVD_COMMS_SERVICE_ROUNDS) {
            QVD_Fail(kName, QVL_ERR_INTERNAL, "UART interrupt indication stays set", channel);
            return;
        }
        if (id & kIdRxData) {
            eStat status = QVD_CommsFlushRxFifo(channel);
            if (status != QVL_OK) {
                QVD_Fail(kName, status, "Failed to flush Rx FIFO", channel);
                return;
            }
        }
        if (id & kIdTxReady) {
            eStat status = QVD_CommsFillTxFifo(channel);
            if (status != QVL_OK) {
                QVD_Fail(kName, status, "Failed to fill Tx FIFO", channel);
                return;
            }
        }
        if (UartRead(channel, kInterruptId, &id) != QVL_OK) {
            return;
        }
    }
}

} // namespace

eStat QVD_CommsUartEventEnable(QvdChan* channel)
{
    QVD_AssertBoardLockHeld(channel);
    QvdBoard* board = channel->psQvdBoard;
    // The bit is only OR-ed in, so the other channel's event bits and the other events stay as
    // they are in the image.
    board->sReg[BR_EVENT_ENABLE] |= kUartEventBit << (16 * channel->dwChannel);
    board->sRegShadow[BR_EVENT_ENABLE] = ~board->sReg[BR_EVENT_ENABLE]; // the write always happens
    eStat status = QVD_DRV_RegWriteUi32(channel, QVD_RegOffset(BR_EVENT_ENABLE), board->sReg[BR_EVENT_ENABLE]);
    if (status == QVL_OK) {
        // The shadow takes the image's value only after the write succeeded, and the flush
        // follows.
        board->sRegShadow[BR_EVENT_ENABLE] = board->sReg[BR_EVENT_ENABLE];
        status = QVD_DRV_RegFlush(channel);
    }
    return status;
}

u32 QVD_CommsRingCount(const QvdCommsRing& ring)
{
    u32 w = ring.dwWrite.load(std::memory_order_acquire);
    u32 r = ring.dwRead.load(std::memory_order_acquire);
    // The masked difference stays right across the wrap. For example, write 5 and read 4090 give
    // (5 - 4090) & 4095 = 11.
    return (w - r) & kRingMask;
}

eStat QVD_CommsCpyUserToTx(QvdChan* channel, const u8* data, u32 n)
{
    if (data == nullptr) {
        return QVD_Fail("QVD_CommsCpyUserToTx", QVL_ERR_INTERNAL, "NULL user buffer pointer", channel);
    }
    // There is no room check; QVD_CommsTransmit checks the free space before calling.
    RingPut(channel->psQvdComms->sTx, data, n);
    return QVL_OK;
}

eStat QVD_CommsFillTxFifo(QvdChan* channel)
{
    QvdCommsRing& tx = channel->psQvdComms->sTx;
    // The transmit-ready register holds one bit per channel, so channel 1 tests bit 1.
    const u32 readyBit = 1u << channel->dwChannel;
    u32 ready = 0;
    eStat status = UartRead(channel, kTxReady, &ready);
    // The loop stops when the UART is not ready, the ring is empty or a register access fails. The
    // bytes left over wait for the next transmit-ready indication.
    while (status == QVL_OK && (ready & readyBit) && QVD_CommsRingCount(tx) != 0) {
        u8 byte = 0;
        RingTake(tx, &byte, 1);
        status = UartWrite(channel, kData, byte);
        if (status == QVL_OK) {
            status = UartRead(channel, kTxReady, &ready); // sends the queued write first
        }
    }
    return status;
}

eStat QVD_CommsFlushRxFifo(QvdChan* channel)
{
    QvdComms* comms = channel->psQvdComms;
    QvdCommsRing& rx = comms->sRx;
    bool stored = false, overflow = false;
    u32 lineStatus = 0;
    eStat status = UartRead(channel, kLineStatus, &lineStatus);
    // Bit 0 of the line status means a received byte is waiting.
    while (status == QVL_OK && (lineStatus & 0x01)) {
        u32 byte = 0;
        status = UartRead(channel, kData, &byte);
        if (status != QVL_OK) {
            break;
        }
        // On a full ring the byte is still read, which drains the UART FIFO, but it is dropped.
        // The overflow is reported after the loop.
        if (QVD_CommsRingCount(rx) == kRingCapacity) {
            overflow = true;
        } else {
            u8 b = static_cast<u8>(byte);
            RingPut(rx, &b, 1);
            stored = true;
        }
        status = UartRead(channel, kLineStatus, &lineStatus);
    }
    // One signal per drain, not per byte. The receiver reads the ring count after each wake, so
    // one signal covers every byte stored.
    if (stored) {
        eStat signalled = QVK_SemaphoreSignal(comms->psRxSem, 1, channel->psErrInfo);
        if (status == QVL_OK) {
            status = signalled;
        }
    }
    // An overflow is reported only when no register or semaphore error came first.
    if (status == QVL_OK && overflow) {
        return QVD_Fail("QVD_CommsFlushRxFifo", QVL_ERR_OVERFLOW, "Rx Buffer Overflow", channel);
    }
    return status;
}

eStat QVD_CommsCpyRxToUser(QvdChan* channel, u8* out, u32 n)
{
    constexpr const char* kName = "QVD_CommsCpyRxToUser";
    if (channel == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL psQvdChan structure pointer", nullptr);
    }
    if (out == nullptr) {
        return QVD_Fail(kName, QVL_ERR_INTERNAL, "NULL user buffer pointer", channel);
    }
    // n is not checked against the ring's count; TakeWaiting passes at most the waiting count.
    RingTake(channel->psQvdComms->sRx, out, n);
    return QVL_OK;
}

namespace {

// A count of the link: the port's in mode 2, the ring's otherwise.
eStat LinkCount(QvdChan* channel, bool incoming, u32* count)
{
    QvdComms* comms = channel->psQvdComms;
    // In port mode the port's statistics are refreshed and the cached queue counts are returned.
    // Otherwise the ring's own count is used.
    if (comms->dwMode == QVD_COMMS_PORT) {
        eStat status = QVD_SerialGetCommStat(channel);
        if (status == QVL_OK) {
            *count = incoming ? comms->dwIncoming : comms->dwOutgoing;
        }
        return status;
    }
    *count = QVD_CommsRingCount(incoming ? comms->sRx : comms->sTx);
    return QVL_OK;
}

} // namespace

// Unlike QVD_GetCommsOutgoing, count is not checked for null here.
eStat QVD_GetCommsIncoming(QvdChan* channel, u32* count) { return LinkCount(channel, true, count); }

eStat QVD_GetCommsOutgoing(QvdChan* channel, u32* count)
{
    if (count == nullptr) {
        return QVD_Fail("QVD_GetCommsOutgoing", QVL_ERR_INTERNAL, "NULL number of characters pointer", channel);
    }
    return LinkCount(channel, false, count);
}

// Serves every channel whose link runs through the board UART, whether or
// not the channel was opened for acquisition.
void QVD_CommsUartEventHandler(QvdChan* channel)
{
    if (channel == nullptr || channel->psQvdComms == nullptr || channel->psQvdComms->dwMode != QVD_COMMS_UART) {
        return;
    }
    QvdComms* comms = channel->psQvdComms;
    // The lock is given no error info, so a wait that times out here reports nothing.
    QvkMutexGuard lock(comms->psMutex, QVD_COMMS_SERVICE_LOCK_MS, nullptr);
    if (!lock.Held()) {
        return; // the data waits in the UART for the next event
    }
    ServiceIndications(channel);
    // The link lock is released before the board lock is taken, so the two are never held
    // together.
    lock.Release(channel->psErrInfo);
    // The event is enabled again even when servicing stopped early, so later indications still
    // raise events.
    EnableUartEvent(channel);
}

eStat QVD_CommsTransmit(hQvl handle, u8* buffer, u32* count, u32 timeoutMs)
{
    constexpr const char* kName = "QVD_CommsTransmit";
    // These argument failures return a bare code without a QVD_Fail report.
    if (handle == 0 || buffer == nullptr || count == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    QvdChan* channel = nullptr;
    u32 mode = 0;
    eStat status = DecodeLink(handle, kName, &channel, &mode);
    if (status != QVL_OK) {
        return status;
    }
    QvdComms* comms = channel->psQvdComms;
    if (mode == QVD_COMMS_PORT) {
        return QVK_UnderMutex(comms->psMutex, QVD_COMMS_LOCK_MS, channel->psErrInfo,
                              [&] { return QVD_SerialSend(channel, buffer, count, timeoutMs); });
    }
    return QVK_UnderMutex(comms->psMutex, QVD_COMMS_LOCK_MS, channel->psErrInfo, [&] {
        // Transmission is all or nothing. With 4000 bytes queued, 95 are free, so a count of 100
        // fails and queues nothing.
        if (kRingCapacity - QVD_CommsRingCount(comms->sTx) < *count) {
            return QVD_Fail(kName, QVL_ERR_OVERFLOW, "The serial transmit buffer has overflowed", channel);
        }
        eStat copied = QVD_CommsCpyUserToTx(channel, buffer, *count);
        // The fill starts at once; the bytes the FIFO cannot take are sent by later transmit-ready
        // events. *count is left unchanged.
        return copied != QVL_OK ? copied : QVD_CommsFillTxFifo(channel);
    });
}

namespace {

// Copies what waits, at most wanted - *count bytes, to buffer + *count.
eStat TakeWaiting(QvdChan* channel, u8* buffer, u32 wanted, u32* count)
{
    u32 waiting = 0;
    eStat status = QVD_GetCommsIncoming(channel, &waiting);
    if (status != QVL_OK) {
        return status;
    }
    // Example: wanted 10 with 4 already taken and 20 waiting copies 6 bytes to buffer + 4.
    u32 n = std::min(waiting, wanted - *count);
    status = QVD_CommsCpyRxToUser(channel, buffer + *count, n);
    if (status == QVL_OK) {
        *count += n;
    }
    return status;
}

} // namespace

eStat QVD_CommsReceive(hQvl handle, u8* buffer, u32* count, u32 timeoutMs)
{
    constexpr const char* kName = "QVD_CommsReceive";
    if (buffer == nullptr || count == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    QvdChan* channel = nullptr;
    u32 mode = 0;
    eStat status = DecodeLink(handle, kName, &channel, &mode);
    if (status != QVL_OK) {
        return status;
    }
    QvdComms* comms = channel->psQvdComms;
    if (mode == QVD_COMMS_PORT) {
        return QVD_SerialRecv(channel, buffer, count, timeoutMs);
    }
    // *count becomes the number of bytes delivered. A timeout returns QVL_OK with fewer bytes than
    // asked for.
    const u32 wanted = *count;
    *count = 0;
    if ((status = TakeWaiting(channel, buffer, wanted, count)) != QVL_OK || *count == wanted) {
        return status;
    }
    u32 start = 0, now = 0;
    QVD_DRV_GetTimeStamp(channel, &start);
    for (;;) {
        u32 used = 0;
        // A failed read of the clock counts as no time used for that round. The unsigned
        // difference stays right across a wrap of the stamp.
        if (QVD_DRV_GetTimeStamp(channel, &now) == QVL_OK) {
            used = now - start;
        }
        // With a timeout of 0 the call returns right after the first copy.
        if (used >= timeoutMs) {
            return QVL_OK;
        }
        // Each wait asks only for the time remaining, so the total wait stays near timeoutMs.
        eStat waited = QVK_SemaphoreWaitWithTimeout(comms->psRxSem, timeoutMs - used, channel->psErrInfo);
        if (waited != QVL_OK && waited != QVL_ERR_TIMEOUT) {
            return QVD_Fail(kName, QVL_ERR_INTERNAL, "Wait on UART semaphore failed", channel);
        }
        // After a timeout, the bytes that arrived are still taken before returning.
        if ((status = TakeWaiting(channel, buffer, wanted, count)) != QVL_OK || *count == wanted ||
            waited == QVL_ERR_TIMEOUT) {
            return status;
        }
    }
}
