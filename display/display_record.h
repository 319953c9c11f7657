// The display record and the helpers the display library's files share.
#pragma once

#include "directdraw.h"
#include "display_errinfo.h"
#include "qvs.h"
#include "winui.h"

#include <atomic>
#include <cstdint>
#include <mutex>

struct QvsBufferNode {
    hQvbBuf buffer;
    QvsBufferNode* next;
};

inline constexpr u32 kQvsGuard = 0x51565344u; // "QVSD"

struct tQvsDispTag {
    u32 guard;
    hQvl camera;
    hQvbBuf currentBuffer;
    u32 width;
    u32 height;
    u32 bytesPerPixel;
    u32 displayFormat;
    u32 paletted;
    u32 lutFloor;
    u32 lutCeiling;
    QvsBufferNode* buffers;
    QvsErrInfo* errInfo; // null when it could not be made: no reports
    HWND window;
    HANDLE windowThread;
    DWORD windowThreadId;
    IDirectDraw* directDraw;
    IDirectDrawClipper* clipper;
    IDirectDrawSurface* primary;
    HPALETTE palette;
    DDPIXELFORMAT pixelFormat;
    WNDPROC previousProc;
    int32_t yScroll;
    int32_t xScroll;
    std::atomic<u32> windowReady;
    u32 subclassed;
    std::atomic<u32> windowClosed;
    // Painting from the client's thread and from the window thread's repaint
    // is serialised per display.
    std::mutex paintLock;
    u32 guardComplement;
};

// 0 for a live display, 8 for null, 23 for bad guard words.
eStat QvsCheck(const tQvsDisp* display);
// Reports a failure through the display's error-info record, if any.
void QvsReport(const tQvsDisp* display, const char* function, eStat code, const char* message);
// The display window procedure.
LRESULT CALLBACK QvsWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// The scroll bars: set up at initialisation, and on every WM_SIZE (the new
// client size from lParam) and WM_HSCROLL / WM_VSCROLL.
void QvsScrollBarsInit(tQvsDisp* display);
void QvsScrollOnSize(tQvsDisp* display, LPARAM lParam);
void QvsScrollOnScroll(tQvsDisp* display, bool vertical, WPARAM wParam);
// Paints the current buffer, unless an acquisition is in progress.
void QvsRepaint(tQvsDisp* display);
// Bytes per pixel of a display format.
u32 QvsBytesPerPixel(u32 displayFormat);
