// The dispatcher lock, waiter registration and the wait core behind
// WaitForSingleObject and WaitForMultipleObjects.
#include "dispatcher.h"

#include <algorithm>

#include "handle_table.h"
#include "thread_object.h"

namespace qvlplat {

std::mutex& dispatcherLock()
{
    // Never destroyed: threads may still block on it while the process exits.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

void Object::addWaiter(Waiter* w) { waiters_.push_back(w); }

void Object::removeWaiter(Waiter* w)
{
    auto it = std::find(waiters_.begin(), waiters_.end(), w);
    if (it != waiters_.end()) waiters_.erase(it);
}

void Object::wakeWaiters()
{
    for (Waiter* w : waiters_) w->wake();
}

namespace {

// Tests the objects for thread and takes them when the wait is satisfied.
// Returns the wait result, or WAIT_TIMEOUT when it is not satisfied yet.
DWORD tryAcquire(const std::vector<std::shared_ptr<Object>>& objects, bool waitAll, ThreadObject& me)
{
    DWORD const n = (DWORD)objects.size();
    if (!waitAll) {
        for (DWORD i = 0; i < n; ++i) {
            if (objects[i]->signalledFor(me)) return (objects[i]->acquire(me) ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i;
        }
        return WAIT_TIMEOUT;
    }
    for (const auto& o : objects) {
        if (!o->signalledFor(me)) return WAIT_TIMEOUT;
    }
    DWORD result = WAIT_OBJECT_0;
    for (DWORD i = 0; i < n; ++i) {
        if (objects[i]->acquire(me) && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + i;
    }
    return result;
}

DWORD failWait(DWORD error)
{
    SetLastError(error);
    return WAIT_FAILED;
}

// Registers the thread's waiter on each object for the life of a wait.
class WaiterRegistration {
public:
    WaiterRegistration(const std::vector<std::shared_ptr<Object>>& objects, Waiter& w) : objects_(objects), w_(w)
    {
        for (const auto& o : objects_) o->addWaiter(&w_);
    }
    ~WaiterRegistration()
    {
        for (const auto& o : objects_) o->removeWaiter(&w_);
    }

private:
    const std::vector<std::shared_ptr<Object>>& objects_;
    Waiter& w_;
};

// Under a paced manual clock a wait for a lock also lasts its time-out in
// real time (see QvlClockSetPaced): the end of the real time-out, or none.
RealLimit realDeadline(const std::vector<std::shared_ptr<Object>>& objects, DWORD milliseconds)
{
    if (milliseconds == INFINITE || !clockPaced()) return std::nullopt;
    if (std::none_of(objects.begin(), objects.end(), [](const auto& o) { return o->isLock(); })) return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
}

bool pastDeadlines(uint64_t deadline, const RealLimit& real)
{
    if (deadline == kNoDeadline || clockNowNs() < deadline) return false;
    return !real || std::chrono::steady_clock::now() >= *real;
}

} // namespace

DWORD waitForObjects(const std::vector<std::shared_ptr<Object>>& objects, bool waitAll, DWORD milliseconds)
{
    ThreadObject& me = currentThread();
    uint64_t const deadline = deadlineAfterMs(milliseconds);
    auto const real = realDeadline(objects, milliseconds);
    DispatchGuard lk(dispatcherLock());
    if (me.terminated()) return failWait(ERROR_OPERATION_ABORTED);
    DWORD result = tryAcquire(objects, waitAll, me);
    if (result != WAIT_TIMEOUT || milliseconds == 0) return result;
    // Checked before the first time check: a short wait on a slow thread
    // may reach its deadline before it blocks, and is no less a blocking wait.
    checkBlockingWait();
    WaiterRegistration registration(objects, me.waiter());
    for (;;) {
        if (me.terminated()) return failWait(ERROR_OPERATION_ABORTED);
        if (pastDeadlines(deadline, real)) return WAIT_TIMEOUT;
        clockBlock(lk, me.waiter(), deadline, BlockKind::Wait, real);
        result = tryAcquire(objects, waitAll, me);
        if (result != WAIT_TIMEOUT) return result;
    }
}

} // namespace qvlplat

using namespace qvlplat;

namespace {

// Resolves the handles of a wait; null (last error set) when one is bad.
bool collectObjects(DWORD count, const HANDLE* handles, bool waitAll, std::vector<std::shared_ptr<Object>>& objects)
{
    if (handles == nullptr || count == 0 || count > MAXIMUM_WAIT_OBJECTS) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    for (DWORD i = 0; i < count; ++i) {
        std::shared_ptr<Object> o = handleLookup(handles[i]);
        if (!o || !o->waitable()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return false;
        }
        // Waiting for all of one object twice has no meaning.
        if (waitAll && std::find(objects.begin(), objects.end(), o) != objects.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        objects.push_back(std::move(o));
    }
    return true;
}

} // namespace

QVL_PLAT_API DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds)
{
    return WaitForMultipleObjects(1, &h, FALSE, milliseconds);
}

QVL_PLAT_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds)
{
    return noThrow(WAIT_FAILED, [&] {
        std::vector<std::shared_ptr<Object>> objects;
        if (!collectObjects(count, handles, waitAll != FALSE, objects)) return WAIT_FAILED;
        return waitForObjects(objects, waitAll != FALSE, milliseconds);
    });
}
