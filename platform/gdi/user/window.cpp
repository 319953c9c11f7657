// Windows: creation, destruction, the window longs, text, and the tree.
#include <algorithm>
#include <cstring>

#include "gdi/screen/compose.h"
#include "user_internal.h"

namespace qvlui {

std::shared_ptr<WindowClass> findClassLocked(LPCSTR name);
void dropPropertiesLocked(Window* w);

namespace {

// Last error set by CreateWindowExA when findClassLocked finds no class for the given name.
constexpr DWORD kErrorCannotFindClass = 1407u;
// Last error set when a WS_CHILD window is asked for with no parent handle or with the desktop as
// its parent.
constexpr DWORD kErrorChildWithoutParent = 1406u;
// Default top-level positions step diagonally: x = y = 24 * (1 + g_cascade), with g_cascade
// cycling 0..9, giving 24, 48, ... 240 and then 24 again.
constexpr int kCascadeStep = 24;
constexpr int kCascadeSteps = 10;
// Default top-level size, used only when cx is CW_USEDEFAULT; cy is replaced along with it
// whatever its value.
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;

// Next cascade step. It is read and advanced only by initialRectLocked, with the USER lock held.
int g_cascade = 0; // USER lock

// Climbs until w's parent is the root, which has no parent, and returns that direct child of the
// root. A button in a dialog on the desktop gives the dialog. The root gives itself, and null
// gives null.
Window* topLevelOf(Window* w)
{
    while (w && w->parent && w->parent->parent) w = w->parent;
    return w;
}

// A null parent marks failure. The owner then tells why: the non-null marker means an unknown
// parent handle (ERROR_INVALID_WINDOW_HANDLE), and null means a child without a usable parent.
struct Placement {
    Window* parent;
    Window* owner;
};

// Where a new window goes: a child of parent, or a top-level window owned
// by the given window's top-level ancestor. Null parent on failure.
Placement placeLocked(DWORD style, HWND parentHandle)
{
    Window* desktop = desktopLocked();
    Window* given = parentHandle ? findWindowLocked(parentHandle) : nullptr;
    // An unknown handle fails here, before the style is looked at.
    if (parentHandle && !given) return {nullptr, (Window*)1};
    if (style & WS_CHILD) {
        // A child needs a real parent other than the desktop.
        if (!given || given == desktop) return {nullptr, nullptr};
        return {given, nullptr};
    }
    // Every non-child window hangs under the desktop. Its owner is the top-level ancestor of the
    // given window, or none when no window or the desktop was given.
    return {desktop, given && given != desktop ? topLevelOf(given) : nullptr};
}

// Example: a top-level window with x and cx both CW_USEDEFAULT and g_cascade at 2 gets {72, 72,
// 712, 552}. A default x also overwrites whatever y was passed.
RECT initialRectLocked(DWORD style, int x, int y, int cx, int cy)
{
    if (!(style & WS_CHILD)) {
        if (x == CW_USEDEFAULT) {
            x = y = kCascadeStep * (1 + g_cascade);
            g_cascade = (g_cascade + 1) % kCascadeSteps;
        }
        if (cx == CW_USEDEFAULT) {
            cx = kDefaultWidth;
            cy = kDefaultHeight;
        }
    } else {
        // Children get no cascade: a default position becomes 0,0 and a default size becomes 0 by
        // 0.
        if (x == CW_USEDEFAULT) x = y = 0;
        if (cx == CW_USEDEFAULT) cx = cy = 0;
    }
    // Negative sizes clamp to zero, so right >= left and bottom >= top; cx = -5 gives right == x.
    return RECT{x, y, x + std::max(cx, 0), y + std::max(cy, 0)};
}

// Makes the record and links it into the tree (USER lock held).
WindowPtr makeWindowLocked(const std::shared_ptr<WindowClass>& cls, const QueuePtr& q, const Placement& at,
                           DWORD exStyle, DWORD style, HMENU menu, HINSTANCE instance, const RECT& rect, LPCSTR name)
{
    auto w = std::make_shared<Window>();
    w->cls = cls;
    w->queue = q;
    w->proc = cls->proc;
    // The window starts hidden. CreateWindowExA shows it only after WM_CREATE, WM_SIZE and WM_MOVE
    // when WS_VISIBLE was asked for.
    w->style = style & ~WS_VISIBLE;
    w->exStyle = exStyle;
    w->instance = instance;
    // Zeroed extra bytes, sized by the class; accessLong's default branch indexes into them.
    w->extra.assign((size_t)cls->wndExtra, 0);
    w->text = name ? name : "";
    w->parent = at.parent;
    w->owner = at.owner;
    // For a child, the menu argument is its control id, which GetDlgItem and GetDlgCtrlID read;
    // top-level windows get id 0.
    w->id = (style & WS_CHILD) ? (LONG_PTR)menu : 0;
    w->rect = rect;
    // Made after rect and style are set, since the buffer is sized from clientRectLocked.
    makeBufferLocked(w.get());
    insertWindowLocked(w);
    // Inserted at the front of the siblings, the same place reparentLocked uses.
    // GetWindow(GW_CHILD) returns this front window, and layersOfLocked emits it last, so it lies
    // on top.
    at.parent->children.insert(at.parent->children.begin(), w.get());
    // Matched by the decrement in unlinkLocked.
    ++cls->windows;
    return w;
}

// The sizes are read under the USER lock, and the messages are sent after it is released, so the
// window procedure runs without it.
void sendSizeAndMove(const WindowPtr& w)
{
    RECT client;
    POINT origin;
    {
        UserGuard lk(userLock());
        client = clientRectLocked(w.get());
        RECT const in = frameInsets(w->style);
        // Client origin in parent coordinates: the frame corner plus the style's insets. For
        // example, left 72 with a left inset of 4 gives x = 76.
        origin = POINT{w->rect.left + in.left, w->rect.top + in.top};
    }
    // clientRectLocked is 0-based, so right and bottom are the client width and height packed into
    // the LPARAM.
    sendMessage(w->hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.right, client.bottom));
    sendMessage(w->hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
}

// Pre-order list of w and its descendants.
void subtreeLocked(Window* w, std::vector<WindowPtr>& out)
{
    // Parents come before their descendants. The shared pointers keep each record alive while
    // DestroyWindow messages and unlinks it.
    out.push_back(sharedWindowLocked(w));
    for (Window* c : w->children) subtreeLocked(c, out);
}

void unlinkLocked(Window* w)
{
    if (w->parent) {
        auto& siblings = w->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
    }
    // Only top-level windows have owners (see placeLocked), so only the desktop's children are
    // scanned to clear references to w.
    for (Window* other : desktopLocked()->children)
        if (other->owner == w) other->owner = nullptr;
    --w->cls->windows;
    dropPropertiesLocked(w);
    // Drops any pending update region.
    w->update = qvl::gdi::Region();
    removeWindowLocked(w);
}

// The queue is captured under the lock. Messages still queued for the handle are purged after the
// lock is released.
void finishWindow(const WindowPtr& w)
{
    QueuePtr q;
    {
        UserGuard lk(userLock());
        q = w->queue;
        unlinkLocked(w.get());
    }
    if (q) purgeWindowFromQueue(*q, w->hwnd);
}

// Lists top-level windows owned by owner for which isOwnThreadLocked holds, the same test
// DestroyWindow applies, so the recursive destroys pass that check.
std::vector<HWND> ownedWindowsLocked(const Window* owner)
{
    std::vector<HWND> out;
    for (Window* t : desktopLocked()->children)
        if (t->owner == owner && isOwnThreadLocked(t)) out.push_back(t->hwnd);
    return out;
}

} // namespace

// Each pass picks one root of the thread's windows that is not yet being destroyed: a top-level
// window, or a child whose parent belongs to another queue. It destroys that window outside the
// lock and rescans, because every DestroyWindow unlinks a whole subtree. The loop ends when no
// candidate is left.
void destroyThreadWindows(DWORD threadId)
{
    for (;;) {
        HWND next = nullptr;
        {
            UserGuard lk(userLock());
            for (Window* w : allWindowsLocked()) {
                if (w->queue && w->queue->threadId == threadId && !w->destroying &&
                    (w->parent == desktopLocked() || w->parent->queue != w->queue)) {
                    next = w->hwnd;
                    break;
                }
            }
        }
        if (!next) return;
        DestroyWindow(next);
    }
}

} // namespace qvlui

