// Reading window state and the layer's counters.
#include "gdi/user/user_testapi.h"
#include "uitest_windows.h"

namespace uitest {

// Sized from the reported length, which may exceed the real text. The string is trimmed to the
// characters actually copied, and a failure gives "".
std::string text(HWND hwnd)
{
    int const n = GetWindowTextLengthA(hwnd);
    std::string s((size_t)n + 1, '\0');
    int const got = GetWindowTextA(hwnd, s.data(), n + 1);
    s.resize((size_t)(got > 0 ? got : 0));
    return s;
}

// Reads at most 255 characters. A failure gives "".
std::string className(HWND hwnd)
{
    char name[256];
    int const n = GetClassNameA(hwnd, name, sizeof name);
    return std::string(name, (size_t)(n > 0 ? n : 0));
}

bool visible(HWND hwnd) { return IsWindowVisible(hwnd) != FALSE; }

bool enabled(HWND hwnd) { return IsWindowEnabled(hwnd) != FALSE; }

// A failed call leaves the rectangle zeroed.
RECT windowRect(HWND hwnd)
{
    RECT r{};
    GetWindowRect(hwnd, &r);
    return r;
}

RECT clientRect(HWND hwnd)
{
    RECT r{};
    GetClientRect(hwnd, &r);
    return r;
}

// Bundles the window count, the atom total and the leaked properties, in that order.
UserCounts userCounts() { return UserCounts{QvlUiWindowCount(), QvlUiAtomTotal(), QvlUiLeakedProperties()}; }

long atomReferences(ATOM atom) { return QvlUiAtomCount(atom); }

void installWindowHooks() { QvlUiInstallHooks(); }

} // namespace uitest
