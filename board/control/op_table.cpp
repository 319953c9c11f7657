// The operation table and the entry export that hands it out. Every slot is
// its operation run inside the library's call guard.
#include "call_guard.h"
#include "operations.h"
#include "common/qvd_memory.h"
#include "words/status.h"

namespace {

const QvdOperationTable kOperationTable = {
    sizeof(QvdOperationTable),
    QvdGuarded<QVD_Acquire>::Call,
    QvdGuarded<QVD_CameraRelease>::Call,
    QvdGuarded<qvd::QVL_ComParameterGet>::Call,
    QvdGuarded<QVD_CommsReceive>::Call,
    QvdGuarded<QVD_CommsTransmit>::Call,
    QvdGuarded<QVD_ErrCodeDecode>::Call,
    QvdGuarded<QVD_MemoryAlloc>::Call,
    QvdGuarded<QVD_MemoryFree>::Call,
    QvdGuarded<QVD_MutexAcquire>::Call,
    QvdGuarded<QVD_MutexCreate>::Call,
    QvdGuarded<QVD_MutexDestroy>::Call,
    QvdGuarded<QVD_MutexRelease>::Call,
    QvdGuarded<QVD_Open>::Call,
    QvdGuarded<QVD_ParameterGet>::Call,
    QvdGuarded<QVD_ParameterSet>::Call,
    QvdGuarded<QVD_SemaphoreCreate>::Call,
    QvdGuarded<QVD_SemaphoreDestroy>::Call,
    QvdGuarded<QVD_SemaphoreSignal>::Call,
    QvdGuarded<QVD_SemaphoreWaitWithTimeout>::Call,
    QvdGuarded<QVD_Test>::Call,
};

static_assert(sizeof(QvdOperationTable) == (1 + QVD_OPERATION_COUNT) * sizeof(void*));

} // namespace

const QvdOperationTable* QVD_OperationTable() { return &kOperationTable; }

eStat QVD_Entry(void** table)
{
    return QVD_Guard([&]() -> eStat {
        if (table == nullptr) {
            return QVL_ERR_INTERNAL;
        }
        *table = const_cast<QvdOperationTable*>(&kOperationTable);
        return QVL_OK;
    });
}

// The bodies of the exports named in the core library's namespace
// (exports_qvl.cpp).
eStat qvd::QVL_ComParameterGetExport(u32 index, u32 code, u32* result)
{
    return QvdGuarded<qvd::QVL_ComParameterGet>::Call(index, code, result);
}

void qvd::QVL_MemoryFreeAndNullExport(u32 handle, void** pointer)
{
    QvdGuarded<qvd::QVL_MemoryFreeAndNull>::Call(handle, pointer);
}