using namespace qvlui;

QVL_PLAT_API HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y,
                                  int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
    // When callFaulted reports a forced value for this call, that value is returned as the handle
    // and nothing is created.
    if (int64_t forced; callFaulted("CreateWindowExA", forced)) return (HWND)(LONG_PTR)forced;
    QueuePtr q = currentQueue();
    if (!q) return fail(ERROR_NOT_ENOUGH_MEMORY, (HWND) nullptr);
    WindowPtr w;
    {
        UserGuard lk(userLock());
        auto cls = findClassLocked(className);
        if (!cls) return fail(kErrorCannotFindClass, (HWND) nullptr);
        Placement at = placeLocked(style, parent);
        // The Placement failure cases are mapped to their last-error values.
        if (!at.parent) return fail(at.owner ? ERROR_INVALID_WINDOW_HANDLE : kErrorChildWithoutParent, (HWND) nullptr);
        RECT const rect = initialRectLocked(style, x, y, width, height);
        w = makeWindowLocked(cls, q, at, exStyle, style, menu, instance, rect, windowName);
    }
    // The struct carries the caller's arguments, CW_USEDEFAULT included, not the rect chosen by
    // initialRectLocked.
    CREATESTRUCTA cs{param, instance, menu, parent, height, width, y, x, (LONG)style, windowName, className, exStyle};
    // A zero reply to WM_NCCREATE (in which case WM_CREATE is never sent) or -1 from WM_CREATE
    // destroys the new window.
    if (!sendMessage(w->hwnd, WM_NCCREATE, 0, (LPARAM)&cs) || sendMessage(w->hwnd, WM_CREATE, 0, (LPARAM)&cs) == -1) {
        DestroyWindow(w->hwnd);
        return fail(ERROR_INVALID_PARAMETER, (HWND) nullptr);
    }
    // The procedure may have destroyed the window during creation. Null is then returned without
    // setting an error here.
    if (!IsWindow(w->hwnd)) return nullptr;
    sendSizeAndMove(w);
    if (style & WS_VISIBLE) ShowWindow(w->hwnd, SW_SHOW);
    return w->hwnd;
}

