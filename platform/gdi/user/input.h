// Internal: the input router, focus and activation, the cursor, and tasks
// run on a window's thread.
#pragma once

#include <functional>

#include "user_internal.h"

namespace qvlui {

// The top-level ancestor of w (w itself for a top-level window).
Window* topLevelLocked(Window* w);
// The deepest visible window under a screen point, children first in
// z-order; null over the desktop (USER lock held).
Window* windowAtLocked(POINT screen);
// The hit code of a screen point inside w's window rectangle.
int hitTestLocked(const Window* w, POINT screen);
// w or one of its ancestors is disabled, or its top-level window's owner is
// (a modal window is up).
bool inputBlockedLocked(const Window* w);
// Screen rectangle of a window's frame scroll bar (SB_HORZ, SB_VERT).
RECT frameBarRectLocked(const Window* w, int bar);

// Router entry points (any thread): mouse (WM_LBUTTONDOWN, WM_LBUTTONUP,
// WM_MOUSEMOVE at a screen point) and keys.
void routeMouse(UINT message, POINT screen);
void routeKey(UINT vk, bool down, char character);

// Settles again where a mouse message of the router goes, as its thread
// reads it: to the capture window as it is now, else to the window under its
// point. Updates the message (client or non-client, its coordinates) and
// gives the queue of its window; false when it now goes nowhere (a move
// over a non-client part, a disabled window, the desktop). USER lock held.
bool retargetMouseLocked(PostedMessage& m, QueuePtr& queue);

// Keeps the thread's key state and message position as of the messages it
// retrieves.
void noteRetrieved(const MSG& m);

// Mouse tracking without a nested loop: the window takes the capture and
// each later WM_MOUSEMOVE and WM_LBUTTONUP reaching DefWindowProcA for it
// calls step with the screen point of the message (up true at the
// release, which ends the tracking and the capture). One per thread.
using TrackStep = std::function<void(POINT screen, bool up)>;
void startTracking(HWND hwnd, TrackStep step);
// DefWindowProcA's mouse messages: true when a tracking took it.
bool continueTracking(HWND hwnd, UINT message);

// Activation on the window's own thread (WM_QVL_ACTIVATE, SetActiveWindow).
HWND activateWindow(HWND top, WPARAM how, bool restoreFocus);
// The calling thread's focus window if it is alive (USER lock held).
HWND focusLocked(const Queue& q);
// The capture window and the active window if alive (USER lock held).
HWND captureLocked();
HWND activeLocked();

// DefWindowProcA's non-client click: close box, caption drag, frame scroll
// bars.
void nonClientDown(HWND hwnd, int hit, POINT screen);
// Starts tracking a scroll-bar gesture at a screen point: arrows and pages
// report at once, the thumb reports while dragged; target gets message
// (WM_HSCROLL or WM_VSCROLL, lParam = control or null) and SB_ENDSCROLL at
// the release.
void trackScrollBar(HWND target, UINT message, HWND control, const RECT& barScreen, bool vertical,
                    const SCROLLINFO& info, POINT start);
// Parts of a scroll bar: arrows of 16 px at each end, the thumb between.
RECT scrollThumbRect(const RECT& bar, bool vertical, const SCROLLINFO& info);
// Draws a scroll bar in a rectangle of the DC: its track, the two arrow
// buttons and, while the range exceeds the page, the thumb (else the arrows
// are greyed). The frame's bars and the scroll-bar control look alike.
void paintScrollBar(HDC dc, const RECT& bar, bool vertical, const SCROLLINFO& info);
// Draws the caption's close box (closeBoxRect): a raised button with a cross.
void paintCloseBox(HDC dc, const RECT& box);

// Runs a registered task for WM_QVL_RUN (tokens never registered are
// ignored: a posted message cannot make the layer call an address).
void runPostedTask(LPARAM token);
// Registers a task and returns its token; takes it back unrun.
LPARAM registerTask(std::function<void()> fn);
std::function<void()> takeTask(LPARAM token);

// The cursor record (cursor.cpp).
void recordCursor(HCURSOR cursor);

} // namespace qvlui
