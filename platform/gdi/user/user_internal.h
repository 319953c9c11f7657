// Internal: the USER lock, the window table and records, the thread
// queues, and the helpers the USER files share.
//
// Locks, outermost first: the USER lock (window tree, classes, atoms,
// properties), then one lock per queue. No window procedure or timer
// procedure is ever called with either held; a cross-thread send waits
// with neither held.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gdi/gdi/region.h"
#include "gdi/gdi/surface.h"
#include "winui.h"

namespace qvlplat {
class EventObject;
}

namespace qvlui {

std::mutex& userLock();
using UserGuard = std::unique_lock<std::mutex>;

struct Queue;

struct WindowClass {
    std::string name;
    ATOM atom = 0;
    UINT style = 0;
    WNDPROC proc = nullptr;
    int clsExtra = 0;
    int wndExtra = 0;
    HINSTANCE instance = nullptr;
    HICON icon = nullptr;
    HCURSOR cursor = nullptr;
    HBRUSH background = nullptr;
    int windows = 0; // live windows of the class
};

struct Property {
    ATOM atom = 0;    // an atom key, or 0 for a text key
    std::string name; // the text key
    HANDLE data = nullptr;
};

// Fields are guarded by the USER lock.
struct Window {
    HWND hwnd = nullptr;
    uint64_t serial = 0; // order of creation in the process
    std::shared_ptr<WindowClass> cls;
    std::shared_ptr<Queue> queue; // the owning thread's (null for the desktop)
    WNDPROC proc = nullptr;
    LONG_PTR userData = 0;
    LONG_PTR id = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    HINSTANCE instance = nullptr;
    std::vector<unsigned char> extra;
    std::string text;
    Window* parent = nullptr;      // null only for the desktop
    Window* owner = nullptr;       // top-level windows only
    std::vector<Window*> children; // z-order, topmost first
    RECT rect{};                   // window rectangle in the parent's client coordinates
    RECT restore{};                // before SW_MAXIMIZE
    bool iconic = false;
    bool maximized = false;
    bool destroying = false;
    bool dead = false;
    std::vector<Property> props;
    qvl::gdi::Region update; // client coordinates
    bool erasePending = false;
    // The client area's pixels in the desktop format, retained through
    // occlusion; the DCs handed out over it (GetDC, BeginPaint).
    std::shared_ptr<qvl::gdi::Surface> buffer;
    std::vector<HDC> dcs;
    HWND lastFocus = nullptr; // top-level windows: the focus to give back on activation
    // Frame scroll bars (SB_HORZ, SB_VERT); a scroll-bar control keeps its
    // own in the SB_HORZ slot.
    SCROLLINFO scroll[2]{};
};

using WindowPtr = std::shared_ptr<Window>;

// Window table ------------------------------------------------------------

// The live window behind hwnd (USER lock held), or null.
Window* findWindowLocked(HWND hwnd);
// As findWindowLocked, taking the lock; null sets ERROR_INVALID_WINDOW_HANDLE.
WindowPtr lookupWindow(HWND hwnd);
WindowPtr sharedWindowLocked(Window* w);
Window* desktopLocked();
// Enters w into the table and gives it its handle (USER lock held).
void insertWindowLocked(const WindowPtr& w);
// Takes w out of the table: its handle is dead from now on.
void removeWindowLocked(Window* w);
// Every live window (USER lock held), in no particular order.
std::vector<Window*> allWindowsLocked();
bool isDescendantLocked(const Window* ancestor, const Window* w);
bool visibleLocked(const Window* w);
bool isOwnThreadLocked(const Window* w);
// The top-level windows, topmost first (takes the USER lock).
std::vector<HWND> topLevelHandles();

// Geometry (geometry.cpp) ---------------------------------------------------

// Insets of the window rectangle around the client area for a style.
RECT frameInsets(DWORD style);
// The caption's close box, which a window has when it has a caption and a
// system menu, in the coordinates of the window rectangle given (empty
// without one): 16 x 14 pixels at the caption's right end.
RECT closeBoxRect(const RECT& window, DWORD style);
// Client rectangle in the window's own client coordinates (0, 0, w, h).
RECT clientRectLocked(const Window* w);
// The client area's origin in screen coordinates.
POINT clientOriginLocked(const Window* w);
// Sets the window's visibility, position, size and z-order; sends
// WM_WINDOWPOSCHANGED when anything changed.
BOOL setWindowPos(const WindowPtr& w, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);

// Queues (queue.cpp) --------------------------------------------------------

struct PostedMessage {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt{}; // the cursor's screen position (input messages)
    // A mouse message of the input router: where it goes is settled again
    // when its thread reads it (see retargetMouseLocked).
    bool mouse = false;
};

struct SendRecord {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result = 0;
    std::atomic<bool> done{false};
    std::shared_ptr<Queue> sender; // null for a notification (nobody waits)
    std::function<LRESULT()> work; // set: run on the window's thread instead of its procedure
};

struct Timer {
    HWND hwnd;
    UINT_PTR id;
    UINT period;
    uint64_t dueMs;
    TIMERPROC proc;
};

// Fields but the wake event are guarded by lock.
struct Queue {
    explicit Queue(DWORD thread);
    ~Queue();
    DWORD const threadId;
    std::mutex lock;
    std::shared_ptr<qvlplat::EventObject> const wake; // auto-reset: something arrived
    std::deque<PostedMessage> posted;
    // Keys, mouse and automation tasks in the order they came: retrieved
    // after the posted messages (so a WM_CHAR a key made comes before the
    // keys behind it).
    std::deque<PostedMessage> input;
    std::deque<std::shared_ptr<SendRecord>> sends;
    std::vector<Timer> timers;
    bool quit = false;
    int quitCode = 0;
    bool ended = false;
    // The thread took a message (or a send) and has not come back since to
    // find nothing: it is still handling what it took.
    bool handling = false;
    HWND focus = nullptr; // the thread's focus window (USER lock)
};
using QueuePtr = std::shared_ptr<Queue>;

// The calling thread's queue, made on first need.
QueuePtr currentQueue();
// The calling thread's queue if it has one.
QueuePtr currentQueueIfAny();
// The queue of a thread by id, if it has one.
QueuePtr queueOfThread(DWORD threadId);
// Wakes the queue's thread from a wait for messages.
void wakeQueue(Queue& q);
// The queue's thread waits for a wake (a platform wait: WAIT_* result).
DWORD waitWake(Queue& q, DWORD milliseconds);
// Posts; false when the queue's thread has ended.
bool postTo(const QueuePtr& q, const PostedMessage& m);
// Queues an input message (behind the posted ones); false as postTo.
bool postInput(const QueuePtr& q, const PostedMessage& m);
// Delivers the sends waiting for the calling thread; true when any was.
bool deliverSends(const QueuePtr& q);
// Drops what waits in q for the window (posted messages, timers).
void purgeWindowFromQueue(Queue& q, HWND hwnd);

// Procedures and sends (send.cpp, defproc.cpp) ------------------------------

// Calls the window's current procedure with no lock held.
LRESULT callWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Runs work on the thread of the window's queue, as a send would be, and
// waits for it; at once where that is the calling thread, where the window
// has no queue or where the queue's thread has ended.
LRESULT runOnWindowThread(HWND hwnd, const std::function<LRESULT()>& work);
// Writes the message to stderr when QVL_TRACE_MESSAGES=1.
void traceMessage(const char* how, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// Painting (paint.cpp) -------------------------------------------------------

// Adds rect (client coordinates; null = the whole client area) to the
// update region (USER lock held).
void invalidateLocked(Window* w, const RECT* rect, bool erase);
void validateLocked(Window* w, const RECT* rect);
// Drops the update region outside the client area (after a resize).
void validateOutsideLocked(Window* w);
bool hasUpdateLocked(const Window* w);
// DefWindowProcA's WM_PAINT and WM_ERASEBKGND.
void defaultPaint(HWND hwnd);
LRESULT defaultErase(HWND hwnd, HDC dc);

// Timers (timers.cpp) --------------------------------------------------------

// Milliseconds until the next timer of q is due (INFINITE when none); 0
// when one is due.
DWORD msUntilNextTimer(Queue& q, uint64_t nowMs);
// Is proc the procedure of the caller's timer (hwnd, id)?
bool timerProcKnown(HWND hwnd, UINT_PTR id, TIMERPROC proc);

// Window buffers and DCs (window_dc.cpp) -----------------------------------------

// The desktop's size from the screen, its buffer, the mode-change hook
// (USER lock held, once).
void setUpDesktopLocked(Window* desktop);
// Gives w a client buffer of its client size (USER lock held).
void makeBufferLocked(Window* w);
// After a size change: a buffer of the new client size keeping what
// overlaps, and the window's DCs pointed at it.
void resizeBuffer(const WindowPtr& w);
// Releases the DCs still out on a window being destroyed.
void releaseWindowDcs(const WindowPtr& w);
// The screen rectangle of a window (frame included), or empty.
RECT screenRectOf(HWND hwnd);

// Destruction (window.cpp) ---------------------------------------------------

// Destroys the windows of the calling thread (its end).
void destroyThreadWindows(DWORD threadId);

// Counters tests read ----------------------------------------------------------
extern std::atomic<long> g_leakedProperties;

// A fault armed in the machine's fault registry for this call (by its
// exported name): true, with the result to answer and the last error set to
// ERROR_GEN_FAILURE.
bool callFaulted(const char* function, int64_t& result);

// Sets the last error and returns value.
template <class T> T fail(DWORD error, T value)
{
    SetLastError(error);
    return value;
}

} // namespace qvlui
