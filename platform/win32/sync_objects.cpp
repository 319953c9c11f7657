// Events, mutexes and semaphores, and the names they may be created with.
#include "sync_objects.h"

#include <map>
#include <string>

#include "handle_table.h"

namespace qvlplat {

// An auto-reset event is consumed by the acquire, so the next waiter needs another set, while a
// manual-reset event stays signalled. The false result means "not abandoned", the meaning
// MutexObject::acquire gives its result.
bool EventObject::acquire(ThreadObject&)
{
    if (!manualReset_) signalled_ = false;
    return false;
}

void EventObject::set()
{
    signalled_ = true;
    wakeWaiters();
}

bool MutexObject::acquire(ThreadObject& t)
{
    // The abandoned flag is reported only once: the first acquire after abandon returns true and
    // clears it.
    bool const wasAbandoned = abandoned_;
    abandoned_ = false;
    if (owner_ != &t) {
        owner_ = &t;
        // A new owner starts from zero, so the ++ below gives 1. Each re-acquire by the owner adds
        // one, and a release must match every acquire.
        count_ = 0;
        t.takeOwnership(std::static_pointer_cast<MutexObject>(shared_from_this()));
    }
    ++count_;
    return wasAbandoned;
}

BOOL MutexObject::release(ThreadObject& t)
{
    if (owner_ != &t) {
        SetLastError(ERROR_NOT_OWNER);
        return FALSE;
    }
    if (--count_ == 0) {
        // takeOwnership was given a shared pointer to this mutex, and dropOwnership may drop it.
        // This reference keeps the object alive through wakeWaiters.
        std::shared_ptr<Object> keepAlive = shared_from_this();
        owner_ = nullptr;
        t.dropOwnership(this);
        wakeWaiters();
    }
    return TRUE;
}

void MutexObject::abandon()
{
    // Clears ownership outright, whatever the count was.
    owner_ = nullptr;
    count_ = 0;
    abandoned_ = true;
    wakeWaiters();
}

BOOL SemaphoreObject::release(LONG n, LONG* previous)
{
    if (n <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Comparing against the room left avoids computing count_ + n: with maximum 5 and count 3, n
    // of 2 succeeds and n of 3 fails.
    if (n > maximum_ - count_) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    // The previous count is written only on success.
    if (previous) *previous = count_;
    count_ += n;
    wakeWaiters();
    return TRUE;
}

namespace {

// Named objects: a second create with the same name opens the first object.
struct NameTable {
    std::mutex lock;
    // Weak pointers mean a name does not keep its object alive, and an expired entry counts as
    // free.
    std::map<std::string, std::weak_ptr<Object>> entries;
};

NameTable& names()
{
    // Allocated once and never destroyed, so the table stays usable during static destruction.
    static NameTable* t = new NameTable;
    return *t;
}

// Forgets the names whose objects are gone (name table lock held).
void pruneNames(NameTable& t)
{
    std::erase_if(t.entries, [](const auto& entry) { return entry.second.expired(); });
}

// Creates (make) or, for a name already in use by a T, opens an object and
// returns a new handle to it. Last error: 0 for a new object,
// ERROR_ALREADY_EXISTS for an opened one.
template <class T, class Make> HANDLE createObject(LPCSTR name, Make make)
{
    try {
        DWORD status = ERROR_SUCCESS;
        std::shared_ptr<Object> object;
        if (name != nullptr && name[0] != '\0') {
            NameTable& t = names();
            std::lock_guard<std::mutex> guard(t.lock);
            pruneNames(t);
            // operator[] inserts an empty entry for a new name; if make throws, that expired entry
            // is pruned on a later call.
            std::weak_ptr<Object>& entry = t.entries[name];
            object = entry.lock();
            // A name held by an object of another type fails rather than being opened.
            if (object && !std::dynamic_pointer_cast<T>(object)) {
                SetLastError(ERROR_INVALID_HANDLE);
                return nullptr;
            }
            // make runs with the name lock held, so two creators of the same name cannot both make
            // an object.
            if (object)
                status = ERROR_ALREADY_EXISTS;
            else
                entry = object = make();
        } else {
            object = make();
        }
        HANDLE h = handleInsert(std::move(object));
        SetLastError(status);
        return h;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

} // namespace
} // namespace qvlplat

using namespace qvlplat;

QVL_PLAT_API HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name)
{
    return createObject<EventObject>(
        name, [&] { return std::make_shared<EventObject>(manualReset != FALSE, initialState != FALSE); });
}

QVL_PLAT_API BOOL SetEvent(HANDLE h)
{
    return withObject<EventObject>(h, FALSE, [](EventObject& e) {
        e.set();
        return TRUE;
    });
}

QVL_PLAT_API BOOL ResetEvent(HANDLE h)
{
    return withObject<EventObject>(h, FALSE, [](EventObject& e) {
        e.reset();
        return TRUE;
    });
}

QVL_PLAT_API HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name)
{
    return createObject<MutexObject>(name, [&] {
        auto m = std::make_shared<MutexObject>();
        if (initialOwner) {
            ThreadObject& me = currentThread();
            // The initial owner takes the mutex through acquire under the dispatcher lock, so it
            // is recorded with the thread like any later acquire.
            DispatchGuard lk(dispatcherLock());
            m->acquire(me);
        }
        return m;
    });
}

QVL_PLAT_API BOOL ReleaseMutex(HANDLE h)
{
    return withObject<MutexObject>(h, FALSE, [](MutexObject& m) { return m.release(currentThread()); });
}

QVL_PLAT_API HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name)
{
    // These checks come before the name lookup. When the name is already in use, the counts are
    // ignored and the existing semaphore is opened.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return createObject<SemaphoreObject>(name,
                                         [&] { return std::make_shared<SemaphoreObject>(initialCount, maximumCount); });
}

QVL_PLAT_API BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LPLONG previousCount)
{
    return withObject<SemaphoreObject>(h, FALSE,
                                       [&](SemaphoreObject& s) { return s.release(releaseCount, previousCount); });
}
