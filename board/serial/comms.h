// The serial link of a channel: the board UART or the host COM port the
// channel's camera is reached through. Its operations (QVD_CommsReceive,
// QVD_CommsTransmit, QVL_ComParameterGet) are declared with the operation
// table (operations.h); the host COM ports are in com_port.h.
#pragma once

#include "base/qvd_records.h"
#include "win32.h"

#include <atomic>

constexpr u32 QVD_COMMS_NONE = 0;
constexpr u32 QVD_COMMS_UART = 1;
constexpr u32 QVD_COMMS_PORT = 2;

// A ring holds at most QVD_COMMS_RING_BYTES - 1 bytes: empty when both
// indexes are equal, full when the write index is one below the read index.
constexpr u32 QVD_COMMS_RING_BYTES = 4096;
// Waits for the serial lock: settings and transmits, and the UART service on
// the event thread.
constexpr u32 QVD_COMMS_LOCK_MS = 5000;
constexpr u32 QVD_COMMS_SERVICE_LOCK_MS = 500;
// Interrupt identifications the UART service handles per event: a UART that
// keeps an indication set is reported, not spun on.
constexpr u32 QVD_COMMS_SERVICE_ROUNDS = 256;

// One direction's ring. It has one producer and one consumer, each of which
// moves only its own index: the producer publishes bytes by storing the
// write index (release), the consumer frees them by storing the read index
// (release); each reads the other's index with acquire.
struct QvdCommsRing {
    u8 abData[QVD_COMMS_RING_BYTES];
    std::atomic<u32> dwWrite;
    std::atomic<u32> dwRead;
};

u32 QVD_CommsRingCount(const QvdCommsRing& ring);

struct QvdComms {
    QvdCommsRing sTx;
    QvdCommsRing sRx;
    std::atomic<u32> dwMode;
    QvkSemInfo* psRxSem;
    QvkMutexInfo* psMutex; // "UART A Mutex" / "UART B Mutex"
    char szPortName[128];
    u32 dwClSerIndex; // the port's place among all board COM ports (QVL_CLSER_INDEX)
    void* pvPort;     // the open host COM port (a HANDLE), null when closed
    DCB sDcb;         // the port's state as last applied or read
    u32 dwIncoming;   // the port's queue counts as last read
    u32 dwOutgoing;
};

// Host COM ports of the board's channels: by default the lookup and the
// port calls of com_port.h; tests may install their own.
struct QvdComPortProvider {
    // 0 with the name, or QVL_ERR_NOT_QVL_COM_PORT when the channel has none.
    eStat (*pfnFind)(QvdChan* channel, char* name, u32 size);
    eStat (*pfnOpen)(QvdChan* channel, const char* name, void** port);
    void (*pfnClose)(QvdChan* channel, void* port);
    // Moves the line settings to the port (toPort) or back into the
    // channel's parameters; null: the settings stay the parameters' own.
    eStat (*pfnSettings)(QvdChan* channel, bool toPort);
};
// The line settings of a channel on a host COM port, through the provider.
eStat QVD_CommsPortSettings(QvdChan* channel, bool toPort);
void QVD_SetComPortProvider(const QvdComPortProvider* provider); // null: the host's ports

eStat QVD_CommsCreate(QvdChan* channel);
eStat QVD_CommsInit(QvdChan* channel, u32 wantSerial);
eStat QVD_CommsClose(QvdChan* channel);
eStat QVD_CommsDestroy(QvdChan* channel);
eStat QVD_UartReset(QvdChan* channel);

// Ring routines of the board-UART link.
eStat QVD_CommsCpyUserToTx(QvdChan* channel, const u8* data, u32 n);
eStat QVD_CommsFillTxFifo(QvdChan* channel);
eStat QVD_CommsFlushRxFifo(QvdChan* channel);
eStat QVD_CommsCpyRxToUser(QvdChan* channel, u8* out, u32 n);
eStat QVD_GetCommsIncoming(QvdChan* channel, u32* count);
eStat QVD_GetCommsOutgoing(QvdChan* channel, u32* count);

// Writes the board's event enables with the channel's UART event on (the
// board lock held).
eStat QVD_CommsUartEventEnable(QvdChan* channel);
// Services the channel's board UART when its event arrives (event thread).
void QVD_CommsUartEventHandler(QvdChan* channel);
