// Message maps: each entry names a message (and for WM_COMMAND and WM_NOTIFY a
// notification code and an id range) and a thunk, a capture-free lambda that
// casts the window to the class that declared the map and calls the named
// member with the signature the entry macro fixes. A handler of the wrong
// signature does not compile; no member pointers are cast.
//
// Lookup walks the class's map, then its bases'; the first match wins. A
// message no map handles goes to the window's previous or default procedure.
#pragma once

#include "winui.h"

// Builds each class's handler table as a function-local static array inside GetThisMessageMap:
// BEGIN_MESSAGE_MAP opens it and END_MESSAGE_MAP closes it with the null-thunk terminator, then
// pairs it with a pointer to the base class's GetThisMessageMap. The entry macros only work
// between those two, because their lambdas use the ThisClass alias the opening macro declares and
// the parameter named w. DECLARE_MESSAGE_MAP goes in the class body, and its virtual GetMessageMap
// lets a CWnd* reach the most derived map, from which AfxFindMessageEntry follows pfnGetBaseMap
// upward. Each thunk decodes wParam and lParam into the typed arguments its entry macro fixes, so
// handlers receive parsed values rather than the raw message parameters.
class CWnd;
class CScrollBar;

// Every thunk has this one shape whatever the handler's signature. The window is downcast to the
// declaring class, which is sound only because lookup starts from that window's own most derived
// map.
typedef LRESULT (*AFX_MSG_THUNK)(CWnd* window, WPARAM wParam, LPARAM lParam);

struct AFX_MSGMAP_ENTRY {
    // Compared first. For messages other than WM_COMMAND and WM_NOTIFY the lookup ignores nCode,
    // nID and nLastID, and the entry macros leave them 0.
    UINT nMessage;
    UINT nCode; // WM_COMMAND / WM_NOTIFY notification code
    UINT nID;   // first id
    // Last id of an inclusive range. It equals nID for single-id entries, so an id matches when
    // nID <= id <= nLastID.
    UINT nLastID;
    AFX_MSG_THUNK pfn; // null ends the map
};

// One link of the chain. The root map defined for CCmdTarget has a null base link, and that null
// ends the lookup's walk.
struct AFX_MSGMAP {
    // A function rather than a stored pointer, so the base's function-local static map is built on
    // first call, whatever order the source files' statics are initialised in.
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Belongs in the class body. It ends with private:, so members written right after it are private.
#define DECLARE_MESSAGE_MAP()                                                                                          \
protected:                                                                                                             \
    static const AFX_MSGMAP* GetThisMessageMap();                                                                      \
    virtual const AFX_MSGMAP* GetMessageMap() const;                                                                   \
                                                                                                                       \
private:

// Defines both functions and opens the entries array. ThisClass is marked maybe_unused because a
// map with no entries never names it.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                                         \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }                                  \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                                                    \
    {                                                                                                                  \
        using ThisClass [[maybe_unused]] = theClass;                                                                   \
        using TheBaseClass = baseClass;                                                                                \
        static const AFX_MSGMAP_ENTRY entries[] = {

// Closes the array with the terminator the lookup stops at. TheBaseClass::GetThisMessageMap
// resolves to the nearest ancestor that declares a map, because the static member is inherited.
#define END_MESSAGE_MAP()                                                                                              \
    {                                                                                                                  \
        0, 0, 0, 0, nullptr                                                                                            \
    }                                                                                                                  \
    }                                                                                                                  \
    ;                                                                                                                  \
    static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries};                                         \
    return &map;                                                                                                       \
    }

// The member, checked against the signature, called on the window.
#define AFX_CALL(fn, Signature, ...) (static_cast<ThisClass*>(w)->*static_cast<Signature>(&ThisClass::fn))(__VA_ARGS__)

// The handler takes no arguments. wParam and lParam are dropped, so for a range entry it cannot
// tell which id fired.
#define AFX_COMMAND_ENTRY(message, code, first, last, fn)                                                              \
    {(message), (UINT)(code), (UINT)(first), (UINT)(last), [](CWnd* w, WPARAM, LPARAM) -> LRESULT {                    \
         AFX_CALL(fn, void (ThisClass::*)());                                                                          \
         return 0;                                                                                                     \
     }},
// Passes the id from the low word of wParam. For example, ON_COMMAND_RANGE(100, 104, OnPick) with
// id 102 calls OnPick(102).
#define AFX_RANGE_ENTRY(message, code, first, last, fn)                                                                \
    {(message), (UINT)(code), (UINT)(first), (UINT)(last), [](CWnd* w, WPARAM wp, LPARAM) -> LRESULT {                 \
         AFX_CALL(fn, void (ThisClass::*)(UINT), (UINT)LOWORD(wp));                                                    \
         return 0;                                                                                                     \
     }},

