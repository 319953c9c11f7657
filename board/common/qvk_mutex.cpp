// QVK mutex: a lock with a millisecond timeout that refuses re-entry by its
// holder.
#include <cstdio>

#include "qvd_memory.h"
#include "qvk.h"
#include "qvk_checks.h"

namespace {

// The acquire name also labels the ownership errors that TakeOwnership reports, because that
// helper runs only on behalf of QVK_MutexAcquire.
constexpr const char* kAcquire = "QVK_MutexAcquire";
constexpr const char* kRelease = "QVK_MutexRelease";
constexpr const char* kDestroy = "QVK_MutexDestroy";

// Takes the owner count for the calling thread once the system mutex is held.
eStat TakeOwnership(QvkMutexInfo* mutex, ErrInfo* info)
{
    // A successful wait by the thread that already holds the lock still lands here, because a
    // system mutex lets its owner wait on it again, so a count of 1 is how a nested acquire is
    // caught.
    if (mutex->dwCount.load() != 0) {
        // The holder asked again: undo the nested system acquisition so that
        // the lock stays held once, as before the call.
        ReleaseMutex(mutex->hMutex);
        QVL_ErrReportFormat(kAcquire, QVL_ERR_INTERNAL, info, "pMutexInfo [%s] count is not 0", mutex->szName);
        return QVL_ERR_INTERNAL;
    }
    // Count and owner thread are the two facts QVK_MutexRelease checks, and QVK_LockOrderTaken
    // runs only after both are set.
    mutex->dwCount = 1;
    mutex->dwOwnerThread = GetCurrentThreadId();
    QVK_LockOrderTaken(mutex);
    return QVL_OK;
}

} // namespace

eStat QVK_MutexCreate(QvkMutexInfo** out, const char* name, ErrInfo* info)
{
    constexpr const char* kCreate = "QVK_MutexCreate";
    eStat status = QvkCheckRecordPointer(out, QvkRecordExpected::Empty, kCreate, "ppMutexInfo is NULL",
                                         "*ppMutexInfo is NOT NULL", info);
    if (status != QVL_OK) {
        return status;
    }
    // A null name is replaced so that the copy, the rank lookup and the allocation-failure report
    // all get a real string.
    if (name == nullptr) {
        name = "";
    }
    QvkMutexInfo* mutex = nullptr;
    if (QVL_RecordAlloc(&mutex) != 0) {
        QVL_ErrReportFormat(kCreate, QVL_ERR_MALLOC_FAILED, info, "Failed to allocate Memory for Mutex [%32s]", name);
        return QVL_ERR_MALLOC_FAILED;
    }
    // The copy is cut to fit szName and always ends with a terminator, so a long name is stored
    // shortened.
    std::snprintf(mutex->szName, sizeof(mutex->szName), "%s", name);
    // The rank comes from the stored, possibly shortened name, not from the caller's text.
    mutex->dwRank = QVK_MutexRank(mutex->szName);
    // The system mutex starts unowned and unnamed, so a new record has count 0 and no owner.
    mutex->hMutex = CreateMutexA(nullptr, FALSE, nullptr);
    if (mutex->hMutex == nullptr) {
        // The record is freed before returning, and *out is written only on success, so a failed
        // create leaves *out null.
        QVL_RecordFree(&mutex);
        return QvkSystemCallFailed(kCreate, "Failed to create system mutex", info);
    }
    *out = mutex;
    return QVL_OK;
}

