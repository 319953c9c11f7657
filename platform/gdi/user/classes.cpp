// Window classes: registration, look-up, the class record of a window.
#include <strings.h>

#include <cstring>

#include "gdi/controls/controls.h"
#include "user_internal.h"

namespace qvlui {

namespace {

// Guarded by the USER lock.
std::vector<std::shared_ptr<WindowClass>>& classes()
{
    // Records are held by shared_ptr, so a record returned by findClassLocked stays alive after
    // UnregisterClassA erases it from the list.
    static auto* list = new std::vector<std::shared_ptr<WindowClass>>;
    return *list;
}

bool matches(const WindowClass& c, LPCSTR name)
{
    // An integer name matches only by atom; built-in classes have atom 0, so they can be found
    // only by text.
    if (IS_INTRESOURCE(name)) return c.atom == (ATOM)(ULONG_PTR)name;
    return strcasecmp(c.name.c_str(), name) == 0;
}

// Returns the first match in list order; the built-ins are always added before the first user
// class, because registerClass calls addBuiltinsLocked first.
std::vector<std::shared_ptr<WindowClass>>::iterator findIt(LPCSTR name)
{
    auto& list = classes();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (matches(**it, name)) return it;
    return list.end();
}

// The built-in classes (controls, dialogs, boxes) join the list on first
// need, without atoms: they are named by text only, and registering them
// never moves the atom counts tests read (USER lock held).
void addBuiltinsLocked()
{
    // This static flag is read and set only under the USER lock, and it is set before the loop, so
    // the built-ins are added once.
    static bool added = false;
    if (added) return;
    added = true;
    for (const qvlctl::BuiltinClass& b : qvlctl::builtinClasses()) {
        WindowClass c;
        c.name = b.name;
        c.style = b.style | CS_GLOBALCLASS;
        c.proc = b.proc;
        // Every built-in window gets exactly one pointer of extra bytes.
        c.wndExtra = (int)sizeof(void*);
        // Stores the system colour index plus one in place of a brush handle, following the Win32
        // convention for class backgrounds.
        c.background = (HBRUSH)(INT_PTR)(b.background + 1);
        classes().push_back(std::make_shared<WindowClass>(std::move(c)));
    }
}

ATOM registerClass(WindowClass c)
{
    // A class is refused when it has no name or no procedure, when either extra size is negative,
    // or when the window extra exceeds 4096 bytes.
    if (c.name.empty() || c.proc == nullptr || c.clsExtra < 0 || c.wndExtra < 0 || c.wndExtra > 4096)
        return fail(ERROR_INVALID_PARAMETER, (ATOM)0);
    // The atom is added before the guard is taken, because GlobalAddAtomA takes the USER lock
    // itself.
    ATOM const atom = GlobalAddAtomA(c.name.c_str());
    if (atom == 0) return 0;
    UserGuard lk(userLock());
    addBuiltinsLocked();
    // This check also refuses a built-in's name, since the built-ins are already in the list. The
    // lock is released before GlobalDeleteAtom, which takes it again, to drop the reference just
    // added. Example: registering "foo" after "Foo" raises the atom's count to 2 and then lowers
    // it back to 1.
    if (findIt(c.name.c_str()) != classes().end()) {
        lk.unlock();
        GlobalDeleteAtom(atom);
        return fail(ERROR_CLASS_ALREADY_EXISTS, (ATOM)0);
    }
    c.atom = atom;
    classes().push_back(std::make_shared<WindowClass>(std::move(c)));
    return atom;
}

// Only null and the empty string are refused; integer values always pass.
bool validClassName(LPCSTR name) { return name != nullptr && (IS_INTRESOURCE(name) || name[0] != '\0'); }

} // namespace

// The caller holds the USER lock; the returned shared_ptr keeps the record valid after the lock is
// released.
std::shared_ptr<WindowClass> findClassLocked(LPCSTR name)
{
    if (!validClassName(name)) return nullptr;
    addBuiltinsLocked();
    auto it = findIt(name);
    return it == classes().end() ? nullptr : *it;
}

} // namespace qvlui