QVL_PLAT_API BOOL DestroyWindow(HWND hwnd)
{
    WindowPtr w = lookupWindow(hwnd);
    if (!w) return FALSE;
    std::vector<HWND> owned;
    {
        UserGuard lk(userLock());
        // The desktop, and any window failing isOwnThreadLocked, cannot be destroyed.
        if (w.get() == desktopLocked() || !isOwnThreadLocked(w.get())) return fail(ERROR_ACCESS_DENIED, FALSE);
        // Re-entrant calls, for example from a WM_DESTROY handler, return TRUE without repeating
        // the work.
        if (w->destroying) return TRUE;
        // Set under the lock, so destroyThreadWindows skips this window from now on.
        w->destroying = true;
        owned = ownedWindowsLocked(w.get());
    }
    // Owned windows go first, each through its own full DestroyWindow outside the lock.
    for (HWND o : owned) DestroyWindow(o);
    if (IsWindowVisible(hwnd))
        setWindowPos(w, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    std::vector<WindowPtr> tree;
    {
        UserGuard lk(userLock());
        subtreeLocked(w.get(), tree);
        // Every descendant is marked, so nested DestroyWindow calls on them return TRUE at once.
        for (auto& d : tree) d->destroying = true;
    }
    // WM_DESTROY goes parents first and WM_NCDESTROY children first. For A containing B containing
    // C, the order is A, B, C and then C, B, A, with each window's DCs released and the window
    // unlinked right after its WM_NCDESTROY.
    for (const auto& d : tree) sendMessage(d->hwnd, WM_DESTROY, 0, 0);
    for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
        sendMessage((*it)->hwnd, WM_NCDESTROY, 0, 0);
        releaseWindowDcs(*it);
        finishWindow(*it);
    }
    return TRUE;
}

