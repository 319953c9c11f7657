// Handles, geometry and message words shared by windows and GDI.
#pragma once

#include "win32.h"

typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef WORD ATOM;
typedef DWORD COLORREF;
typedef int16_t SHORT;
typedef int* LPINT;

// Every GDI and USER handle type is the same HANDLE, so the compiler accepts an HBRUSH where an
// HDC is expected.
typedef HANDLE HDC;
typedef HANDLE HGDIOBJ;
typedef HANDLE HBITMAP;
typedef HANDLE HBRUSH;
typedef HANDLE HPEN;
typedef HANDLE HFONT;
typedef HANDLE HPALETTE;
typedef HANDLE HRGN;
typedef HANDLE HMENU;
typedef HANDLE HICON;
typedef HANDLE HCURSOR;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT, *PPOINT, *LPPOINT;

typedef struct tagSIZE {
    LONG cx;
    LONG cy;
} SIZE, *PSIZE, *LPSIZE;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *PRECT, *LPRECT;
typedef const RECT* LPCRECT;

// Red is the low byte, green the next and blue the third, with the top byte zero; RGB(0x12, 0x34,
// 0x56) is 0x00563412. Each argument is cut to a byte first, so 300 becomes 44.
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#define GetRValue(c) ((BYTE)(c))
#define GetGValue(c) ((BYTE)(((WORD)(c)) >> 8))
// The byte cast drops the top byte, such as PALETTEINDEX's 0x01 flag.
#define GetBValue(c) ((BYTE)((c) >> 16))
