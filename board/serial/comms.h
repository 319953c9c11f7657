// The serial link of a channel: the board UART or the host COM port the
// channel's camera is reached through. Its operations (QVD_CommsReceive,
// QVD_CommsTransmit, QVL_ComParameterGet) are declared with the operation
// table (operations.h).
#pragma once

#include "control/qvd_records.h"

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

// Services the channel's board UART when its event arrives (event thread);
// does nothing until the board-UART link is built.
void QVD_CommsUartEventHandler(QvdChan* channel);
