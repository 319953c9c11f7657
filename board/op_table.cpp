// The operation table and the entry export that hands it out.
#include "operations.h"
#include "qvd_memory.h"
#include "status.h"

namespace {

// The size comes first, then the function pointers in the order of QvdOperationTable's fields; an
// entry out of place would sit in another operation's slot.
const QvdOperationTable kOperationTable = {
    sizeof(QvdOperationTable),
    QVD_Acquire,
    QVD_CameraRelease,
    qvd::QVL_ComParameterGet,
    QVD_CommsReceive,
    QVD_CommsTransmit,
    QVD_ErrCodeDecode,
    QVD_MemoryAlloc,
    QVD_MemoryFree,
    QVD_MutexAcquire,
    QVD_MutexCreate,
    QVD_MutexDestroy,
    QVD_MutexRelease,
    QVD_Open,
    QVD_ParameterGet,
    QVD_ParameterSet,
    QVD_SemaphoreCreate,
    QVD_SemaphoreDestroy,
    QVD_SemaphoreSignal,
    QVD_SemaphoreWaitWithTimeout,
    QVD_Test,
};

// The table is a size word plus one pointer per operation, so adding an operation means changing
// QVD_OPERATION_COUNT too.
static_assert(sizeof(QvdOperationTable) == (1 + QVD_OPERATION_COUNT) * sizeof(void*));

} // namespace

const QvdOperationTable* QVD_OperationTable()
{
    return &kOperationTable;
}

eStat QVD_Entry(void** table)
{
    // A null out pointer is refused; otherwise every caller gets the address of this one table.
    if (table == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    *table = const_cast<QvdOperationTable*>(&kOperationTable);
    return QVL_OK;
}
