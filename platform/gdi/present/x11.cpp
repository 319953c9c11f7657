// The X11 presenter (module qvlpresent_x11): one X window showing the
// simulated screen 1:1. Its thread is the only user of Xlib: it waits on the
// X connection and a wake pipe, pushes the damaged rectangles of the
// scan-out at most 60 times a second, and hands X input to the input router.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "gdi/gdi/region.h"
#include "gdi/screen/damage.h"
#include "gdi/screen/desktop.h"
#include "gdi/screen/scanout.h"
#include "gdi/user/user_testapi.h"
#include "winui.h"

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer, reads between BEGIN and END are not reported; in other builds both macros
// do nothing.
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#define QVL_BENIGN_READS_BEGIN() AnnotateIgnoreReadsBegin(__FILE__, __LINE__)
#define QVL_BENIGN_READS_END() AnnotateIgnoreReadsEnd(__FILE__, __LINE__)
#else
#define QVL_BENIGN_READS_BEGIN() ((void)0)
#define QVL_BENIGN_READS_END() ((void)0)
#endif

// C linkage and default visibility keep the names exactly as the loader's dlsym calls look them
// up.
#define QVL_PRESENT_API extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;
// 1000000 / 60 = 16666 microseconds with integer division, so regular pushes come at most about 60
// times a second.
constexpr auto kFramePeriod = std::chrono::microseconds(1000000 / 60);

// Fields above lock are touched only by open before the thread starts, by the thread itself, and
// by destroy after it is joined. The fields below are shared with callers of Flush and Stop.
struct Presenter {
    Display* dpy = nullptr;
    Window window = 0;
    Visual* visual = nullptr;
    int depth = 0;
    GC gc = nullptr;
    XImage* image = nullptr;
    Atom wmDelete = 0;
    Cursor arrow = 0, watch = 0;
    bool waitShown = false;
    int shift[3] = {}; // red, green, blue
    int width = 0, height = 0;
    const void* screen = nullptr; // the screen surface last shown (a mode change replaces it)
    bool repaintAll = true;
    Clock::time_point lastPush{};
    int wake[2] = {-1, -1};
    std::thread thread;

    std::mutex lock; // guards what follows
    std::condition_variable cv;
    // flushAsked counts requests and flushDone holds the last ticket served. One pass of the
    // thread serves every ticket asked up to its snapshot.
    uint64_t flushAsked = 0, flushDone = 0;
    bool stopping = false;
};

// g_presenter is non-null only between a successful start and the end of stop.
std::mutex g_lock; // start and stop
Presenter* g_presenter = nullptr;

void setError(char* error, size_t size, const char* text)
{
    // snprintf truncates and terminates the text; a null or zero-size buffer is left untouched.
    if (error && size) snprintf(error, size, "%s", text);
}

// The XImage the scan-out is converted into, the size of the screen.
bool makeImage(Presenter& p)
{
    // The old image is dropped first, so a failure leaves image null and putRect then skips
    // drawing.
    if (p.image) XDestroyImage(p.image);
    p.image = nullptr;
    // 4 bytes per pixel, matching bitmap_pad 32; bytes_per_line 0 lets Xlib compute the stride.
    // Example: 640x480 gives 1228800 bytes. Once XCreateImage succeeds, XDestroyImage frees this
    // data with the image.
    char* data = (char*)calloc((size_t)p.width * (size_t)p.height, 4);
    if (!data) return false;
    p.image = XCreateImage(p.dpy, p.visual, (unsigned)p.depth, ZPixmap, 0, data, (unsigned)p.width, (unsigned)p.height,
                           32, 0);
    if (!p.image) {
        free(data);
        return false;
    }
    // Pixels are written as native words; Xlib swaps for the server if needed.
    if (p.image->bits_per_pixel == 32)
        p.image->byte_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    return true;
}

void setFixedSize(Presenter& p)
{
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    // Equal minimum and maximum ask the window manager to keep the window exactly the screen's
    // size.
    hints->flags = PMinSize | PMaxSize;
    hints->min_width = hints->max_width = p.width;
    hints->min_height = hints->max_height = p.height;
    XSetWMNormalHints(p.dpy, p.window, hints);
    XFree(hints);
}

