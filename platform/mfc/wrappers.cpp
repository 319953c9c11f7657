// The wrapper the handle map makes for a window bound to no object.
#include "handle_map.h"

CWnd* AfxMakeWrapper(HWND) { return new CWnd; }

CScrollBar* AfxScrollBarFromHandle(HWND) { return nullptr; }
