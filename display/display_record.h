// The display record and the helpers the display library's files share.
#pragma once

#include "directdraw.h"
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
    tQvlErrHandler handler; // the error-info record's user handler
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
    // The client area shown, in pixels (the scroll bars' pages).
    int32_t xPage;
    int32_t yPage;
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
// Calls the display's handler, if any.
void QvsReport(const tQvsDisp* display, const char* function, eStat code, const char* message);
// The display window procedure.
LRESULT CALLBACK QvsWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Bytes per pixel of a display format.
u32 QvsBytesPerPixel(u32 displayFormat);