QVL_PLAT_API DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, 0u);
    // Every window reports the current process; the thread id is 0 for a window without a queue.
    if (processId) *processId = GetCurrentProcessId();
    return w->queue ? w->queue->threadId : 0;
}

namespace {

bool extraSlot(const Window* w, int index, size_t size)
{
    // Example: with 8 extra bytes, a 4-byte read at index 4 fits, but index 5 fails because 5 + 4
    // > 8.
    return index >= 0 && (size_t)index + size <= w->extra.size();
}

// Reads or writes a window long; pointer says whether the slot may be a
// pointer slot (in a 32-bit process a pointer fits a LONG, so every accessor
// reaches them). Returns false (last error set) for a bad index.
bool accessLong(Window* w, int index, bool pointer, bool write, LONG_PTR& value)
{
    // With an 8-byte LONG_PTR, GetWindowLongA and SetWindowLongA fail with ERROR_INVALID_INDEX on
    // the procedure, user data and instance slots.
    bool const pointerSlots = pointer || sizeof(LONG_PTR) == sizeof(LONG);
    LONG_PTR* field = nullptr;
    switch (index) {
    case GWLP_WNDPROC:
        field = pointerSlots ? (LONG_PTR*)&w->proc : nullptr;
        break;
    case GWLP_USERDATA:
        field = pointerSlots ? &w->userData : nullptr;
        break;
    case GWLP_HINSTANCE:
        field = pointerSlots ? (LONG_PTR*)&w->instance : nullptr;
        break;
    case GWLP_ID:
        // The id is reachable from every accessor and is stored as a full LONG_PTR.
        field = &w->id;
        break;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
        DWORD& word = index == GWL_STYLE ? w->style : w->exStyle;
        // The old value is sign-extended through LONG, so a style of 0x80000000 reads back as a
        // negative LONG_PTR; writes keep only the low 32 bits.
        LONG_PTR const old = (LONG)word;
        if (write) word = (DWORD)value;
        value = old;
        return true;
    }
    default: {
        // Pointer accessors move sizeof(LONG_PTR) bytes and the others move 4. memcpy lets the
        // index be unaligned.
        size_t const size = pointer ? sizeof(LONG_PTR) : sizeof(LONG);
        if (!extraSlot(w, index, size)) return fail(ERROR_INVALID_INDEX, false);
        LONG_PTR old = 0;
        if (pointer) {
            memcpy(&old, &w->extra[(size_t)index], size);
        } else {
            LONG v;
            memcpy(&v, &w->extra[(size_t)index], size);
            // A 4-byte read is sign-extended into the returned value.
            old = v;
        }
        if (write) {
            // A non-pointer write stores only the low 32 bits of value.
            LONG const small = (LONG)value;
            memcpy(&w->extra[(size_t)index], pointer ? (const void*)&value : (const void*)&small, size);
        }
        value = old;
        return true;
    }
    }
    // Reached only when pointerSlots blocked a pointer slot.
    if (field == nullptr) return fail(ERROR_INVALID_INDEX, false);
    LONG_PTR const old = *field;
    if (write) *field = value;
    value = old;
    return true;
}

LONG_PTR windowLong(HWND hwnd, int index, bool pointer, bool write, LONG_PTR value)
{
    // A zero window procedure is refused before the lock is taken.
    if (write && index == GWLP_WNDPROC && value == 0) return fail(ERROR_INVALID_PARAMETER, (LONG_PTR)0);
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, (LONG_PTR)0);
    // The desktop's longs can be read but never written.
    if (write && w == desktopLocked()) return fail(ERROR_ACCESS_DENIED, (LONG_PTR)0);
    if (!accessLong(w, index, pointer, write, value)) return 0;
    // Cleared on success, so a caller can tell a stored 0 from a failure.
    SetLastError(ERROR_SUCCESS);
    return value;
}

} // namespace