// Follows a mode change of the simulated screen.
void followScreenSize(Presenter& p)
{
    // The surface is compared by identity, so a replaced surface forces a full repaint even when
    // its size is unchanged.
    const void* const screen = qvl::gdi::ScreenSurface().get();
    if (screen != p.screen) p.repaintAll = true;
    p.screen = screen;
    qvl::gdi::DesktopInfo const d = qvl::gdi::Desktop();
    if (d.width == p.width && d.height == p.height) return;
    p.width = d.width;
    p.height = d.height;
    XResizeWindow(p.dpy, p.window, (unsigned)p.width, (unsigned)p.height);
    setFixedSize(p);
    makeImage(p);
    p.repaintAll = true;
}

void putRect(Presenter& p, const RECT& r)
{
    // Clipped to the window; an empty result, or a missing image, draws nothing.
    RECT const area = qvl::gdi::RectIntersection(r, RECT{0, 0, p.width, p.height});
    if (qvl::gdi::RectIsEmpty(area) || !p.image) return;
    QVL_BENIGN_READS_BEGIN(); // surface memory a capture source may be writing, as a display controller reads it
    qvl::gdi::Picture const pic = qvl::ui::ScanoutPicture(area);
    QVL_BENIGN_READS_END();
    // A picture whose size does not match the requested area is skipped whole.
    if (pic.width != area.right - area.left || pic.height != area.bottom - area.top) return;
    bool const direct = p.image->bits_per_pixel == 32;
    for (int y = 0; y < pic.height; ++y) {
        // pic.rgb is packed at 3 bytes per pixel, with a row stride of width*3. The image row
        // comes from bytes_per_line at area.top+y.
        const uint8_t* s = pic.rgb.data() + (size_t)y * (size_t)pic.width * 3;
        char* row = p.image->data + (size_t)(area.top + y) * (size_t)p.image->bytes_per_line;
        for (int x = 0; x < pic.width; ++x, s += 3) {
            // Example: with shifts 16, 8 and 0, the bytes 0x12, 0x34, 0x56 give 0x123456.
            uint32_t const v =
                ((uint32_t)s[0] << p.shift[0]) | ((uint32_t)s[1] << p.shift[1]) | ((uint32_t)s[2] << p.shift[2]);
            // At 32 bits per pixel the word is stored in native order, as set in makeImage; other
            // layouts go through XPutPixel.
            if (direct)
                memcpy(row + (size_t)(area.left + x) * 4, &v, 4);
            else
                XPutPixel(p.image, area.left + x, area.top + y, v);
        }
    }
    // Only this rectangle is sent, at the same coordinates in image and window, since the image
    // covers the whole screen.
    XPutImage(p.dpy, p.window, p.gc, p.image, area.left, area.top, area.left, area.top, (unsigned)pic.width,
              (unsigned)pic.height);
}

// Pushes what changed since the last push (everything after an Expose).
void push(Presenter& p)
{
    followScreenSize(p);
    // Damage is taken even when a full repaint replaces it, so what accumulated is consumed rather
    // than pushed again on the next pass.
    qvl::gdi::Region damage = qvl::ui::TakeDamage();
    if (p.repaintAll) {
        damage = qvl::gdi::Region(RECT{0, 0, p.width, p.height});
        p.repaintAll = false;
    }
    for (const RECT& r : damage.Rects()) putRect(p, r);
    // This time stamp drives msUntilNextPush and so paces the regular pushes.
    p.lastPush = Clock::now();
}

void followCursor(Presenter& p)
{
    // XDefineCursor is called only when the wait state changes.
    bool const wait = GetCursor() == LoadCursorA(nullptr, IDC_WAIT);
    if (wait == p.waitShown) return;
    p.waitShown = wait;
    XDefineCursor(p.dpy, p.window, wait ? p.watch : p.arrow);
}

