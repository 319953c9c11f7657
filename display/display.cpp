// The display record: creation, parameters, buffers, tear-down.
#include "display_barrier.h"
#include "status.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

namespace {

void* Alloc(size_t size)
{
    void* block = nullptr;
    // Any nonzero status from QVL_MemoryAlloc gives null; the requested size is narrowed to u32.
    if (QVL_MemoryAlloc(0, &block, static_cast<u32>(size), 0, 0) != 0) {
        return nullptr;
    }
    return block;
}

void Free(void* block)
{
    // Null is skipped, so a failed Alloc result can be passed straight through.
    if (block != nullptr) {
        QVL_MemoryFreeAndNull(0, &block);
    }
}

// The window thread: makes the display window and pumps it until the window
// is gone or WM_QUIT arrives.
DWORD WINAPI WindowThread(LPVOID parameter)
{
    auto* display = static_cast<tQvsDisp*>(parameter);
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_MENU + 1));
    wc.lpszMenuName = "MenuName";
    wc.lpszClassName = "QuorvelDisplayClass";
    // ERROR_CLASS_ALREADY_EXISTS is accepted because every display created without a window
    // registers the same class name. On failure windowReady is still set with window left null, so
    // AdoptWindow stops waiting and returns failure.
    if (RegisterClassA(&wc) == 0 && GetLastError() != 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        QvsReport(display, "QVS_WindowCreateThreadProc", QVL_ERR_SYSTEM_CALL_FAILED, "Unable to register window class");
        display->windowReady.store(1);
        return 0;
    }
    HWND hwnd = CreateWindowExA(0, "QuorvelDisplayClass", "Quorvel Display Window", WS_VISIBLE | WS_OVERLAPPEDWINDOW,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, GetDesktopWindow(), nullptr,
                                nullptr, nullptr);
    // The handle is stored before windowReady is set, so AdoptWindow, which polls windowReady,
    // reads the final handle, null included.
    display->window = hwnd;
    display->windowReady.store(1);
    if (hwnd == nullptr) {
        QvsReport(display, "QVS_WindowCreateThreadProc", QVL_ERR_SYSTEM_CALL_FAILED, "Unable to create display window");
        return 0;
    }
    // A filtered PeekMessage on a destroyed window finds nothing for ever:
    // the loop ends with the window.
    MSG msg;
    while (IsWindow(hwnd)) {
        // Only messages for this window are taken; with none waiting the thread sleeps 10 ms
        // instead of blocking, so IsWindow is checked again.
        if (!PeekMessageA(&msg, hwnd, 0, 0, PM_REMOVE)) {
            Sleep(10);
            continue;
        }
        if (msg.message == WM_QUIT) {
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // Reached when WM_QUIT ended the loop while the window still exists; the thread that created
    // the window destroys it.
    if (IsWindow(hwnd)) {
        DestroyWindow(hwnd);
    }
    return 0;
}

// With a caller's window the record uses it as it is; with null a window thread creates one and
// this call waits until that thread has stored its handle. The window is then subclassed to
// QvsWindowProc with the record in its user data, unless the user data is already set, in which
// case subclassed stays 0 and ReleaseWindow leaves the window procedure alone.
eStat AdoptWindow(tQvsDisp* display, HWND window)
{
    display->subclassed = 0;
    display->windowClosed.store(0);
    display->window = window;
    if (window == nullptr) {
        display->windowReady.store(0);
        display->windowThread = CreateThread(nullptr, 0, WindowThread, display, 0, &display->windowThreadId);
        if (display->windowThread == nullptr) {
            QvsReport(display, "QVS_DRV_DisplayCreate", QVL_ERR_SYSTEM_CALL_FAILED, "Unable to create display thread");
            return QVL_ERR_SYSTEM_CALL_FAILED;
        }
        // Polls every 100 ms; each exit path of WindowThread sets windowReady before any message
        // is pumped.
        while (display->windowReady.load() == 0) {
            Sleep(100);
        }
        if (display->window == nullptr) {
            return QVL_ERR_SYSTEM_CALL_FAILED; // reported by the window thread
        }
    }
    if (GetWindowLongPtrA(display->window, GWLP_USERDATA) != 0) {
        return 0;
    }
    display->subclassed = 1;
    display->previousProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(display->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(QvsWindowProc)));
    SetWindowLongPtrA(display->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(display));
    return 0;
}

