// Operation-table slots that forward to the common services with the
// channel's error-info record.
#include "base/handle.h"
#include "base/operations.h"
#include "common/qvk.h"

namespace {

// Resolves the channel's error-info record and calls primitive with the
// remaining arguments and that record.
template <typename Primitive, typename... Args> eStat Forward(hQvl handle, Primitive primitive, Args... args)
{
    // If the handle does not resolve, its status is returned and the primitive never runs.
    ErrInfo* info = nullptr;
    eStat status = QVD_hQvl2psErrInfo(handle, &info);
    if (status != QVL_OK) {
        return status;
    }
    // The record is appended after the forwarded arguments, matching the QVK_ calls that take
    // ErrInfo last; for example, QVD_MutexAcquire(h, m, 100) becomes QVK_MutexAcquire(m, 100,
    // info).
    return primitive(args..., info);
}

} // namespace

eStat QVD_MutexAcquire(hQvl handle, QvkMutexInfo* mutex, u32 timeoutMs)
{
    return Forward(handle, QVK_MutexAcquire, mutex, timeoutMs);
}

// The out-pointer is passed on as is, so QVK_MutexCreate writes the new record straight into the
// caller's variable.
eStat QVD_MutexCreate(hQvl handle, QvkMutexInfo** mutex, const char* name)
{
    return Forward(handle, QVK_MutexCreate, mutex, name);
}

// A destroy is checked against the channel's record in the same way; the primitive still does all
// the record checks.
eStat QVD_MutexDestroy(hQvl handle, QvkMutexInfo** mutex) { return Forward(handle, QVK_MutexDestroy, mutex); }

eStat QVD_MutexRelease(hQvl handle, QvkMutexInfo* mutex) { return Forward(handle, QVK_MutexRelease, mutex); }

eStat QVD_SemaphoreCreate(hQvl handle, QvkSemInfo** semaphore, u32 initial, u32 maximum)
{
    return Forward(handle, QVK_SemaphoreCreate, semaphore, initial, maximum);
}

eStat QVD_SemaphoreDestroy(hQvl handle, QvkSemInfo** semaphore)
{
    return Forward(handle, QVK_SemaphoreDestroy, semaphore);
}

eStat QVD_SemaphoreSignal(hQvl handle, QvkSemInfo* semaphore, u32 count)
{
    return Forward(handle, QVK_SemaphoreSignal, semaphore, count);
}

eStat QVD_SemaphoreWaitWithTimeout(hQvl handle, QvkSemInfo* semaphore, u32 timeoutMs)
{
    return Forward(handle, QVK_SemaphoreWaitWithTimeout, semaphore, timeoutMs);
}
