// The process-wide map from window handles to the objects bound to them, and
// the wrappers it makes for windows bound to none.
#include "handle_map.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace {

std::mutex& MapLock()
{
    static std::mutex lock;
    return lock;
}

std::unordered_map<HWND, CWnd*>& Map()
{
    static auto* map = new std::unordered_map<HWND, CWnd*>; // outlives every static window object
    return *map;
}

// Wrappers of other threads' windows are not subclassed: they are dropped
// when their window is found dead (handles are never reused).
void SweepDeadWrappers(std::vector<CWnd*>* dead)
{
    for (auto it = Map().begin(); it != Map().end();) {
        if (AfxHandleMapAccess::Temporary(it->second) && !IsWindow(it->first)) {
            dead->push_back(it->second);
            it = Map().erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace

namespace afxmap {

CWnd* Find(HWND hwnd)
{
    std::lock_guard<std::mutex> guard(MapLock());
    auto it = Map().find(hwnd);
    return it == Map().end() ? nullptr : it->second;
}

bool Insert(HWND hwnd, CWnd* window)
{
    std::lock_guard<std::mutex> guard(MapLock());
    return Map().emplace(hwnd, window).second;
}

void Erase(HWND hwnd, CWnd* window)
{
    std::lock_guard<std::mutex> guard(MapLock());
    auto it = Map().find(hwnd);
    if (it != Map().end() && it->second == window) Map().erase(it);
}

size_t Count()
{
    std::lock_guard<std::mutex> guard(MapLock());
    return Map().size();
}

void DropDeadWrappers()
{
    std::vector<CWnd*> dead;
    {
        std::lock_guard<std::mutex> guard(MapLock());
        SweepDeadWrappers(&dead);
    }
    for (CWnd* w : dead) {
        w->m_hWnd = nullptr;
        delete w;
    }
}

} // namespace afxmap

size_t AfxHandleMapCount() { return afxmap::Count(); }

CWnd* CWnd::FromHandlePermanent(HWND hwnd) { return hwnd ? afxmap::Find(hwnd) : nullptr; }

CWnd* CWnd::FromHandle(HWND hwnd)
{
    if (hwnd == nullptr || !IsWindow(hwnd)) return nullptr;
    if (CWnd* bound = afxmap::Find(hwnd)) return bound;
    afxmap::DropDeadWrappers();
    CWnd* wrapper = AfxMakeWrapper(hwnd);
    AfxHandleMapAccess::SetTemporary(wrapper);
    bool const own = GetWindowThreadProcessId(hwnd, nullptr) == GetCurrentThreadId() && hwnd != GetDesktopWindow();
    if (own) {
        wrapper->Attach(hwnd);
    } else {
        wrapper->m_hWnd = hwnd;
        if (!afxmap::Insert(hwnd, wrapper)) {
            wrapper->m_hWnd = nullptr;
            delete wrapper;
            return afxmap::Find(hwnd);
        }
    }
    return wrapper;
}
