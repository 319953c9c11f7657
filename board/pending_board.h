// Board routines whose modules (parameter store, register mirror, LUTs,
// capture buffers, event handling, serial link) are not built yet, in the
// minimal form that opening and releasing a channel needs. A module that
// builds one moves its declaration to its own header and removes it here.
#pragma once

#include "capture_buffers.h"
#include "events.h"
#include "lut.h"
#include "update_cycle.h"
#include "qvd_records.h"

// Serial link of a channel.
constexpr u32 QVD_COMMS_NONE = 0;
constexpr u32 QVD_COMMS_UART = 1;
constexpr u32 QVD_COMMS_PORT = 2;

struct QvdComms {
    u32 dwMode;
    QvkSemInfo* psRxSem;
    QvkMutexInfo* psMutex; // "UART A Mutex" / "UART B Mutex"
    char szPortName[128];
    void* pvPort; // the open host COM port, null when closed
};

// Host COM ports of the board's channels. Until the port lookup is built
// the provider finds no port; tests may install their own.
struct QvdComPortProvider {
    // 0 with the name, or QVL_ERR_NOT_QVL_COM_PORT when the channel has none.
    eStat (*pfnFind)(QvdChan* channel, char* name, u32 size);
    eStat (*pfnOpen)(QvdChan* channel, const char* name, void** port);
    void (*pfnClose)(QvdChan* channel, void* port);
};
void QVD_SetComPortProvider(const QvdComPortProvider* provider); // null: none

eStat QVD_CommsCreate(QvdChan* channel);
eStat QVD_CommsInit(QvdChan* channel, u32 wantSerial);
eStat QVD_CommsClose(QvdChan* channel);
eStat QVD_CommsDestroy(QvdChan* channel);
eStat QVD_UartReset(QvdChan* channel);

// Post-processing of a filled buffer at its first hand-out, and the one-shot
// white balance: not built yet. The post-processing leaves the buffer as
// filled; the white balance answers QVL_ERR_NOT_IMPLEMENTED.
void QVD_BufferPostProcess(QvdChan* channel, void* address);
eStat QVD_AutoWhiteBalance(QvdChan* channel);

// Services the channel's board UART when its event arrives (event thread);
// does nothing until the board-UART link is built.
void QVD_CommsUartEventHandler(QvdChan* channel);
