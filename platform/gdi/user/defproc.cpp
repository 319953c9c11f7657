// The default window procedure and key translation.
#include <algorithm>
#include <cstring>

#include "gdi/screen/compose.h"
#include "input.h"

namespace qvlui {

namespace {

LRESULT setText(HWND hwnd, LPARAM lParam)
{
    // A null lParam sets an empty text.
    const char* text = lParam ? (const char*)lParam : "";
    bool captioned;
    {
        UserGuard lk(userLock());
        Window* w = findWindowLocked(hwnd);
        if (w == nullptr) return FALSE;
        w->text = text;
        // Visibility is read under the lock, but the composition happens after the lock is
        // released. Only a window with the full caption (both bits of WS_CAPTION) that is visible
        // gets its frame recomposed.
        captioned = (w->style & WS_CAPTION) == WS_CAPTION && visibleLocked(w);
    }
    if (captioned) qvl::ui::ComposeScreen(screenRectOf(hwnd)); // the title shows in the frame
    return TRUE;
}

LRESULT getText(HWND hwnd, WPARAM capacity, LPARAM lParam)
{
    char* buffer = (char*)lParam;
    // A missing buffer or a zero capacity returns 0 and writes nothing.
    if (buffer == nullptr || capacity == 0) return 0;
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) {
        buffer[0] = '\0';
        return 0;
    }
    // The capacity counts the terminator, so a capacity of 1 yields an empty string.
    size_t const n = std::min(w->text.size(), (size_t)capacity - 1);
    memcpy(buffer, w->text.data(), n);
    buffer[n] = '\0';
    return (LRESULT)n;
}

LRESULT textLength(HWND hwnd)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    // A dead handle reports a length of 0.
    return w ? (LRESULT)w->text.size() : 0;
}

// As documented: WM_WINDOWPOSCHANGED becomes WM_SIZE and WM_MOVE, so a
// procedure that swallows it swallows those too.
void sizeAndMove(HWND hwnd, const WINDOWPOS* pos)
{
    if (pos == nullptr) return;
    RECT client;
    POINT origin;
    UINT kind;
    {
        UserGuard lk(userLock());
        Window* w = findWindowLocked(hwnd);
        if (w == nullptr) return;
        client = clientRectLocked(w);
        RECT const in = frameInsets(w->style);
        origin = POINT{w->rect.left + in.left, w->rect.top + in.top};
        // A minimized state takes precedence over a maximized one.
        kind = w->iconic ? SIZE_MINIMIZED : w->maximized ? SIZE_MAXIMIZED : SIZE_RESTORED;
    }
    // All values are read under the lock and the messages are sent after it is released. WM_SIZE
    // gets the client width and height (clientRectLocked starts at 0,0); WM_MOVE gets the client
    // origin, which is the window's position plus its frame insets.
    if (!(pos->flags & SWP_NOSIZE)) sendMessage(hwnd, WM_SIZE, kind, MAKELPARAM(client.right, client.bottom));
    if (!(pos->flags & SWP_NOMOVE)) sendMessage(hwnd, WM_MOVE, 0, MAKELPARAM(origin.x, origin.y));
}

// The character a key types: printable ASCII, Return, Backspace, Tab or
// Escape (the key's own code does not matter: punctuation keys are not in
// the printable range).
bool translatable(WPARAM character)
{
    return (character >= 0x20 && character <= 0x7E) || character == '\r' || character == '\b' || character == '\t' ||
           character == 0x1B;
}

} // namespace

} // namespace qvlui

using namespace qvlui;

QVL_PLAT_API LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE:
        return TRUE;
    case WM_SETTEXT:
        return setText(hwnd, lParam);
    case WM_GETTEXT:
        return getText(hwnd, wParam, lParam);
    case WM_GETTEXTLENGTH:
        return textLength(hwnd);
    case WM_WINDOWPOSCHANGED:
        sizeAndMove(hwnd, (const WINDOWPOS*)lParam);
        return 0;
    case WM_CLOSE:
        // The default response to WM_CLOSE destroys the window.
        DestroyWindow(hwnd);
        return 0;
    case WM_SYSCOMMAND:
        // The low four bits of a system command are masked off before comparing, so SC_CLOSE with
        // those bits set still closes the window.
        if ((wParam & 0xFFF0) == SC_CLOSE) sendMessage(hwnd, WM_CLOSE, 0, 0);
        return 0;
    case WM_PAINT:
        defaultPaint(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return defaultErase(hwnd, (HDC)wParam);
    case WM_NCLBUTTONDOWN:
        nonClientDown(hwnd, (int)wParam, POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_NCLBUTTONUP:
        continueTracking(hwnd, message);
        return 0;
    case WM_QVL_ACTIVATE:
        activateWindow(hwnd, wParam, true);
        return 0;
    case WM_QVL_RUN:
        runPostedTask(lParam);
        return 0;
    // Every message not listed returns 0.
    default:
        return 0;
    }
}

QVL_PLAT_API BOOL TranslateMessage(const MSG* msg)
{
    if (msg == nullptr || msg->message != WM_KEYDOWN) return FALSE;
    // The character is the byte in bits 16 to 23 of lParam; for example, an lParam of 0x00410001
    // gives 0x41, 'A'.
    WPARAM const character = (WPARAM)((msg->lParam >> 16) & 0xFF);
    if (!translatable(character)) return FALSE;
    // WM_CHAR is posted rather than sent, so it is handled after the current key message, and it
    // carries the original lParam unchanged.
    return PostMessageA(msg->hwnd, WM_CHAR, character, msg->lParam);
}