// Code 0 is what HIWORD(wParam) holds for menu commands. An accelerator's code 1, or any control
// notification for the same id, does not match this entry.
#define ON_COMMAND(id, fn) AFX_COMMAND_ENTRY(WM_COMMAND, 0, id, id, fn)
#define ON_COMMAND_RANGE(first, last, fn) AFX_RANGE_ENTRY(WM_COMMAND, 0, first, last, fn)
// Matches only the given notification code. The same id with another code falls through to later
// entries or to base maps.
#define ON_CONTROL(code, id, fn) AFX_COMMAND_ENTRY(WM_COMMAND, code, id, id, fn)
#define ON_CONTROL_RANGE(code, first, last, fn) AFX_RANGE_ENTRY(WM_COMMAND, code, first, last, fn)
// These fix the notification code and take a no-argument handler.
#define ON_BN_CLICKED(id, fn) ON_CONTROL(BN_CLICKED, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(CBN_SELCHANGE, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(EN_CHANGE, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(EN_KILLFOCUS, id, fn)

// The only entry whose handler's LRESULT becomes the message result; every other entry returns 0.
// Given WM_COMMAND or WM_NOTIFY it would match only code 0 and id 0, since those messages are
// always compared on code and id.
#define ON_MESSAGE(message, fn)                                                                                        \
    {(message), 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                                                \
         return AFX_CALL(fn, LRESULT(ThisClass::*)(WPARAM, LPARAM), wp, lp);                                           \
     }},

// The whole wParam, cast to UINT, is the command value, and lParam passes through unchanged.
#define ON_WM_SYSCOMMAND()                                                                                             \
    {WM_SYSCOMMAND, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                                            \
         AFX_CALL(OnSysCommand, void (ThisClass::*)(UINT, LPARAM), (UINT)wp, lp);                                      \
         return 0;                                                                                                     \
     }},
// The scroll code comes from the low word of wParam and the position from the high word, so the
// position is limited to 16 bits. lParam, the sending control's handle, is wrapped by
// AfxScrollBarFromHandle.
#define AFX_SCROLL_ENTRY(message, fn)                                                                                  \
    {(message), 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                                                \
         AFX_CALL(fn, void (ThisClass::*)(UINT, UINT, CScrollBar*), (UINT)LOWORD(wp), (UINT)HIWORD(wp),                \
                  AfxScrollBarFromHandle((HWND)lp));                                                                   \
         return 0;                                                                                                     \
     }},
// Both map to fixed member names, so the handler must be called OnHScroll or OnVScroll with that
// signature.
#define ON_WM_HSCROLL() AFX_SCROLL_ENTRY(WM_HSCROLL, OnHScroll)
#define ON_WM_VSCROLL() AFX_SCROLL_ENTRY(WM_VSCROLL, OnVScroll)
// wParam holds the window that lost focus, passed through CWnd::FromHandle.
#define ON_WM_SETFOCUS()                                                                                               \
    {WM_SETFOCUS, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM) -> LRESULT {                                                 \
         AFX_CALL(OnSetFocus, void (ThisClass::*)(CWnd*), CWnd::FromHandle((HWND)wp));                                 \
         return 0;                                                                                                     \
     }},
// For messages whose handler needs neither parameter; both are discarded.
#define AFX_VOID_ENTRY(message, fn)                                                                                    \
    {(message), 0, 0, 0, [](CWnd* w, WPARAM, LPARAM) -> LRESULT {                                                      \
         AFX_CALL(fn, void (ThisClass::*)());                                                                          \
         return 0;                                                                                                     \
     }},
#define ON_WM_DESTROY() AFX_VOID_ENTRY(WM_DESTROY, OnDestroy)
#define ON_WM_CLOSE() AFX_VOID_ENTRY(WM_CLOSE, OnClose)
// The handler gets nothing; CWnd's own OnPaint just calls Default.
#define ON_WM_PAINT() AFX_VOID_ENTRY(WM_PAINT, OnPaint)
// wParam is the sizing type, and the low and high words of lParam are the client width and height.
// For example, lParam 0x01E00280 gives width 640 and height 480.
#define ON_WM_SIZE()                                                                                                   \
    {WM_SIZE, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM lp) -> LRESULT {                                                  \
         AFX_CALL(OnSize, void (ThisClass::*)(UINT, int, int), (UINT)wp, (int)LOWORD(lp), (int)HIWORD(lp));            \
         return 0;                                                                                                     \
     }},
// wParam is the timer id, passed at full pointer width.
#define ON_WM_TIMER()                                                                                                  \
    {WM_TIMER, 0, 0, 0, [](CWnd* w, WPARAM wp, LPARAM) -> LRESULT {                                                    \
         AFX_CALL(OnTimer, void (ThisClass::*)(UINT_PTR), (UINT_PTR)wp);                                               \
         return 0;                                                                                                     \
     }},

// The scroll-bar wrapper of a control handle (null for a frame scroll bar).
CScrollBar* AfxScrollBarFromHandle(HWND hwnd);

// Finds the entry of a map chain that handles a message: for WM_COMMAND
// the code and id come from wParam, for WM_NOTIFY from the NMHDR.
const AFX_MSGMAP_ENTRY* AfxFindMessageEntry(const AFX_MSGMAP* map, UINT message, WPARAM wParam, LPARAM lParam);