// The virtual key of an X key (0: a key the simulated keyboard lacks).
UINT virtualKey(KeySym sym, char c)
{
    switch (sym) {
    case XK_Return:
    case XK_KP_Enter:
        return VK_RETURN;
    case XK_Escape:
        return VK_ESCAPE;
    case XK_Tab:
    case XK_ISO_Left_Tab:
        return VK_TAB;
    case XK_BackSpace:
        return VK_BACK;
    case XK_Delete:
        return VK_DELETE;
    case XK_Left:
        return VK_LEFT;
    case XK_Right:
        return VK_RIGHT;
    case XK_Up:
        return VK_UP;
    case XK_Down:
        return VK_DOWN;
    case XK_Home:
        return VK_HOME;
    case XK_End:
        return VK_END;
    case XK_Prior:
        return VK_PRIOR;
    case XK_Next:
        return VK_NEXT;
    case XK_space:
        return VK_SPACE;
    default:
        break;
    }
    // Printable ASCII other than space: letters and digits become their uppercase key ('a' gives
    // 'A'), and every other symbol shares 0xDE. Bytes outside 0x21..0x7E give 0.
    if (c > 0x20 && c < 0x7F) return isalnum((unsigned char)c) ? (UINT)toupper((unsigned char)c) : 0xDEu;
    return 0;
}

void onKey(XKeyEvent& e)
{
    char text[8] = {};
    KeySym sym = NoSymbol;
    int const n = XLookupString(&e, text, sizeof text, &sym, nullptr);
    // Only single-byte text counts as a typed character.
    char c = n == 1 ? text[0] : 0;
    UINT const vk = virtualKey(sym, c);
    if (vk == 0) return;
    // Delete, Page Up/Down, End, Home and the arrows send character 0 even when XLookupString
    // produced text.
    if (vk == VK_DELETE || (vk >= VK_PRIOR && vk <= VK_DOWN)) c = 0; // keys that type nothing
    QvlUiKey(vk, e.type == KeyPress, (UINT)(unsigned char)c);
}

void onEvent(Presenter& p, XEvent& e)
{
    switch (e.type) {
    // Any Expose repaints the whole window at the next push rather than only the exposed part.
    case Expose:
        p.repaintAll = true;
        break;
    case ButtonPress:
    case ButtonRelease:
        // Only the left button is forwarded; other buttons are ignored.
        if (e.xbutton.button == Button1)
            QvlUiMouse(e.type == ButtonPress ? WM_LBUTTONDOWN : WM_LBUTTONUP, e.xbutton.x, e.xbutton.y);
        break;
    case MotionNotify:
        QvlUiMouse(WM_MOUSEMOVE, e.xmotion.x, e.xmotion.y);
        break;
    case KeyPress:
    case KeyRelease:
        onKey(e.xkey);
        break;
    case ClientMessage:
        // With WM_DELETE_WINDOW registered, the window manager's close arrives here as a
        // ClientMessage and closes the program.
        if ((Atom)e.xclient.data.l[0] == p.wmDelete) QvlUiCloseProgram();
        break;
    default:
        break;
    }
}

void handleEvents(Presenter& p)
{
    // XPending also reads from the connection, so this loop empties everything already received.
    while (XPending(p.dpy) > 0) {
        XEvent e;
        XNextEvent(p.dpy, &e);
        onEvent(p, e);
    }
}

int msUntilNextPush(const Presenter& p)
{
    // Example: a push 10 ms ago leaves 16.666 - 10 = 6.666 ms, and ceil rounds it to 7. An overdue
    // push gives 0.
    auto const left = kFramePeriod - (Clock::now() - p.lastPush);
    return left.count() <= 0 ? 0 : (int)std::chrono::ceil<std::chrono::milliseconds>(left).count();
}