// Ptr variants pass pointer = true; the LONG variants below truncate the result to 32 bits.
QVL_PLAT_API LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) { return windowLong(hwnd, index, true, false, 0); }

QVL_PLAT_API LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value)
{
    return windowLong(hwnd, index, true, true, value);
}

QVL_PLAT_API LONG GetWindowLongA(HWND hwnd, int index) { return (LONG)windowLong(hwnd, index, false, false, 0); }

QVL_PLAT_API LONG SetWindowLongA(HWND hwnd, int index, LONG value)
{
    return (LONG)windowLong(hwnd, index, false, true, value);
}

// Text ----------------------------------------------------------------------

QVL_PLAT_API BOOL SetWindowTextA(HWND hwnd, LPCSTR text)
{
    if (!IsWindow(hwnd)) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // A null text is sent as an empty string; any non-zero reply counts as success.
    return sendMessage(hwnd, WM_SETTEXT, 0, (LPARAM)(text ? text : "")) ? TRUE : FALSE;
}

QVL_PLAT_API int GetWindowTextA(HWND hwnd, LPSTR buffer, int size)
{
    if (buffer == nullptr || size <= 0) return fail(ERROR_INVALID_PARAMETER, 0);
    // Cleared before the handle check, so an invalid window leaves an empty string in the buffer.
    buffer[0] = '\0';
    if (!IsWindow(hwnd)) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    // The count is whatever the window procedure returns for WM_GETTEXT.
    return (int)sendMessage(hwnd, WM_GETTEXT, (WPARAM)size, (LPARAM)buffer);
}

QVL_PLAT_API int GetWindowTextLengthA(HWND hwnd)
{
    if (!IsWindow(hwnd)) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    return (int)sendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0);
}

// Tree ------------------------------------------------------------------------

QVL_PLAT_API HWND GetParent(HWND hwnd)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, (HWND) nullptr);
    // A child reports its parent. A top-level window reports its owner, never the desktop.
    if (w->style & WS_CHILD) return w->parent->hwnd;
    return w->owner ? w->owner->hwnd : nullptr;
}

namespace {

// Moves w under p (USER lock held); the old parent, or null with the last
// error set.
HWND reparentLocked(Window* w, Window* p)
{
    if (w == nullptr || p == nullptr || w == desktopLocked()) return fail(ERROR_INVALID_WINDOW_HANDLE, (HWND) nullptr);
    // p equal to w, or any pair for which isDescendantLocked(w, p) holds, returns
    // ERROR_INVALID_PARAMETER with the tree unchanged.
    if (p == w || isDescendantLocked(w, p)) return fail(ERROR_INVALID_PARAMETER, (HWND) nullptr);
    Window* old = w->parent;
    auto& siblings = old->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), w), siblings.end());
    // Placed at the front of the new siblings, on top, as at creation.
    p->children.insert(p->children.begin(), w);
    w->parent = p;
    // Moving to the desktop clears WS_CHILD. Moving under another window does not set it, so
    // GetParent on such a window still reports its owner.
    if (p == desktopLocked()) w->style &= ~WS_CHILD;
    return old->hwnd;
}

} // namespace

// The window keeps its position in its new parent's client coordinates; the
// screen is composed where it was and where it is now.
QVL_PLAT_API HWND SetParent(HWND child, HWND newParent)
{
    // Visibility and the old screen rectangle are captured before the move, so both the old and
    // the new area can be composed.
    bool const shown = IsWindowVisible(child) != FALSE;
    RECT const before = shown ? screenRectOf(child) : RECT{0, 0, 0, 0};
    HWND old;
    {
        UserGuard lk(userLock());
        // A null newParent means the desktop; an unknown handle fails inside reparentLocked.
        old = reparentLocked(findWindowLocked(child), newParent ? findWindowLocked(newParent) : desktopLocked());
    }
    if (old == nullptr) return nullptr;
    qvl::ui::ComposeScreen(before);
    if (IsWindowVisible(child)) qvl::ui::ComposeScreen(screenRectOf(child));
    return old;
}