void ReleaseDirectDraw(tQvsDisp* display)
{
    // The clipper is detached from the primary surface before either is released; if detaching
    // fails the call returns with nothing released. A Release result other than 0 means references
    // remain and is reported, but the pointer is cleared regardless.
    if (display->primary != nullptr && display->primary->SetClipper(nullptr) != DD_OK) {
        QvsReport(display, "QVS_DRV_DisplayDestroy", QVL_ERR_DIRECTDRAW_INIT_FAILED,
                  "Failed to detach DirectDraw clipper object");
        return;
    }
    if (display->clipper != nullptr) {
        display->clipper->Release();
        display->clipper = nullptr;
    }
    if (display->primary != nullptr && display->primary->Release() != 0) {
        QvsReport(display, "QVS_DRV_DisplayDestroy", QVL_ERR_DISPLAY_DESTROY_FAILED,
                  "Failed to release primary DirectDraw surface");
    }
    display->primary = nullptr;
    if (display->directDraw != nullptr && display->directDraw->Release() != 0) {
        QvsReport(display, "QVS_DRV_DisplayDestroy", QVL_ERR_DISPLAY_DESTROY_FAILED, "Failed to shut down DirectDraw");
    }
    display->directDraw = nullptr;
}

// Puts the window back as it was, ends the window thread and waits for it:
// its repaint reads the record, which is freed next.
void ReleaseWindow(tQvsDisp* display)
{
    // The previous window procedure and empty user data go back first, so QvsWindowProc stops
    // receiving messages for a record that is about to be freed.
    if (display->subclassed != 0) {
        SetWindowLongPtrA(display->window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(display->previousProc));
        SetWindowLongPtrA(display->window, GWLP_USERDATA, 0);
        display->subclassed = 0;
    }
    // A caller's window has no window thread to end.
    if (display->windowThread == nullptr) {
        return;
    }
    // WM_QUIT is posted to the window so the thread's window-filtered PeekMessage picks it up; a
    // window already gone ends the loop through IsWindow.
    if (IsWindow(display->window) && !PostMessageA(display->window, WM_QUIT, 0, 0)) {
        QvsReport(display, "QVS_DRV_DisplayDestroy", QVL_ERR_DISPLAY_DESTROY_FAILED, "Failed to Post WM_QUIT message");
    }
    WaitForSingleObject(display->windowThread, INFINITE);
    if (!CloseHandle(display->windowThread)) {
        QvsReport(display, "QVS_DRV_DisplayDestroy", QVL_ERR_DISPLAY_DESTROY_FAILED, "Failed to destroy thread");
    }
    display->windowThread = nullptr;
}

} // namespace

// The owner is the pointer BodyBufferCreate handed to QVB_BufferCreate; any failure to read it
// gives null, which QvsCheck then rejects.
tQvsDisp* QvsOwnerOf(hQvbBuf buffer)
{
    void* owner = nullptr;
    if (QVB_BufferParameterGet(buffer, QVB_BUF_OWNER, &owner) != 0) {
        return nullptr;
    }
    return static_cast<tQvsDisp*>(owner);
}

