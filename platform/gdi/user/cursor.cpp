// The cursor and icons: the cursor is state, each change recorded.
#include <vector>

#include "input.h"
#include "user_testapi.h"

namespace qvlui {

namespace {

constexpr DWORD kErrorResourceNameNotFound = 1814u;
// Handles of the layer's cursors and its blank icon (never dereferenced).
HCURSOR const kArrow = (HCURSOR)(ULONG_PTR)0x7F00;
HCURSOR const kWait = (HCURSOR)(ULONG_PTR)0x7F02;
HICON const kBlankIcon = (HICON)(ULONG_PTR)0x7E00;

// Guarded by the USER lock.
HCURSOR g_cursor = kArrow;
std::vector<HCURSOR>& history()
{
    static auto* h = new std::vector<HCURSOR>;
    return *h;
}

} // namespace

} // namespace qvlui

using namespace qvlui;

QVL_PLAT_API HCURSOR LoadCursorA(HINSTANCE, LPCSTR name)
{
    if (name == IDC_ARROW) return kArrow;
    if (name == IDC_WAIT) return kWait;
    return fail(kErrorResourceNameNotFound, (HCURSOR) nullptr);
}

QVL_PLAT_API HCURSOR SetCursor(HCURSOR cursor)
{
    UserGuard lk(userLock());
    HCURSOR const old = g_cursor;
    if (cursor != old) {
        g_cursor = cursor;
        history().push_back(cursor);
    }
    return old;
}

QVL_PLAT_API HCURSOR GetCursor(void)
{
    UserGuard lk(userLock());
    return g_cursor;
}

QVL_PLAT_API HICON LoadIconA(HINSTANCE, LPCSTR) { return kBlankIcon; }

QVL_PLAT_API size_t QvlUiCursorHistory(HCURSOR* out, size_t max)
{
    UserGuard lk(userLock());
    auto const& h = history();
    for (size_t i = 0; i < h.size() && i < max; ++i) out[i] = h[i];
    return h.size();
}

QVL_PLAT_API void QvlUiCursorHistoryReset(void)
{
    UserGuard lk(userLock());
    history().clear();
}
