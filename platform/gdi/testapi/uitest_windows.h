// Automation of windows for tests and tools: find windows, pump a thread's
// queue until it is idle, read window state and the layer's counters.
#pragma once

#include <string>
#include <vector>

#include "gdi/screen/picture.h"
#include "winui.h"

namespace uitest {

// Finding -------------------------------------------------------------------

// Live top-level windows, topmost first.
std::vector<HWND> topLevelWindows();
// The topmost top-level window with this caption (and class, when given),
// or null.
HWND findTopLevel(const std::string& caption, const std::string& className = "");
// A descendant of parent by a path of control ids ({id, id of its child,
// ...}), or null.
HWND findById(HWND parent, const std::vector<int>& idPath);
// The first descendant of parent (depth first, z-order) with this text.
HWND findByText(HWND parent, const std::string& text);

// Pumping -------------------------------------------------------------------

struct PumpResult {
    bool idle = false; // nothing left: no send, posted message, paint or due timer
    bool quit = false; // WM_QUIT was retrieved (and is not redispatched)
    int quitCode = 0;
    size_t dispatched = 0;
    std::string lastMessages; // the last messages dispatched, on a livelock
};

// Runs the application pump (translate and dispatch) on the calling thread
// until its queue is idle. A step bound turns a livelock into a result
// with idle false and the last messages dispatched.
PumpResult pump(size_t stepBound = 100000);
// Is the thread idle now: nothing waits in its queue and it has handled what
// it took (a thread without a queue is)?
bool idle(DWORD threadId);
// Waits, in real time up to timeoutMs, until the thread is idle.
bool waitIdle(DWORD threadId, DWORD timeoutMs);

// Pictures ------------------------------------------------------------------

// The screen as the display shows it.
qvl::gdi::Picture capture();
// A window's client area (with its frame when asked): as seen on the
// screen, covered parts included, or alone, composed from its own buffer
// and its children's whatever covers it.
enum class Capture { AsSeen, Alone };
qvl::gdi::Picture capture(HWND hwnd, Capture mode = Capture::AsSeen, bool withFrame = false);

// Reading -------------------------------------------------------------------

std::string text(HWND hwnd);
std::string className(HWND hwnd);
bool visible(HWND hwnd);
bool enabled(HWND hwnd);
RECT windowRect(HWND hwnd);
RECT clientRect(HWND hwnd);

// Leak counters of the layer.
struct UserCounts {
    long windows;
    long atoms;
    long leakedProperties;
};
UserCounts userCounts();
// References held on a global atom.
long atomReferences(ATOM atom);

// Installs again the hooks the windowing layer gives the GDI and
// DirectDraw, after a test replaced them with its own.
void installWindowHooks();

} // namespace uitest

#include "uitest_controls.h"