QVL_PLAT_API BOOL IsChild(HWND parent, HWND hwnd)
{
    UserGuard lk(userLock());
    Window* p = findWindowLocked(parent);
    Window* w = findWindowLocked(hwnd);
    if (!p || !w) return FALSE;
    // The walk upward stops at the first window without WS_CHILD. IsChild(dialog, button) is TRUE,
    // but IsChild(desktop, dialog) is FALSE for a top-level dialog.
    for (Window* c = w; c && (c->style & WS_CHILD); c = c->parent)
        if (c->parent == p) return TRUE;
    return FALSE;
}

QVL_PLAT_API HWND GetWindow(HWND hwnd, UINT relation)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, (HWND) nullptr);
    // The front child is the topmost one (see makeWindowLocked).
    if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front()->hwnd;
    if (relation == GW_OWNER) return w->owner ? w->owner->hwnd : nullptr;
    // The desktop has no parent and therefore no siblings.
    if (!w->parent) return nullptr;
    const auto& s = w->parent->children;
    size_t const i = (size_t)(std::find(s.begin(), s.end(), w) - s.begin());
    switch (relation) {
    case GW_HWNDFIRST:
        return s.front()->hwnd;
    case GW_HWNDLAST:
        return s.back()->hwnd;
    case GW_HWNDNEXT:
        // i is w's index among its siblings; the ends of the list give null.
        return i + 1 < s.size() ? s[i + 1]->hwnd : nullptr;
    case GW_HWNDPREV:
        return i > 0 ? s[i - 1]->hwnd : nullptr;
    default:
        return fail(ERROR_INVALID_PARAMETER, (HWND) nullptr);
    }
}

QVL_PLAT_API HWND GetDlgItem(HWND dialog, int id)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(dialog);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, (HWND) nullptr);
    // Only direct children are searched, and the first id match wins.
    for (Window* c : w->children)
        if (c->id == id) return c->hwnd;
    return fail(ERROR_INVALID_PARAMETER, (HWND) nullptr);
}

QVL_PLAT_API int GetDlgCtrlID(HWND hwnd)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    // Top-level windows report 0 even though their id slot can be set through GWLP_ID.
    return (w->style & WS_CHILD) ? (int)w->id : 0;
}

QVL_PLAT_API BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text)
{
    HWND item = GetDlgItem(dialog, id);
    // GetDlgItem has already set the last error when the id is not found.
    return item ? SetWindowTextA(item, text) : FALSE;
}

QVL_PLAT_API UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int size)
{
    // Cleared before the lookup, so a missing item leaves an empty string.
    if (buffer && size > 0) buffer[0] = '\0';
    HWND item = GetDlgItem(dialog, id);
    return item ? (UINT)GetWindowTextA(item, buffer, size) : 0;
}

QVL_PLAT_API BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned)
{
    // In signed mode the bits are reinterpreted, so 0xFFFFFFFF is written as "-1".
    std::string const text = isSigned ? std::to_string((int)value) : std::to_string(value);
    return SetDlgItemTextA(dialog, id, text.c_str());
}

QVL_PLAT_API UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned)
{
    if (translated) *translated = FALSE;
    char text[64];
    if (GetDlgItemTextA(dialog, id, text, sizeof text) == 0) return 0;
    const char* p = text;
    while (*p == ' ') ++p;
    bool const negative = isSigned && *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return 0;
    unsigned long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (unsigned)(*p - '0');
        // Checked after every digit. The signed bound 0x80000000 admits 2147483648 so that
        // "-2147483648" parses; without a minus sign it is rejected below. "4294967296" fails in
        // unsigned mode.
        if (v > (isSigned ? 0x80000000ull : 0xFFFFFFFFull)) return 0;
    }
    while (*p == ' ') ++p;
    // Trailing spaces are allowed, but any other leftover character fails. An unsigned text whose
    // first character is '-' is rejected.
    if (*p != '\0' || (isSigned && !negative && v > 0x7FFFFFFFull) || (!isSigned && text[0] == '-')) return 0;
    if (translated) *translated = TRUE;
    // A negative value is returned in two's complement: "-5" gives 0xFFFFFFFB.
    return negative ? (UINT)(-(long long)v) : (UINT)v;
}
