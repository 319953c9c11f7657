// Finding windows by caption, class, id path and text.
#include "uitest_windows.h"

#include "gdi/user/user_testapi.h"

namespace uitest {

// Starts with 64 slots. The call returns the full count, and whenever that exceeds the slots the
// vector grows to it and asks again, so windows created in between are still caught.
std::vector<HWND> topLevelWindows()
{
    std::vector<HWND> out(64);
    for (;;) {
        size_t const n = QvlUiTopLevelWindows(out.data(), out.size());
        if (n <= out.size()) {
            out.resize(n);
            return out;
        }
        out.resize(n);
    }
}

// Takes the first window whose caption matches exactly. An empty class matches any class.
HWND findTopLevel(const std::string& caption, const std::string& cls)
{
    for (HWND h : topLevelWindows())
        if (text(h) == caption && (cls.empty() || className(h) == cls)) return h;
    return nullptr;
}

// Each id is looked up among the children found by the previous step. An empty path returns the
// parent itself.
HWND findById(HWND parent, const std::vector<int>& idPath)
{
    HWND at = parent;
    for (int id : idPath) {
        at = GetDlgItem(at, id);
        if (at == nullptr) return nullptr;
    }
    return at;
}

// Depth-first, with each child tested before its own subtree. The parent itself is never tested.
HWND findByText(HWND parent, const std::string& wanted)
{
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        if (text(c) == wanted) return c;
        if (HWND below = findByText(c, wanted)) return below;
    }
    return nullptr;
}

} // namespace uitest