using namespace qvlui;

namespace {

ATOM registerPlain(const WNDCLASSA* wc)
{
    // Integer class names cannot be registered, because a class needs text to create its atom
    // from.
    if (wc == nullptr || wc->lpszClassName == nullptr || IS_INTRESOURCE(wc->lpszClassName))
        return fail(ERROR_INVALID_PARAMETER, (ATOM)0);
    WindowClass c;
    c.name = wc->lpszClassName;
    c.style = wc->style;
    c.proc = wc->lpfnWndProc;
    c.clsExtra = wc->cbClsExtra;
    c.wndExtra = wc->cbWndExtra;
    c.instance = wc->hInstance;
    c.icon = wc->hIcon;
    c.cursor = wc->hCursor;
    c.background = wc->hbrBackground;
    return registerClass(std::move(c));
}

} // namespace

QVL_PLAT_API ATOM RegisterClassA(const WNDCLASSA* wc)
{
    if (int64_t forced; callFaulted("RegisterClassA", forced)) return (ATOM)forced;
    return registerPlain(wc);
}

QVL_PLAT_API ATOM RegisterClassExA(const WNDCLASSEXA* wc)
{
    if (int64_t forced; callFaulted("RegisterClassExA", forced)) return (ATOM)forced;
    if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXA)) return fail(ERROR_INVALID_PARAMETER, (ATOM)0);
    // The fields are filled in WNDCLASSA declaration order; hIconSm is dropped, and registerPlain
    // does not read the menu name.
    WNDCLASSA plain{wc->style, wc->lpfnWndProc, wc->cbClsExtra,    wc->cbWndExtra,   wc->hInstance,
                    wc->hIcon, wc->hCursor,     wc->hbrBackground, wc->lpszMenuName, wc->lpszClassName};
    return registerPlain(&plain);
}

QVL_PLAT_API BOOL UnregisterClassA(LPCSTR className, HINSTANCE)
{
    if (!validClassName(className)) return fail(ERROR_INVALID_PARAMETER, FALSE);
    UserGuard lk(userLock());
    auto it = findIt(className);
    if (it == classes().end()) return fail(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
    // A class with live windows cannot be removed.
    if ((*it)->windows > 0) return fail(ERROR_CLASS_HAS_WINDOWS, FALSE);
    // Built-in classes are the only records with atom 0.
    if ((*it)->atom == 0) return fail(ERROR_ACCESS_DENIED, FALSE); // a built-in class stays
    ATOM const atom = (*it)->atom;
    classes().erase(it);
    // The lock is released before GlobalDeleteAtom, which takes it itself.
    lk.unlock();
    GlobalDeleteAtom(atom);
    return TRUE;
}

QVL_PLAT_API BOOL GetClassInfoA(HINSTANCE, LPCSTR className, LPWNDCLASSA wc)
{
    if (wc == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    UserGuard lk(userLock());
    // On success the output carries the caller's className pointer, not the stored name, and a
    // null menu name.
    auto c = findClassLocked(className);
    if (!c) return fail(ERROR_CLASS_DOES_NOT_EXIST, FALSE);
    *wc = WNDCLASSA{c->style, c->proc,   c->clsExtra,   c->wndExtra, c->instance,
                    c->icon,  c->cursor, c->background, nullptr,     className};
    return TRUE;
}

QVL_PLAT_API int GetClassNameA(HWND hwnd, LPSTR buffer, int size)
{
    if (buffer == nullptr || size <= 0) return fail(ERROR_INVALID_PARAMETER, 0);
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, 0);
    // The name is truncated to size - 1 characters and always terminated; the return value
    // excludes the terminator.
    size_t const n = std::min(w->cls->name.size(), (size_t)size - 1);
    memcpy(buffer, w->cls->name.data(), n);
    buffer[n] = '\0';
    return (int)n;
}