eStat QVK_MutexAcquire(QvkMutexInfo* mutex, u32 timeoutMs, ErrInfo* info)
{
    if (QvkCheckNotNull(mutex, kAcquire, "pMutexInfo is NULL", info) != QVL_OK) {
        return QVL_ERR_INTERNAL;
    }
    // The lock-order hook runs before the wait on every call past the null check, including calls
    // that then time out or fail.
    QVK_LockOrderAcquiring(mutex);
    switch (WaitForSingleObject(mutex->hMutex, timeoutMs)) {
    case WAIT_OBJECT_0:
        return TakeOwnership(mutex, info);
    case WAIT_ABANDONED:
        // The previous holder ended without releasing: the lock is reset and
        // left free, so that it stays usable.
        mutex->dwCount = 0;
        mutex->dwOwnerThread = 0;
        // The abandoned wait did grant ownership, so this release is what leaves the lock free.
        ReleaseMutex(mutex->hMutex);
        return QvkSystemCallFailed(kAcquire, "Got Ownership of Abandoned Mutex", info);
    // With timeoutMs 0, as QVK_MutexDestroy passes, a lock held by another thread ends here at
    // once.
    case WAIT_TIMEOUT:
        QVL_ErrReportFormat(kAcquire, QVL_ERR_TIMEOUT, info, "Failed to Acquire Mutex due to Timeout - [%s]",
                            mutex->szName);
        return QVL_ERR_TIMEOUT;
    default:
        QVL_ErrReportFormat(kAcquire, QVL_ERR_SYSTEM_CALL_FAILED, info, "WaitForSingleObject failed - [%s]",
                            mutex->szName);
        return QVL_ERR_SYSTEM_CALL_FAILED;
    }
}

eStat QVK_MutexRelease(QvkMutexInfo* mutex, ErrInfo* info)
{
    if (QvkCheckNotNull(mutex, kRelease, "pMutexInfo is NULL", info) != QVL_OK) {
        return QVL_ERR_INTERNAL;
    }
    // A release without a matching acquire, or a second release, finds count 0 and fails here.
    if (mutex->dwCount.load() != 1) {
        QVL_ErrReportFormat(kRelease, QVL_ERR_INTERNAL, info, "pMutexInfo [%s] count is not 1", mutex->szName);
        return QVL_ERR_INTERNAL;
    }
    // Only the holder may release; another thread's release leaves the
    // holder's count alone.
    if (mutex->dwOwnerThread.load() != GetCurrentThreadId()) {
        return QvkSystemCallFailed(kRelease, "Failed to release mutex", info);
    }
    // Count and owner are cleared before the system release, because the next thread's
    // TakeOwnership may run as soon as the lock is free and must see count 0.
    mutex->dwOwnerThread = 0;
    mutex->dwCount = 0;
    if (!ReleaseMutex(mutex->hMutex)) {
        // If the system release fails the lock is still held, so the holder's count and owner are
        // put back.
        mutex->dwCount = 1;
        mutex->dwOwnerThread = GetCurrentThreadId();
        return QvkSystemCallFailed(kRelease, "Failed to release mutex", info);
    }
    QVK_LockOrderReleased(mutex);
    return QVL_OK;
}

eStat QVK_MutexDestroy(QvkMutexInfo** mutex, ErrInfo* info)
{
    eStat status = QvkCheckRecordPointer(mutex, QvkRecordExpected::Set, kDestroy, "ppMutexInfo is NULL",
                                         "*ppMutexInfo is NULL", info);
    if (status != QVL_OK) {
        return status;
    }
    QvkMutexInfo* record = *mutex;
    // Destroy first acquires with a zero timeout: a lock held by another thread fails with
    // QVL_ERR_TIMEOUT, and a lock held by the caller fails in TakeOwnership. Either way the handle
    // is not closed.
    status = QVK_MutexAcquire(record, 0, info);
    if (status != QVL_OK) {
        QVL_ErrReport(kDestroy, status, "Failed to acquire mutex", info);
        return status;
    }
    status = QVK_MutexRelease(record, info);
    if (status != QVL_OK) {
        QVL_ErrReport(kDestroy, status, "Failed to release mutex", info);
        return status;
    }
    if (record->dwCount.load() != 0) {
        QVL_ErrReport(kDestroy, QVL_ERR_INTERNAL, "MutexCount is not 0", info);
        return QVL_ERR_INTERNAL;
    }
    if (record->hMutex == nullptr) {
        QVL_ErrReport(kDestroy, QVL_ERR_INTERNAL, "hMutex is 0", info);
        return QVL_ERR_INTERNAL;
    }
    if (!CloseHandle(record->hMutex)) {
        return QvkSystemCallFailed(kDestroy, "Failed to destroy mutex", info);
    }
    // The record is freed only after the handle closed; any earlier failure leaves *mutex and the
    // record untouched.
    QVL_RecordFree(mutex);
    return QVL_OK;
}