void run(Presenter& p)
{
    for (;;) {
        pollfd fds[2] = {{ConnectionNumber(p.dpy), POLLIN, 0}, {p.wake[0], POLLIN, 0}};
        // Events already queued inside Xlib do not make the socket readable, so then the wait is
        // 0; otherwise it lasts until the next frame is due. Whatever poll returns, every source
        // is checked again below.
        poll(fds, 2, XPending(p.dpy) > 0 ? 0 : msUntilNextPush(p));
        char drain[64];
        // The pipe is non-blocking, so this reads until it is empty and one wake-up is not seen
        // again.
        while (read(p.wake[0], drain, sizeof drain) > 0) { }
        uint64_t asked;
        {
            std::lock_guard<std::mutex> lk(p.lock);
            // stopping is read under the lock on every pass, and the loop ends only here.
            if (p.stopping) return;
            asked = p.flushAsked;
        }
        handleEvents(p);
        // A flush pass: the first XSync collects all input sent before the request, then the
        // damage is pushed. The second XSync makes sure the server has handled the images before
        // flushDone moves.
        if (asked != p.flushDone) {
            XSync(p.dpy, False); // input sent before the request is now queued here
            handleEvents(p);
            push(p);
            XSync(p.dpy, False);
            std::lock_guard<std::mutex> lk(p.lock);
            // Set to the snapshot, so requests made after it are served on the next pass.
            p.flushDone = asked;
            p.cv.notify_all();
        } else if (msUntilNextPush(p) == 0) {
            push(p);
            XFlush(p.dpy);
        }
        followCursor(p);
    }
}

void wakeUp(Presenter& p)
{
    char const c = 1;
    // Both pipe ends are non-blocking, so this write never blocks the caller.
    ssize_t const n = write(p.wake[1], &c, 1);
    (void)n; // a full pipe wakes the thread anyway
}

// Works on a partly opened presenter: each resource is released only if it was made. It is called
// only before the thread starts or after it is joined.
void destroy(Presenter* p)
{
    if (p->image) XDestroyImage(p->image);
    if (p->gc) XFreeGC(p->dpy, p->gc);
    if (p->arrow) XFreeCursor(p->dpy, p->arrow);
    if (p->watch) XFreeCursor(p->dpy, p->watch);
    if (p->window) XDestroyWindow(p->dpy, p->window);
    if (p->dpy) XCloseDisplay(p->dpy);
    for (int fd : p->wake)
        if (fd >= 0) close(fd);
    delete p;
}

// The 24-bit TrueColor visual, its channel shifts; false when the display
// has none with 8 bits per channel.
bool pickVisual(Presenter& p)
{
    XVisualInfo vi{};
    if (!XMatchVisualInfo(p.dpy, DefaultScreen(p.dpy), 24, TrueColor, &vi)) return false;
    unsigned long const masks[3] = {vi.red_mask, vi.green_mask, vi.blue_mask};
    for (int i = 0; i < 3; ++i) {
        // Each channel mask must be 8 contiguous bits. Example: 0xFF0000 gives shift 16 and
        // 0xFF<<16 equals it, so it is accepted; 0xF0F000 also has 8 bits but gives shift 12, and
        // 0xFF000 differs, so it is rejected.
        if (masks[i] == 0 || std::popcount(masks[i]) != 8) return false;
        p.shift[i] = std::countr_zero(masks[i]);
        if ((0xFFul << p.shift[i]) != masks[i]) return false;
    }
    p.visual = vi.visual;
    p.depth = vi.depth;
    return true;
}

void makeWindow(Presenter& p)
{
    Window const root = RootWindow(p.dpy, DefaultScreen(p.dpy));
    XSetWindowAttributes a{};
    // A window whose visual may differ from its parent's needs its own colormap and border pixel,
    // which Xlib requires alongside a non-default visual.
    a.colormap = XCreateColormap(p.dpy, root, p.visual, AllocNone);
    a.background_pixel = 0;
    a.border_pixel = 0;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                   KeyReleaseMask | StructureNotifyMask;
    p.window = XCreateWindow(p.dpy, root, 0, 0, (unsigned)p.width, (unsigned)p.height, 0, p.depth, InputOutput,
                             p.visual, CWColormap | CWBackPixel | CWBorderPixel | CWEventMask, &a);
    XStoreName(p.dpy, p.window, "Simulated screen");
    setFixedSize(p);
    p.wmDelete = XInternAtom(p.dpy, "WM_DELETE_WINDOW", False);
    // Without this protocol, closing the window from the window manager would end the X connection
    // instead of sending a ClientMessage.
    XSetWMProtocols(p.dpy, p.window, &p.wmDelete, 1);
    p.gc = XCreateGC(p.dpy, p.window, 0, nullptr);
    p.arrow = XCreateFontCursor(p.dpy, XC_left_ptr);
    p.watch = XCreateFontCursor(p.dpy, XC_watch);
    XDefineCursor(p.dpy, p.window, p.arrow);
    XMapWindow(p.dpy, p.window);
    // The round trip makes the server process the window requests before start returns.
    XSync(p.dpy, False);
}

