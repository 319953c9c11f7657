// Spin locks and wait locks.
#include "framework.h"
#include "platform_clock.h"

#include <chrono>

namespace qvl::kmdf {

// Pairs a std::mutex with the owner's thread id so misuse by the owner can be detected. `saved` is
// written only by the thread that holds the mutex.
struct SpinLock : Object {
    static constexpr Kind kKind = Kind::SpinLock;
    SpinLock() : Object(Kind::SpinLock) { }
    std::mutex lock;
    // Atomic because other threads read it without holding the mutex when they check ownership.
    std::atomic<std::thread::id> owner{};
    KIRQL saved = PASSIVE_LEVEL; // the owner's level before it acquired
};

struct WaitLock : Object {
    static constexpr Kind kKind = Kind::WaitLock;
    WaitLock() : Object(Kind::WaitLock) { }
    // A timed mutex, so that acquires with a time-out can give up.
    std::timed_mutex lock;
    std::atomic<std::thread::id> owner{};
};

namespace {
// Refuses callers above DISPATCH and a null out pointer. The new lock is parented to the current
// driver, and on failure *out is null.
template <class T> NTSTATUS CreateLock(PWDF_OBJECT_ATTRIBUTES attributes, T** out, const char* call)
{
    if (!LevelAtMost(DISPATCH_LEVEL, call)) return STATUS_INVALID_DEVICE_STATE;
    if (out == nullptr) return STATUS_INVALID_PARAMETER;
    auto* created = new T;
    NTSTATUS status = Attach(created, attributes, CurrentDriver());
    *out = NT_SUCCESS(status) ? created : nullptr;
    return status;
}
} // namespace

} // namespace qvl::kmdf

using namespace qvl::kmdf;

QVL_KMDF_API NTSTATUS WdfSpinLockCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFSPINLOCK* lock)
{
    SpinLock* created = nullptr;
    NTSTATUS status = CreateLock(attributes, &created, "WdfSpinLockCreate");
    // The handle is written even on failure, where it is null.
    if (lock != nullptr) *lock = HandleOf<WDFSPINLOCK>(created);
    return status;
}

QVL_KMDF_API void WdfSpinLockAcquire(WDFSPINLOCK handle)
{
    SpinLock* lock = As<SpinLock>(handle, "WdfSpinLockAcquire");
    if (lock == nullptr || !LevelAtMost(DISPATCH_LEVEL, "WdfSpinLockAcquire")) return;
    // Caught before lock() is called, because relocking a std::mutex from its owner is undefined.
    if (lock->owner.load() == std::this_thread::get_id()) {
        Breach("spin lock acquired twice by its owner", lock, "WdfSpinLockAcquire");
        return;
    }
    // The level is read before blocking and saved only once the lock is owned, for release to
    // restore.
    KIRQL level = CurrentLevel();
    lock->lock.lock();
    lock->owner.store(std::this_thread::get_id());
    lock->saved = level;
    qvl::kmdf::SetLevel(DISPATCH_LEVEL);
}

QVL_KMDF_API void WdfSpinLockRelease(WDFSPINLOCK handle)
{
    SpinLock* lock = As<SpinLock>(handle, "WdfSpinLockRelease");
    if (lock == nullptr) return;
    if (lock->owner.load() != std::this_thread::get_id()) {
        Breach("spin lock released by a thread that does not own it", lock, "WdfSpinLockRelease");
        return;
    }
    // Read before unlock, because the next owner overwrites `saved`.
    KIRQL level = lock->saved;
    lock->owner.store(std::thread::id{});
    lock->lock.unlock();
    qvl::kmdf::SetLevel(level);
}

QVL_KMDF_API NTSTATUS WdfWaitLockCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFWAITLOCK* lock)
{
    WaitLock* created = nullptr;
    NTSTATUS status = CreateLock(attributes, &created, "WdfWaitLockCreate");
    if (lock != nullptr) *lock = HandleOf<WDFWAITLOCK>(created);
    return status;
}

QVL_KMDF_API NTSTATUS WdfWaitLockAcquire(WDFWAITLOCK handle, PLONGLONG timeout)
{
    WaitLock* lock = As<WaitLock>(handle, "WdfWaitLockAcquire");
    if (lock == nullptr) return STATUS_INVALID_HANDLE;
    // Only a zero time-out, which never blocks, is allowed up to DISPATCH. Any other acquire needs
    // PASSIVE.
    bool mayWait = timeout == nullptr || *timeout != 0;
    if (!LevelAtMost(mayWait ? PASSIVE_LEVEL : DISPATCH_LEVEL, "WdfWaitLockAcquire"))
        return STATUS_INVALID_DEVICE_STATE;
    if (lock->owner.load() == std::this_thread::get_id()) {
        Breach("wait lock acquired twice by its owner", lock, "WdfWaitLockAcquire");
        return STATUS_INVALID_DEVICE_STATE;
    }
    bool taken;
    if (timeout == nullptr)
        taken = (lock->lock.lock(), true);
    else if (*timeout == 0)
        taken = lock->lock.try_lock();
    else {
        // Relative (negative) time-outs only; an absolute one waits from now.
        LONGLONG units = *timeout < 0 ? -*timeout : *timeout;
        // Time-outs are in 100-ns units. For example, -10,000,000 becomes 1,000,000 µs, which is
        // one second, and anything under 10 units waits 0.
        taken = lock->lock.try_lock_for(std::chrono::microseconds(units / 10));
    }
    if (!taken) return STATUS_TIMEOUT;
    lock->owner.store(std::this_thread::get_id());
    return STATUS_SUCCESS;
}

QVL_KMDF_API void WdfWaitLockRelease(WDFWAITLOCK handle)
{
    WaitLock* lock = As<WaitLock>(handle, "WdfWaitLockRelease");
    if (lock == nullptr) return;
    if (lock->owner.load() != std::this_thread::get_id()) {
        Breach("wait lock released by a thread that does not own it", lock, "WdfWaitLockRelease");
        return;
    }
    // Cleared before unlock so it cannot wipe out the id stored by the next owner.
    lock->owner.store(std::thread::id{});
    lock->lock.unlock();
}
