// The enumerator context and its locked register path.
#include "enum_context.h"

#include "cda/cda.h"
#include "common/err_info.h"
#include "common/qvd_memory.h"
#include "common/qvk.h"
#include "base/board_registers.h"

namespace qvd2 {

namespace {

// Runs access under the context's mutex; a lock failure is returned
// unreported, a device failure reported with 15 and message.
template <typename Access> eStat Locked(QvdEnum* context, const char* name, const char* message, Access access)
{
    // A null context has no error record of its own, so the failure is reported with none.
    // Otherwise the access runs under the context's mutex, waiting up to 1000 ms.
    if (context == nullptr) {
        return QVD_Fail(name, QVL_ERR_INTERNAL, "NULL psQvdEnum structure pointer", nullptr);
    }
    return QVK_DeviceCallLocked(context->psMutex, QVD_ENUM_LOCK_TIMEOUT_MS, name, message, context->psErrInfo, access);
}

} // namespace

eStat QVD_EnumCreate(QvkMutexInfo** mutex, ErrInfo* info)
{
    if (mutex == nullptr) {
        return QVD_Fail("QVD_EnumCreate", QVL_ERR_INTERNAL, "NULL psQvdEnum structure pointer", info);
    }
    *mutex = nullptr;
    return QVK_MutexCreate(mutex, "CDA Mutex", info);
}

eStat QVD_EnumNew(QvdEnum** out, tQvlErrHandler handler, ErrInfo* info)
{
    QvdEnum* context = nullptr;
    // If allocation fails, *out is not touched. After that, *out is set before the error record
    // and mutex are made, so on a later failure the caller still holds the context for
    // QVD_EnumDestroy.
    if (QVL_RecordAlloc(&context) != 0) {
        return QVD_Fail("QVD_EnumCreate", QVL_ERR_MALLOC_FAILED, "Memory Alloc Failed", info);
    }
    *out = context;
    eStat status = QVL_ErrInfoCreate(&context->psErrInfo, handler);
    return status != QVL_OK ? status : QVD_EnumCreate(&context->psMutex, info);
}

void QVD_EnumDestroy(QvdEnum** context)
{
    // A null pointer or null context is ignored. Members found non-null are freed first, mutex
    // then error record, and the record last.
    if (context == nullptr || *context == nullptr) {
        return;
    }
    if ((*context)->psMutex != nullptr) {
        QVK_MutexDestroy(&(*context)->psMutex, nullptr);
    }
    if ((*context)->psErrInfo != nullptr) {
        QVL_ErrInfoDestroy(&(*context)->psErrInfo);
    }
    QVL_RecordFree(context);
}

eStat QVD_DRV_ConfReadUi32(QvdChan* channel, u32 offset, u32* value)
{
    QvdBoard* board = channel->psQvdBoard;
    return QVK_DeviceCallLocked(board->psCdaMutex, QVD_CDA_LOCK_TIMEOUT_MS, "QVD_DRV_ConfReadUi32",
                                "CDA_ConfRead : failed to read ui32", channel->psErrInfo, [&] {
                                    // A configuration read restarts the board's queued-write
                                    // count, in the same way the enumerator's reads restart
                                    // theirs.
                                    board->dwCachedWrites = 0;
                                    return CDA_ConfRead(board->dwDevice, CDA_OP_UI32, offset, value);
                                });
}

eStat ENUM_DRV_RegReadUi32(QvdEnum* context, u32 reg, u32* value)
{
    return Locked(context, "ENUM_DRV_RegReadUi32", "Enum_RegRead : failed to read ui32", [&]() {
        context->dwCachedWrites = 0;
        return Enum_RegRead(context->hCda, CDA_OP_UI32, reg, value);
    });
}

eStat ENUM_DRV_RegWriteUi32(QvdEnum* context, u32 reg, u32 value)
{
    // The queue is sent once it holds the threshold, still under the lock
    // (the mutex does not nest).
    return Locked(context, "ENUM_DRV_RegWriteUi32", "CDA_RegWrite : failed to write ui32", [&]() {
        u32 result = Enum_RegWrite(context->hCda, CDA_OP_UI32 | CDA_OP_CACHED, reg, value);
        // Only successful writes are counted. The 340th write sends the queue in the same locked
        // call and restarts the count; a failed write or flush is returned as the device failure.
        if (result == 0 && ++context->dwCachedWrites >= QVD_ENUM_FLUSH_THRESHOLD) {
            context->dwCachedWrites = 0;
            result = Enum_RegFlush(context->hCda);
        }
        return result;
    });
}

eStat ENUM_DRV_RegReadBlockUi32(QvdEnum* context, u32 reg, u32 count, u32* values)
{
    return Locked(context, "ENUM_DRV_RegReadUi32", "Enum_RegRead : failed to read ui32", [&]() {
        context->dwCachedWrites = 0;
        return Enum_RegReadBlock(context->hCda, CDA_OP_UI32, reg, count, values);
    });
}

eStat ENUM_DRV_RegFlush(QvdEnum* context)
{
    return Locked(context, "ENUM_DRV_RegFlush", "CDA_RegFlush : failed to flush CDA cache", [&]() {
        // A flush sends whatever is queued and restarts the count, whatever it stood at.
        context->dwCachedWrites = 0;
        return Enum_RegFlush(context->hCda);
    });
}

} // namespace qvd2