// Opens the display and makes the window, on the caller's thread (no other
// thread uses Xlib yet); a reason on failure.
const char* open(Presenter& p)
{
    // A null name makes Xlib use DISPLAY.
    p.dpy = XOpenDisplay(nullptr);
    if (!p.dpy) return "the X display named by DISPLAY cannot be opened";
    if (!pickVisual(p)) return "the X display has no 24-bit TrueColor visual; only that one is presented";
    qvl::gdi::DesktopInfo const d = qvl::gdi::Desktop();
    p.width = d.width;
    p.height = d.height;
    if (pipe(p.wake) != 0) return "the presenter's wake pipe cannot be made";
    // Non-blocking at both ends: the thread drains without blocking, and wakeUp never blocks when
    // the pipe is full.
    for (int fd : p.wake) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    makeWindow(p);
    if (!makeImage(p)) return "the presenter's image cannot be made";
    return nullptr;
}

} // namespace

QVL_PRESENT_API int QvlPresentStart(char* error, size_t size)
{
    std::lock_guard<std::mutex> lk(g_lock);
    // A second start reports success and keeps the running presenter.
    if (g_presenter) return 0;
    auto* p = new Presenter;
    // On failure, destroy releases whatever open managed to make.
    if (const char* why = open(*p)) {
        setError(error, size, why);
        destroy(p);
        return 1;
    }
    // From here on, only this thread uses Xlib.
    p->thread = std::thread([p] { run(*p); });
    g_presenter = p;
    return 0;
}

QVL_PRESENT_API void QvlPresentStop(void)
{
    std::lock_guard<std::mutex> lk(g_lock);
    Presenter* p = g_presenter;
    if (!p) return;
    // The process ending from the presenter's own thread (Xlib exits when the
    // X server goes away): nothing to wait for.
    if (std::this_thread::get_id() == p->thread.get_id()) return;
    {
        std::lock_guard<std::mutex> pl(p->lock);
        // Set under p->lock, which run checks on every pass.
        p->stopping = true;
        p->cv.notify_all();
    }
    wakeUp(*p);
    // Joined before destroy, so no Xlib object is freed while the thread still uses it.
    p->thread.join();
    g_presenter = nullptr;
    destroy(p);
}

QVL_PRESENT_API int QvlPresentFlush(unsigned timeoutMs)
{
    std::lock_guard<std::mutex> lk(g_lock); // held: Stop waits until this wait ends
    Presenter* p = g_presenter;
    if (!p) return 0;
    std::unique_lock<std::mutex> pl(p->lock);
    // Example: flushAsked goes from 4 to 5, and this call succeeds once flushDone reaches 5.
    uint64_t const ticket = ++p->flushAsked;
    wakeUp(*p);
    bool const done =
        p->cv.wait_for(pl, std::chrono::milliseconds(timeoutMs), [&] { return p->flushDone >= ticket || p->stopping; });
    // Returns 0 on timeout, or when stopping ended the wait before the ticket was served.
    return done && p->flushDone >= ticket;
}

QVL_PRESENT_API unsigned long QvlPresentWindow(void)
{
    std::lock_guard<std::mutex> lk(g_lock);
    // window is set in open before the thread starts and never changes afterwards.
    return g_presenter ? g_presenter->window : 0;
}