eStat QvsCheck(const tQvsDisp* display)
{
    if (display == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    // Both the guard and its complement must match; destroy zeroes both, so a freed or foreign
    // record gives QVL_ERR_INVALID_POINTER, while null gives QVL_ERR_INTERNAL.
    if (display->guard != kQvsGuard || display->guardComplement != ~kQvsGuard) {
        return QVL_ERR_INVALID_POINTER;
    }
    return 0;
}

void QvsReport(const tQvsDisp* display, const char* function, eStat code, const char* message)
{
    // Without an error record, or without a report routine in it, the failure is dropped.
    if (display != nullptr && display->errInfo != nullptr && display->errInfo->report != nullptr) {
        display->errInfo->report(function, code, message, display->errInfo);
    }
}

namespace {

eStat BodyDisplayCreate(tQvsDisp** out, void* window, hQvl camera, tQvlErrHandler handler)
{
    // No display exists yet, so failures go straight to the caller's handler.
    auto fail = [&](eStat code, const char* message) {
        if (handler != nullptr) {
            handler("QVS_DisplayCreate", code, message);
        }
        return code;
    };
    if (out == nullptr) {
        return fail(QVL_ERR_INVALID_POINTER, "Invalid Display Pointer");
    }
    *out = nullptr;
    void* block = Alloc(sizeof(tQvsDisp));
    if (block == nullptr) {
        return fail(QVL_ERR_MALLOC_FAILED, "Malloc failed tQvsDisp structure");
    }
    // The block is zeroed and then constructed in place, so members without initialisers start at
    // zero or null.
    std::memset(block, 0, sizeof(tQvsDisp));
    auto* display = new (block) tQvsDisp();
    QvsErrInfoCreate(&display->errInfo, handler); // without it the display goes on unreported
    display->guard = kQvsGuard;
    display->guardComplement = ~kQvsGuard;
    display->camera = camera;
    *out = display;
    // *out is already set, so when adopting the window fails the caller still holds a record to
    // pass to QVS_DisplayDestroy.
    return AdoptWindow(display, static_cast<HWND>(window));
}

eStat BodyDisplayDestroy(tQvsDisp** pDisplay)
{
    if (pDisplay == nullptr) {
        return QVL_ERR_INTERNAL;
    }
    tQvsDisp* display = *pDisplay;
    if (eStat status = QvsCheck(display); status != 0) {
        return status;
    }
    if (display->camera != 0) {
        u32 type = QVL_DST_PTR_INTERNAL;
        // The camera's destination pointer type is set back to QVL_DST_PTR_INTERNAL; the status of
        // this call is ignored.
        QVL_ParameterSet(display->camera, QVL_DST_PTR_TYPE, &type);
    }
    // The window first: once its thread has ended nothing paints any more.
    ReleaseWindow(display);
    // next is read before the destroy because QVS_BufferDestroy unlinks and frees this node; the
    // handle is copied since that call nulls the variable it is given.
    for (QvsBufferNode* node = display->buffers; node != nullptr;) {
        QvsBufferNode* next = node->next;
        hQvbBuf buffer = node->buffer;
        QVS_BufferDestroy(&buffer);
        node = next;
    }
    // The DirectDraw objects go only after the window thread has ended and every listed buffer is
    // destroyed.
    ReleaseDirectDraw(display);
    if (display->palette != nullptr) {
        DeleteObject(display->palette);
    }
    QvsErrInfoDestroy(&display->errInfo);
    // The guards are zeroed before the block is freed, so a stale pointer to it fails QvsCheck for
    // as long as the memory is not reused.
    display->guard = 0;
    display->guardComplement = 0;
    display->~tQvsDisp();
    Free(display);
    *pDisplay = nullptr;
    return 0;
}

eStat BodyDisplayParameterSet(tQvsDisp* display, u32 id, void* value)
{
    if (eStat status = QvsCheck(display); status != 0) {
        return status;
    }
    // value carries the buffer handle itself, not a pointer to it, and null clears the current
    // buffer. The same paint lock guards the clear in BodyBufferDestroy.
    if (id == QVS_DISP_CURRENT_BUFFER) {
        std::lock_guard lock(display->paintLock);
        display->currentBuffer = static_cast<hQvbBuf>(value);
        return 0;
    }
    // Width and height take a pointer to a u32; any other id, or a null value for these two, is
    // reported as a bad parameter.
    if ((id == QVS_DISP_WIDTH || id == QVS_DISP_HEIGHT) && value != nullptr) {
        (id == QVS_DISP_WIDTH ? display->width : display->height) = *static_cast<u32*>(value);
        return 0;
    }
    QvsReport(display, "QVS_DisplayParameterSet", QVL_ERR_BAD_PARAMETER, "Bad parameter");
    return QVL_ERR_BAD_PARAMETER;
}

eStat BodyDisplayParameterGet(tQvsDisp* display, u32 id, void* out)
{
    if (eStat status = QvsCheck(display); status != 0) {
        return status;
    }
    if (out == nullptr) {
        return QVL_ERR_BAD_PARAMETER;
    }
    // out must point to storage of the member's size: a u32 for the u cases, a pointer for the p
    // cases and a whole DDPIXELFORMAT for QVS_DISP_PIXEL_FORMAT.
    auto u = [&](u32 v) {
        *static_cast<u32*>(out) = v;
        return eStat{0};
    };
    // Handles and interfaces are written pointer-sized.
    auto p = [&](const void* v) {
        *static_cast<const void**>(out) = v;
        return eStat{0};
    };
    switch (id) {
    case QVS_DISP_WIDTH:
        return u(display->width);
    case QVS_DISP_HEIGHT:
        return u(display->height);
    case QVS_DISP_PALETTE:
        return p(display->palette);
    case QVS_DISP_WINDOW:
        return p(display->window);
    case QVS_DISP_FORMAT:
        return u(display->displayFormat);
    case QVS_DISP_PIXEL_FORMAT:
        std::memcpy(out, &display->pixelFormat, sizeof(DDPIXELFORMAT));
        return 0;
    case QVS_DISP_DIRECTDRAW:
        return p(display->directDraw);
    case QVS_DISP_CLOSED:
        return u(display->windowClosed.load());
    case QVS_DISP_XSCROLL:
        // The scroll offsets are returned as their u32 bit pattern after the cast.
        return u(static_cast<u32>(display->xScroll));
    case QVS_DISP_YSCROLL:
        return u(static_cast<u32>(display->yScroll));
    case QVS_DISP_PRIMARY:
        return p(display->primary);
    case QVS_DISP_BYTES_PER_PIXEL:
        return u(display->bytesPerPixel);
    default:
        return QVL_ERR_BAD_PARAMETER;
    }
}

eStat BodyBufferCreate(hQvbBuf* out, tQvsDisp* display, etQvbType type)
{
    if (eStat status = QvsCheck(display); status != 0) {
        return status;
    }
    // The display is passed as the buffer's owner, which is how QvsOwnerOf later maps the buffer
    // back to this record.
    if (eStat status = QVB_BufferCreate(out, type, display, display->camera, nullptr); status != 0) {
        return status;
    }
    auto* node = static_cast<QvsBufferNode*>(Alloc(sizeof(QvsBufferNode)));
    if (node == nullptr) {
        QvsReport(display, "QVS_BufferCreate", QVL_ERR_MALLOC_FAILED,
                  "Failed to create QVS buffer - insufficient memory");
        return QVL_ERR_MALLOC_FAILED;
    }
    node->buffer = *out;
    node->next = nullptr;
    // Walks to the end so the list keeps creation order, the order BodyDisplayDestroy destroys
    // buffers in.
    QvsBufferNode** tail = &display->buffers;
    while (*tail != nullptr) {
        tail = &(*tail)->next;
    }
    *tail = node;
    return 0;
}

eStat BodyBufferDestroy(hQvbBuf* buffer)
{
    if (buffer == nullptr || *buffer == nullptr) {
        return QVL_ERR_INVALID_POINTER;
    }
    tQvsDisp* display = QvsOwnerOf(*buffer);
    // A buffer whose owner is not a live display returns 0 without being destroyed.
    if (QvsCheck(display) != 0) {
        return 0; // not a display buffer: left alone
    }
    QvsBufferNode** link = &display->buffers;
    while (*link != nullptr && (*link)->buffer != *buffer) {
        link = &(*link)->next;
    }
    // A buffer missing from this display's list is likewise left alone and reported as success.
    if (*link == nullptr) {
        return 0;
    }
    QvsBufferNode* node = *link;
    *link = node->next;
    {
        // The buffer is unlinked and, under the paint lock, stops being the current buffer before
        // QVB_BufferDestroy frees it.
        std::lock_guard lock(display->paintLock);
        if (display->currentBuffer == *buffer) {
            display->currentBuffer = nullptr;
        }
    }
    eStat status = QVB_BufferDestroy(buffer);
    Free(node);
    return status;
}

eStat BodyBufferParameterSet(hQvbBuf buffer, etQvbParam id, void* value)
{
    // Passes straight through; the export adds only the barrier and its owner's error record.
    return QVB_BufferParameterSet(buffer, id, value);
}

eStat BodyBufferParameterGet(hQvbBuf buffer, etQvbParam id, void* out)
{
    return QVB_BufferParameterGet(buffer, id, out);
}

// The whole text is bounded to 255 characters, as every report's text.
void BodyErrHandlerDefault(const char* functionName, eStat code, const char* message)
{
    // With function "Open" and code 5 the text starts as a newline, "Open:  Failed with error code
    // 0x00000005." and a newline; the status text and then the quoted message follow, each append
    // cut at 255 characters.
    char text[QVL_TEXT_SIZE] = "";
    std::snprintf(text, sizeof text, "\n%s:  Failed with error code 0x%08x.\n", functionName ? functionName : "",
                  static_cast<unsigned>(code));
    QVL_ErrCodeDecode(text, code);
    if (message != nullptr && message[0] != '\0') {
        for (const char* part : {"\n\n\"", message, "\"\n)"}) QVL_ErrStrCat(text, part, sizeof text);
    }
    MessageBoxA(nullptr, text, "ERROR REPORTED by QVL Default Error Handler", MB_OK);
}

} // namespace

void QvsBarrier::Report(const char* call, Status status, const char* what) const
{
    char message[kQvsErrTextSize];
    std::snprintf(message, sizeof message, "Exception caught: %s", what);
    // The display's own record is used only while the display passes QvsCheck; otherwise the
    // barrier's handler hears it, and with neither the line goes to the debugger output.
    if (QvsCheck(display) == QVL_OK && display->errInfo != nullptr) {
        QvsReport(display, call, status, message);
    } else if (handler != nullptr) {
        handler(call, status, message);
    } else {
        char line[kQvsErrTextSize + 64];
        std::snprintf(line, sizeof line, "%s: %s (error code 0x%08x)\n", call, message, status);
        OutputDebugStringA(line);
    }
}

// Every export runs its body inside the barrier.

QVL_EXPORT eStat QVS_DisplayCreate(tQvsDisp** out, void* window, hQvl camera, tQvlErrHandler handler)
{
    // No display exists before creation, so the barrier carries the caller's handler instead.
    return QvsGuarded({nullptr, handler}, "QVS_DisplayCreate",
                      [&] { return BodyDisplayCreate(out, window, camera, handler); });
}

QVL_EXPORT eStat QVS_DisplayInit(tQvsDisp* display)
{
    return QvsGuarded({display}, "QVS_DisplayInit", [&] { return QvsDisplayInit(display); });
}

QVL_EXPORT eStat QVS_DisplayDestroy(tQvsDisp** display)
{
    // The record is read before the body runs, since the body nulls *display.
    return QvsGuarded({display != nullptr ? *display : nullptr}, "QVS_DisplayDestroy",
                      [&] { return BodyDisplayDestroy(display); });
}

QVL_EXPORT eStat QVS_DisplayParameterSet(tQvsDisp* display, u32 id, void* value)
{
    return QvsGuarded({display}, "QVS_DisplayParameterSet",
                      [&] { return BodyDisplayParameterSet(display, id, value); });
}

QVL_EXPORT eStat QVS_DisplayParameterGet(tQvsDisp* display, u32 id, void* out)
{
    return QvsGuarded({display}, "QVS_DisplayParameterGet", [&] { return BodyDisplayParameterGet(display, id, out); });
}

QVL_EXPORT eStat QVS_DisplayPaletteSet(tQvsDisp* display)
{
    return QvsGuarded({display}, "QVS_DisplayPaletteSet", [&] { return QvsDisplayPaletteSet(display); });
}

QVL_EXPORT eStat QVS_BufferCreate(hQvbBuf* buffer, tQvsDisp* display, etQvbType type)
{
    return QvsGuarded({display}, "QVS_BufferCreate", [&] { return BodyBufferCreate(buffer, display, type); });
}

QVL_EXPORT eStat QVS_BufferDestroy(hQvbBuf* buffer)
{
    // The owner is looked up before the body runs, because the body destroys the buffer and its
    // link to the owner.
    const tQvsDisp* owner = buffer != nullptr && *buffer != nullptr ? QvsOwnerOf(*buffer) : nullptr;
    return QvsGuarded({owner}, "QVS_BufferDestroy", [&] { return BodyBufferDestroy(buffer); });
}

QVL_EXPORT eStat QVS_BufferPaint(hQvbBuf buffer)
{
    return QvsGuarded({QvsOwnerOf(buffer)}, "QVS_BufferPaint", [&] { return QvsBufferPaint(buffer); });
}

QVL_EXPORT eStat QVS_BufferParameterSet(hQvbBuf buffer, etQvbParam id, void* value)
{
    return QvsGuarded({QvsOwnerOf(buffer)}, "QVS_BufferParameterSet",
                      [&] { return BodyBufferParameterSet(buffer, id, value); });
}

QVL_EXPORT eStat QVS_BufferParameterGet(hQvbBuf buffer, etQvbParam id, void* out)
{
    return QvsGuarded({QvsOwnerOf(buffer)}, "QVS_BufferParameterGet",
                      [&] { return BodyBufferParameterGet(buffer, id, out); });
}

QVL_EXPORT void QVS_ErrHandlerDefault(const char* functionName, eStat code, const char* message)
{
    // An empty barrier sends any exception report to the debugger output.
    QvsGuarded({}, "QVS_ErrHandlerDefault", [&] { BodyErrHandlerDefault(functionName, code, message); });
}
