// Global atoms and window properties.
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "user_internal.h"
#include "user_testapi.h"

namespace qvlui {

// Incremented only by dropPropertiesLocked and never lowered here; it is atomic so
// QvlUiLeakedProperties can read it without taking the USER lock.
std::atomic<long> g_leakedProperties{0};

namespace {

// String atoms are handed out from this value up to 0xFFFF; values below it are integer atoms,
// which never get a table entry or a reference count.
constexpr ATOM kFirstAtom = 0xC000;

// One string atom: the name as first added, and the number of GlobalAddAtomA calls not yet matched
// by GlobalDeleteAtom; the entry is erased when the count reaches zero.
struct AtomEntry {
    std::string name;
    long count = 0;
};

// Guarded by the USER lock.
std::map<ATOM, AtomEntry>& atoms()
{
    // The table is created with new and never deleted here, so it remains usable during static
    // destruction.
    static auto* table = new std::map<ATOM, AtomEntry>;
    return *table;
}

// "#123" names the integer atom 123 (below 0xC000); 0 otherwise.
ATOM integerAtom(LPCSTR name)
{
    // An integer-resource pointer value is taken as the atom itself, whatever its range.
    if (IS_INTRESOURCE(name)) return (ATOM)(ULONG_PTR)name;
    if (name[0] != '#' || name[1] == '\0') return 0;
    char* end = nullptr;
    // The whole rest of the name must be decimal digits. "#123" gives 123; "#12x" stops at 'x' and
    // gives 0; "#0" and "#49152" fall outside 1..0xBFFF and give 0, so GlobalAddAtomA stores them
    // as ordinary text names.
    unsigned long v = strtoul(name + 1, &end, 10);
    return *end == '\0' && v > 0 && v < kFirstAtom ? (ATOM)v : 0;
}

// Linear scan compared case-insensitively, so "Foo" and "FOO" share one atom; the caller holds the
// USER lock.
ATOM findLocked(LPCSTR name)
{
    for (const auto& [atom, entry] : atoms())
        if (strcasecmp(entry.name.c_str(), name) == 0) return atom;
    return 0;
}

// Returns the lowest unused value from 0xC000, or 0 once all 16384 values are taken; the unsigned
// counter lets the loop reach 0xFFFF and end.
ATOM nextFreeLocked()
{
    for (unsigned a = kFirstAtom; a <= 0xFFFF; ++a)
        if (atoms().count((ATOM)a) == 0) return (ATOM)a;
    return 0;
}

// A text name must be non-empty and shorter than 256 characters; an integer-resource value passes
// with no further check.
bool validName(LPCSTR name)
{
    return name != nullptr && (IS_INTRESOURCE(name) || (name[0] != '\0' && strlen(name) < 256));
}

// The key of a property: an atom or a text.
bool sameKey(const Property& p, LPCSTR name)
{
    // An integer name matches only an atom-keyed property. A text name matches an atom-keyed
    // property when that atom's table name equals it case-insensitively, so a property set under
    // the atom of "Foo" is found by the text "foo". Otherwise it matches a text-keyed property by
    // case-insensitive text.
    if (IS_INTRESOURCE(name)) return p.atom == (ATOM)(ULONG_PTR)name;
    if (p.atom != 0) {
        auto it = atoms().find(p.atom);
        return it != atoms().end() && strcasecmp(it->second.name.c_str(), name) == 0;
    }
    return strcasecmp(p.name.c_str(), name) == 0;
}

// Returns the first property in insertion order that matches, or null.
Property* findProp(Window* w, LPCSTR name)
{
    for (Property& p : w->props)
        if (sameKey(p, name)) return &p;
    return nullptr;
}

} // namespace

// Removes the properties left on a window being destroyed; counts them.
void dropPropertiesLocked(Window* w)
{
    // The count is taken before clearing, so each property left on the window adds one to the leak
    // total.
    g_leakedProperties += (long)w->props.size();
    w->props.clear();
}

} // namespace qvlui

using namespace qvlui;

QVL_PLAT_API ATOM GlobalAddAtomA(LPCSTR name)
{
    // When callFaulted reports a forced result, that value is returned before any validation or
    // table change.
    if (int64_t forced; callFaulted("GlobalAddAtomA", forced)) return (ATOM)forced;
    if (!validName(name)) return fail(ERROR_INVALID_PARAMETER, (ATOM)0);
    // Integer atoms are returned directly, with no table entry and no reference taken.
    if (ATOM a = integerAtom(name)) return a;
    if (IS_INTRESOURCE(name)) return fail(ERROR_INVALID_PARAMETER, (ATOM)0);
    UserGuard lk(userLock());
    // A known name reuses its atom; only an unknown name takes a new value.
    ATOM a = findLocked(name);
    if (a == 0) {
        a = nextFreeLocked();
        if (a == 0) return fail(ERROR_NOT_ENOUGH_MEMORY, (ATOM)0);
        atoms()[a].name = name;
    }
    // operator[] created the entry with count 0 at the line above. Example: adding "Foo" to an
    // empty table gives 0xC000 with count 1; adding "foo" afterwards returns 0xC000 again with
    // count 2.
    ++atoms()[a].count;
    return a;
}

