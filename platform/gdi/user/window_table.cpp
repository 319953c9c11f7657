// The window table: handles of slot and generation, the desktop window,
// and the tree queries every USER file uses.
#include <algorithm>

#include "sim/faults.h"
#include "user_internal.h"
#include "user_testapi.h"

namespace qvlui {

namespace {

// A handle is (slot + 1) << 16 | generation: a slot's generation moves on
// at each reuse, so a stale handle names no later window until it wraps.
struct Slot {
    // Owning pointer to the window in this slot; it is null from creation until insertion and
    // again after removal.
    WindowPtr window;
    uint16_t generation = 0;
};

// All of it is reached through table(). slots is indexed by slot number. free holds released slot
// numbers, oldest first. live counts windows inserted with a parent. made numbers every insertion.
struct Table {
    std::vector<Slot> slots;
    std::vector<size_t> free;
    size_t live = 0;
    uint64_t made = 0; // windows made since start
};

// Allocated once and never deleted, so the table is not destroyed at exit, whatever order static
// objects are torn down in.
Table& table()
{
    static auto* t = new Table;
    return *t;
}

// Slot 0 with generation 0 gives 0x10000, and slot 2 with generation 5 gives 0x30005. The +1 keeps
// every handle at or above 0x10000, so null and small values never decode.
HWND handleOf(size_t slot, uint16_t generation) { return (HWND)(ULONG_PTR)(((slot + 1) << 16) | generation); }

// Checks range only, not liveness. With three slots, 0x30005 yields slot 2 and generation 5, while
// 0x40000 or anything below 0x10000 returns false.
bool decode(HWND hwnd, size_t& slot, uint16_t& generation)
{
    ULONG_PTR const v = (ULONG_PTR)hwnd;
    if (v < 0x10000 || (v >> 16) > table().slots.size()) return false;
    slot = (v >> 16) - 1;
    generation = (uint16_t)(v & 0xFFFF);
    return true;
}

LRESULT CALLBACK desktopProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

} // namespace

// Guards the table and the window tree. The public entry points here take it before calling the
// functions named Locked.
std::mutex& userLock()
{
    static auto* lock = new std::mutex;
    return *lock;
}

// Null for a handle out of range, an empty slot, or a stale generation, so a handle of a removed
// window no longer finds the slot's next window.
Window* findWindowLocked(HWND hwnd)
{
    size_t slot;
    uint16_t generation;
    if (!decode(hwnd, slot, generation)) return nullptr;
    Slot& s = table().slots[slot];
    if (!s.window || s.generation != generation) return nullptr;
    return s.window.get();
}

// Maps a raw window back to the shared owner held in its slot. The result is null when w is null
// or its handle does not decode.
WindowPtr sharedWindowLocked(Window* w)
{
    size_t slot;
    uint16_t generation;
    if (w == nullptr || !decode(w->hwnd, slot, generation)) return nullptr;
    return table().slots[slot].window;
}

// The returned shared pointer keeps the window alive after the lock is released. On failure the
// last error is ERROR_INVALID_WINDOW_HANDLE.
WindowPtr lookupWindow(HWND hwnd)
{
    UserGuard lk(userLock());
    WindowPtr w = sharedWindowLocked(findWindowLocked(hwnd));
    if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return w;
}

// Reuses the oldest freed slot, else appends one. The handle takes the slot's current generation,
// which removal has already advanced.
void insertWindowLocked(const WindowPtr& w)
{
    Table& t = table();
    size_t slot;
    if (!t.free.empty()) {
        slot = t.free.front();
        t.free.erase(t.free.begin());
    } else {
        slot = t.slots.size();
        t.slots.emplace_back();
    }
    Slot& s = t.slots[slot];
    s.window = w;
    w->hwnd = handleOf(slot, s.generation);
    w->serial = ++t.made;
    if (w->parent) ++t.live;
}

// A handle that does not decode, or a slot now holding another window, makes this a no-op, so a
// second removal changes nothing.
void removeWindowLocked(Window* w)
{
    size_t slot;
    uint16_t generation;
    if (!decode(w->hwnd, slot, generation)) return;
    Slot& s = table().slots[slot];
    if (s.window.get() != w) return;
    s.window.reset();
    ++s.generation;
    w->dead = true;
    --table().live;
    // Oldest freed first, so a slot rests as long as possible.
    table().free.push_back(slot);
}

// Only windows with a parent, in slot order.
std::vector<Window*> allWindowsLocked()
{
    std::vector<Window*> out;
    for (const Slot& s : table().slots)
        if (s.window && s.window->parent) out.push_back(s.window.get());
    return out;
}

// Built on the first call, under the caller's lock. Its slot keeps the window alive after the
// local shared pointer goes.
Window* desktopLocked()
{
    static Window* desktop = [] {
        static auto cls = std::make_shared<WindowClass>();
        cls->name = "#32769";
        cls->proc = desktopProc;
        auto w = std::make_shared<Window>();
        w->cls = cls;
        w->proc = desktopProc;
        w->style = WS_VISIBLE;
        insertWindowLocked(w);
        setUpDesktopLocked(w.get());
        return w.get();
    }();
    return desktop;
}

// Strict: a window is not its own descendant, and a null w gives false.
bool isDescendantLocked(const Window* ancestor, const Window* w)
{
    for (const Window* p = w ? w->parent : nullptr; p; p = p->parent)
        if (p == ancestor) return true;
    return false;
}

// Walks up the parent chain. Any window without WS_VISIBLE on the way makes it false; a null
// window gives true.
bool visibleLocked(const Window* w)
{
    for (; w; w = w->parent)
        if (!(w->style & WS_VISIBLE)) return false;
    return true;
}

// Copies the handles under the lock, so the caller can use them after releasing it.
std::vector<HWND> topLevelHandles()
{
    UserGuard lk(userLock());
    std::vector<HWND> out;
    for (Window* w : desktopLocked()->children) out.push_back(w->hwnd);
    return out;
}

// When a simulated fault strikes, result holds the value to return and the last error is
// ERROR_GEN_FAILURE.
bool callFaulted(const char* function, int64_t& result)
{
    if (!qvl::sim::CallFaultStrikes(function, &result)) return false;
    SetLastError(ERROR_GEN_FAILURE);
    return true;
}

// False for a window with no queue.
bool isOwnThreadLocked(const Window* w) { return w->queue && w->queue->threadId == GetCurrentThreadId(); }

} // namespace qvlui

using namespace qvlui;

QVL_PLAT_API HWND GetDesktopWindow(void)
{
    UserGuard lk(userLock());
    return desktopLocked()->hwnd;
}

QVL_PLAT_API BOOL IsWindow(HWND hwnd)
{
    UserGuard lk(userLock());
    return findWindowLocked(hwnd) != nullptr;
}

QVL_PLAT_API long QvlUiWindowCount(void)
{
    UserGuard lk(userLock());
    return (long)table().live;
}

// Returns the full count even when it exceeds max. With 5 top-level windows and max 3, it writes 3
// handles and returns 5; a null out only counts.
QVL_PLAT_API size_t QvlUiTopLevelWindows(HWND* out, size_t max)
{
    std::vector<HWND> const tops = topLevelHandles();
    for (size_t i = 0; i < tops.size() && i < max && out; ++i) out[i] = tops[i];
    return tops.size();
}
