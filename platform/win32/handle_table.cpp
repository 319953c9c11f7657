// The handle table and CloseHandle.
#include "handle_table.h"

#include <unordered_map>

#include "thread_object.h"

namespace qvlplat {
namespace {

// Maps handle values to shared objects in one process-wide table guarded by its own mutex, not the
// dispatcher lock. handleInsert draws a value from an atomic counter and enters the object.
// handleLookup returns another reference and answers the current-thread pseudo-handle without the
// table. CloseHandle removes the entry and only then, with no table lock held, lets the object
// react.
struct HandleTable {
    std::mutex lock;
    std::unordered_map<uintptr_t, std::shared_ptr<Object>> entries;
};

HandleTable& table()
{
    // Never destroyed: handles may be closed from threads still running at exit.
    static HandleTable* t = new HandleTable;
    return *t;
}

// Handle values step by 4 as Windows handles do and are never reused.
std::atomic<uintptr_t> g_nextValue{0x1000};

} // namespace

// fetch_add returns the value before the step, so handles run 0x1000, then 0x1004, and so on, with
// no value given out twice.
HANDLE handleNewValue() { return (HANDLE)g_nextValue.fetch_add(4); }

HANDLE handleInsert(std::shared_ptr<Object> object)
{
    HANDLE h = handleNewValue();
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    t.entries.emplace((uintptr_t)h, std::move(object));
    return h;
}

std::shared_ptr<Object> handleLookup(HANDLE handle)
{
    if (handle == kCurrentThreadPseudoHandle) return currentThreadShared();
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find((uintptr_t)handle);
    if (it == t.entries.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

namespace {

std::shared_ptr<Object> handleRemove(HANDLE handle)
{
    HandleTable& t = table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.entries.find((uintptr_t)handle);
    if (it == t.entries.end()) return nullptr;
    std::shared_ptr<Object> object = std::move(it->second);
    t.entries.erase(it);
    return object;
}

} // namespace
} // namespace qvlplat

using namespace qvlplat;

QVL_PLAT_API BOOL CloseHandle(HANDLE h)
{
    if (h == kCurrentThreadPseudoHandle) return TRUE;
    try {
        // The entry is gone before closeHandle runs, so closing the same value again fails with
        // ERROR_INVALID_HANDLE.
        std::shared_ptr<Object> object = handleRemove(h);
        if (!object) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        return object->closeHandle();
    } catch (...) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
}