QVL_PLAT_API ATOM GlobalDeleteAtom(ATOM atom)
{
    // Integer atoms carry no references, so deleting one does nothing and returns 0, the success
    // value.
    if (atom < kFirstAtom) return 0;
    UserGuard lk(userLock());
    auto it = atoms().find(atom);
    // Failure returns the atom itself, because 0 means success for this call.
    if (it == atoms().end()) return fail(ERROR_INVALID_HANDLE, atom);
    // Erasing at zero frees the value, so nextFreeLocked can hand it out again.
    if (--it->second.count == 0) atoms().erase(it);
    return 0;
}

QVL_PLAT_API ATOM GlobalFindAtomA(LPCSTR name)
{
    if (!validName(name)) return fail(ERROR_INVALID_PARAMETER, (ATOM)0);
    // Integer atoms are reported as found even if they were never added.
    if (ATOM a = integerAtom(name)) return a;
    UserGuard lk(userLock());
    ATOM a = IS_INTRESOURCE(name) ? 0 : findLocked(name);
    return a != 0 ? a : fail(ERROR_FILE_NOT_FOUND, (ATOM)0);
}

QVL_PLAT_API UINT GlobalGetAtomNameA(ATOM atom, LPSTR buffer, int size)
{
    if (buffer == nullptr || size <= 0) return fail(ERROR_INVALID_PARAMETER, 0u);
    std::string name;
    // Integer atoms are written back as text, for example 123 as "#123"; atom 0 goes to the table
    // and fails there.
    if (atom > 0 && atom < kFirstAtom) {
        name = "#" + std::to_string(atom);
    } else {
        UserGuard lk(userLock());
        auto it = atoms().find(atom);
        if (it == atoms().end()) return fail(ERROR_INVALID_HANDLE, 0u);
        name = it->second.name;
    }
    // The return value excludes the terminator. Example: "Hello" with size 4 writes "Hel" and
    // returns 3.
    size_t const n = std::min(name.size(), (size_t)size - 1);
    memcpy(buffer, name.data(), n);
    buffer[n] = '\0';
    return (UINT)n;
}

QVL_PLAT_API BOOL SetPropA(HWND hwnd, LPCSTR name, HANDLE data)
{
    if (int64_t forced; callFaulted("SetPropA", forced)) return (BOOL)forced;
    if (!validName(name)) return fail(ERROR_INVALID_PARAMETER, FALSE);
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    // An existing key only has its data replaced, so SetPropA never stacks a second property under
    // a name it can find.
    if (Property* p = findProp(w, name)) {
        p->data = data;
        return TRUE;
    }
    Property p;
    // An integer key is stored as an atom without adding a reference to it; a text key is stored
    // by value.
    if (IS_INTRESOURCE(name))
        p.atom = (ATOM)(ULONG_PTR)name;
    else
        p.name = name;
    p.data = data;
    w->props.push_back(std::move(p));
    return TRUE;
}

namespace {

// Finds the property of a window and reads it, removing it when asked.
HANDLE takeProp(HWND hwnd, LPCSTR name, bool remove)
{
    // An invalid name returns null without setting an error code.
    if (!validName(name)) return nullptr;
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, (HANDLE) nullptr);
    Property* p = findProp(w, name);
    // A missing property returns null with no error code, which is the same result as a property
    // whose stored data is null.
    if (p == nullptr) return nullptr;
    // The data is read before erasing, because the erase invalidates p.
    HANDLE data = p->data;
    // The element's index is found from its distance to data(), and then converted to an iterator
    // for erase.
    if (remove) w->props.erase(w->props.begin() + (p - w->props.data()));
    return data;
}

} // namespace

QVL_PLAT_API HANDLE GetPropA(HWND hwnd, LPCSTR name) { return takeProp(hwnd, name, false); }

QVL_PLAT_API HANDLE RemovePropA(HWND hwnd, LPCSTR name) { return takeProp(hwnd, name, true); }

// Returns the reference count, or 0 for an unknown atom or an integer atom.
QVL_PLAT_API long QvlUiAtomCount(ATOM atom)
{
    UserGuard lk(userLock());
    auto it = atoms().find(atom);
    return it == atoms().end() ? 0 : it->second.count;
}

// This total includes atoms taken by class registration, because registerClass adds its name
// through GlobalAddAtomA.
QVL_PLAT_API long QvlUiAtomTotal(void)
{
    UserGuard lk(userLock());
    return (long)atoms().size();
}

// The atomic counter is read without the USER lock.
QVL_PLAT_API long QvlUiLeakedProperties(void) { return g_leakedProperties.load(); }
