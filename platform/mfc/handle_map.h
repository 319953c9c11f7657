// The handle map inside the library.
#pragma once

#include "mfcsub.h"

namespace afxmap {
CWnd* Find(HWND hwnd);
// FALSE when the window is bound already.
bool Insert(HWND hwnd, CWnd* window);
// Removes the binding when it is this object's.
void Erase(HWND hwnd, CWnd* window);
size_t Count();
void DropDeadWrappers();
} // namespace afxmap

struct AfxHandleMapAccess {
    static bool Temporary(const CWnd* w) { return w->m_temporary; }
    static void SetTemporary(CWnd* w) { w->m_temporary = true; }
};

// A new wrapper of the class matching the window's class.
CWnd* AfxMakeWrapper(HWND hwnd);

// The top-level window a window lies in (itself when it is one).
HWND AfxTopLevelOf(HWND hwnd);
