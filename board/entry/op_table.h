// The twenty slots both families' operation tables share, in table order,
// each operation run inside the call guard; Open and ParameterSet are the
// family's own.
#pragma once

#include "base/call_guard.h"
#include "base/operations.h"
#include "common/qvd_memory.h"
#include "words/status.h"

#define QVD_GUARDED_SHARED_SLOTS(Open, ParameterSet)                                                                   \
    QvdGuarded<QVD_Acquire>::Call, QvdGuarded<QVD_CameraRelease>::Call, QvdGuarded<qvd::QVL_ComParameterGet>::Call,    \
        QvdGuarded<QVD_CommsReceive>::Call, QvdGuarded<QVD_CommsTransmit>::Call, QvdGuarded<QVD_ErrCodeDecode>::Call,  \
        QvdGuarded<QVD_MemoryAlloc>::Call, QvdGuarded<QVD_MemoryFree>::Call, QvdGuarded<QVD_MutexAcquire>::Call,       \
        QvdGuarded<QVD_MutexCreate>::Call, QvdGuarded<QVD_MutexDestroy>::Call, QvdGuarded<QVD_MutexRelease>::Call,     \
        QvdGuarded<Open>::Call, QvdGuarded<QVD_ParameterGet>::Call, QvdGuarded<ParameterSet>::Call,                    \
        QvdGuarded<QVD_SemaphoreCreate>::Call, QvdGuarded<QVD_SemaphoreDestroy>::Call,                                 \
        QvdGuarded<QVD_SemaphoreSignal>::Call, QvdGuarded<QVD_SemaphoreWaitWithTimeout>::Call,                         \
        QvdGuarded<QVD_Test>::Call
