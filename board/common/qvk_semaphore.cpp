// QVK semaphore: a counting semaphore with a millisecond timeout.
#include "qvd_memory.h"
#include "qvk.h"
#include "qvk_checks.h"

eStat QVK_SemaphoreCreate(QvkSemInfo** out, u32 initial, u32 maximum, ErrInfo* info)
{
    constexpr const char* kCreate = "QVK_SemaphoreCreate";
    // Expecting Empty means a filled *out is refused instead of being overwritten.
    eStat status = QvkCheckRecordPointer(out, QvkRecordExpected::Empty, kCreate, "ppSemInfo is NULL",
                                         "*ppSemInfo is NOT NULL", info);
    if (status != QVL_OK) {
        return status;
    }
    QvkSemInfo* semaphore = nullptr;
    if (QVL_RecordAlloc(&semaphore) != 0) {
        QVL_ErrReport(kCreate, QVL_ERR_MALLOC_FAILED, "Failed to allocate Memory for Semaphore", info);
        return QVL_ERR_MALLOC_FAILED;
    }
    // The counts are cast to LONG; an initial count above the maximum, or a maximum of 0, makes
    // the system call fail.
    semaphore->hSemaphore = CreateSemaphoreA(nullptr, static_cast<LONG>(initial), static_cast<LONG>(maximum), nullptr);
    if (semaphore->hSemaphore == nullptr) {
        // Freed before the report, and *out is not written, so it stays null.
        QVL_RecordFree(&semaphore);
        return QvkSystemCallFailed(kCreate, "Failed to create semaphore", info);
    }
    *out = semaphore;
    return QVL_OK;
}

eStat QVK_SemaphoreDestroy(QvkSemInfo** semaphore, ErrInfo* info)
{
    constexpr const char* kDestroy = "QVK_SemaphoreDestroy";
    eStat status = QvkCheckRecordPointer(semaphore, QvkRecordExpected::Set, kDestroy, "ppsSemInfo is NULL",
                                         "*ppSemInfo is NULL", info);
    if (status != QVL_OK) {
        return status;
    }
    // On failure the record stays allocated and *semaphore keeps pointing at it.
    if (!CloseHandle((*semaphore)->hSemaphore)) {
        return QvkSystemCallFailed(kDestroy, "CloseHandle : Failed to destroy semaphore", info);
    }
    QVL_RecordFree(semaphore);
    return QVL_OK;
}

eStat QVK_SemaphoreSignal(QvkSemInfo* semaphore, u32 count, ErrInfo* info)
{
    constexpr const char* kSignal = "QVK_SemaphoreSignal";
    if (QvkCheckNotNull(semaphore, kSignal, "NULL SemInfo Pointer", info) != QVL_OK) {
        return QVL_ERR_INTERNAL;
    }
    // A zero increment is refused before the system call.
    if (count == 0) {
        QVL_ErrReport(kSignal, QVL_ERR_INTERNAL, "Invalid Semaphore Increment", info);
        return QVL_ERR_INTERNAL;
    }
    // A release that would pass the maximum changes nothing; for example, with maximum 1 and count
    // 1, signalling 1 fails with ERROR_TOO_MANY_POSTS, and that case is returned as QVL_OK with
    // the count still 1.
    if (!ReleaseSemaphore(semaphore->hSemaphore, static_cast<LONG>(count), nullptr)) {
        // A semaphore already at its maximum stays there: the signal merges
        // with the ones not yet taken.
        DWORD error = GetLastError();
        if (error == ERROR_TOO_MANY_POSTS || error == ERROR_INVALID_PARAMETER) {
            return QVL_OK;
        }
        return QvkSystemCallFailed(kSignal, "Failed to signal semaphore", info);
    }
    return QVL_OK;
}

eStat QVK_SemaphoreWaitWithTimeout(QvkSemInfo* semaphore, u32 timeoutMs, ErrInfo* info)
{
    constexpr const char* kWait = "QVK_SemaphoreWaitWithTimeout";
    if (QvkCheckNotNull(semaphore, kWait, "NULL SemInfo Pointer", info) != QVL_OK) {
        return QVL_ERR_INTERNAL;
    }
    // A timeout of 0 makes this a poll that takes one unit only if one is available.
    switch (WaitForSingleObject(semaphore->hSemaphore, timeoutMs)) {
    case WAIT_OBJECT_0:
        return QVL_OK;
    case WAIT_TIMEOUT:
        // A timeout is returned without a report, so a poll that finds nothing leaves info
        // untouched.
        return QVL_ERR_TIMEOUT;
    default:
        // Any other wait result is reported as a failed system call.
        return QvkSystemCallFailed(kWait, "Failed to wait on semaphore", info);
    }
}
