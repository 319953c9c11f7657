// Thread queues: posting, retrieval order and filters, the pending query
// on another thread's window, and the end of a queue's thread.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "input.h"
#include "user_testapi.h"
#include "win32/handle_table.h"
#include "win32/platform_clock.h"
#include "win32/sync_objects.h"

namespace qvlui {

using qvlplat::dispatcherLock;
using qvlplat::DispatchGuard;

namespace {

constexpr DWORD kErrorInvalidThreadId = 1444u;
HWND const kThreadMessagesOnly = (HWND)(LONG_PTR)-1;

struct Registry {
    std::mutex lock;
    std::map<DWORD, std::weak_ptr<Queue>> queues;
};

Registry& registry()
{
    static auto* r = new Registry;
    return *r;
}

// Ends the thread's queue when the thread ends: its windows are destroyed
// on the thread, and senders still waiting on it are answered 0.
struct QueueHolder {
    QueuePtr queue;
    ~QueueHolder() { endCurrentThreadQueue(); }
    void endCurrentThreadQueue();
};

thread_local QueueHolder t_queue;

// The calling thread's holder. The thread's platform record is made first,
// so that it outlives the holder (thread-local objects end in the reverse
// order of their making) and the windows die while the thread still knows
// who it is.
QueueHolder& holder()
{
    (void)GetCurrentThreadId();
    return t_queue;
}

void QueueHolder::endCurrentThreadQueue()
{
    if (!queue) return;
    QueuePtr q = queue;
    destroyThreadWindows(q->threadId);
    std::deque<std::shared_ptr<SendRecord>> pending;
    {
        std::lock_guard<std::mutex> lk(q->lock);
        q->ended = true;
        pending.swap(q->sends);
        q->posted.clear();
        q->input.clear();
        q->timers.clear();
    }
    for (const auto& s : pending) {
        s->result = 0;
        s->done = true;
        if (s->sender) wakeQueue(*s->sender);
    }
    {
        std::lock_guard<std::mutex> lk(registry().lock);
        registry().queues.erase(q->threadId);
    }
    queue.reset();
}

void threadEnding() { holder().endCurrentThreadQueue(); }

} // namespace

Queue::Queue(DWORD thread) : threadId(thread), wake(std::make_shared<qvlplat::EventObject>(false, false)) { }

Queue::~Queue() = default;

QueuePtr currentQueueIfAny() { return holder().queue; }

QueuePtr currentQueue()
{
    QueueHolder& h = holder();
    if (!h.queue) {
        auto q = std::make_shared<Queue>(GetCurrentThreadId());
        {
            std::lock_guard<std::mutex> lk(registry().lock);
            registry().queues[q->threadId] = q;
        }
        qvlplat::setThreadExitHook(threadEnding);
        h.queue = q;
    }
    return h.queue;
}

QueuePtr queueOfThread(DWORD threadId)
{
    std::lock_guard<std::mutex> lk(registry().lock);
    auto it = registry().queues.find(threadId);
    return it == registry().queues.end() ? nullptr : it->second.lock();
}

void wakeQueue(Queue& q)
{
    DispatchGuard lk(dispatcherLock());
    q.wake->set();
}

DWORD waitWake(Queue& q, DWORD milliseconds)
{
    std::vector<std::shared_ptr<qvlplat::Object>> const objects{q.wake};
    return qvlplat::waitForObjects(objects, false, milliseconds);
}

namespace {

bool queueMessage(const QueuePtr& q, std::deque<PostedMessage> Queue::*list, const PostedMessage& m)
{
    {
        std::lock_guard<std::mutex> lk(q->lock);
        if (q->ended) return false;
        ((*q).*list).push_back(m);
    }
    wakeQueue(*q);
    return true;
}

} // namespace

bool postTo(const QueuePtr& q, const PostedMessage& m) { return queueMessage(q, &Queue::posted, m); }

bool postInput(const QueuePtr& q, const PostedMessage& m) { return queueMessage(q, &Queue::input, m); }

void purgeWindowFromQueue(Queue& q, HWND hwnd)
{
    std::lock_guard<std::mutex> lk(q.lock);
    for (auto* p : {&q.posted, &q.input})
        p->erase(std::remove_if(p->begin(), p->end(), [hwnd](const PostedMessage& m) { return m.hwnd == hwnd; }),
                 p->end());
    auto& t = q.timers;
    t.erase(std::remove_if(t.begin(), t.end(), [hwnd](const Timer& x) { return x.hwnd == hwnd; }), t.end());
}

namespace {

struct Filter {
    HWND hwnd;
    UINT min;
    UINT max;
};

bool inRange(const Filter& f, UINT message)
{
    if (f.min == 0 && f.max == 0) return true;
    return message >= f.min && message <= f.max;
}

// Does a message for target (null = thread message) pass the window filter?
// USER lock held.
bool windowPasses(const Filter& f, HWND target)
{
    if (f.hwnd == kThreadMessagesOnly) return target == nullptr;
    if (f.hwnd == nullptr) return true;
    if (target == nullptr) return false;
    if (target == f.hwnd) return true;
    Window* filter = findWindowLocked(f.hwnd);
    Window* w = findWindowLocked(target);
    return filter && w && isDescendantLocked(filter, w);
}

MSG toMsg(const PostedMessage& m) { return MSG{m.hwnd, m.message, m.wParam, m.lParam, m.time, m.pt}; }

DWORD now() { return timeGetTime(); }

// Steps 2 and 3: the oldest posted (then input) message passing the
// filters; messages for dead windows are dropped on the way. USER lock and
// q.lock held.
bool takePostedLocked(std::deque<PostedMessage>& p, const Filter& f, bool remove, MSG& out)
{
    for (auto it = p.begin(); it != p.end();) {
        if (it->hwnd && !findWindowLocked(it->hwnd)) {
            it = p.erase(it);
            continue;
        }
        if (inRange(f, it->message) && windowPasses(f, it->hwnd)) {
            out = toMsg(*it);
            if (remove) p.erase(it);
            return true;
        }
        ++it;
    }
    return false;
}

// Step 4: a visible window of the thread with an update region.
bool findPaintLocked(Queue& q, const Filter& f, MSG& out)
{
    if (!inRange(f, WM_PAINT) || f.hwnd == kThreadMessagesOnly) return false;
    for (Window* w : allWindowsLocked()) {
        if (w->queue.get() != &q || w->destroying || !visibleLocked(w) || !hasUpdateLocked(w)) continue;
        if (!windowPasses(f, w->hwnd)) continue;
        out = MSG{w->hwnd, WM_PAINT, 0, 0, now(), POINT{0, 0}};
        return true;
    }
    return false;
}

// Step 5: a due timer; taking it restarts its period.
bool takeTimerLocked(Queue& q, const Filter& f, bool remove, MSG& out)
{
    if (!inRange(f, WM_TIMER)) return false;
    uint64_t const t = QvlClockNowMs();
    for (Timer& x : q.timers) {
        if (x.dueMs > t || !windowPasses(f, x.hwnd)) continue;
        out = MSG{x.hwnd, WM_TIMER, x.id, (LPARAM)x.proc, (DWORD)t, POINT{0, 0}};
        if (remove) x.dueMs = t + x.period;
        return true;
    }
    return false;
}

using Moved = std::vector<std::pair<QueuePtr, PostedMessage>>;

// Mouse input goes where the capture and the windows send it when the
// thread reads it, not where they sent it when it came: a capture that the
// messages before it took or released (a second click on a scroll arrow
// while the first is being handled) decides. A message that now belongs to
// another thread's window is moved to that thread; one that goes nowhere is
// dropped. USER lock and q.lock held.
void retargetInputLocked(Queue& q, Moved& moved)
{
    for (auto it = q.input.begin(); it != q.input.end();) {
        QueuePtr to;
        if (!it->mouse) {
            ++it;
        } else if (!retargetMouseLocked(*it, to)) {
            it = q.input.erase(it);
        } else if (to.get() != &q) {
            moved.emplace_back(to, *it);
            it = q.input.erase(it);
        } else {
            ++it;
        }
    }
}

// Looks once under the USER lock and q.lock.
bool peekLocked(Queue& q, const Filter& f, bool remove, MSG& out, Moved& moved)
{
    retargetInputLocked(q, moved);
    bool found = takePostedLocked(q.posted, f, remove, out) || takePostedLocked(q.input, f, remove, out);
    // WM_QUIT is retrieved whatever the filters, as documented.
    bool const quit = !found && q.quit;
    if (quit) {
        out = MSG{nullptr, WM_QUIT, (WPARAM)q.quitCode, 0, now(), POINT{0, 0}};
        if (remove) q.quit = false;
        found = true;
    }
    found = found || findPaintLocked(q, f, out) || takeTimerLocked(q, f, remove, out);
    // Taking a message starts handling it (WM_QUIT ends the thread's loop
    // instead); finding nothing means the thread is done with what it took.
    if (!found)
        q.handling = false;
    else if (remove && !quit)
        q.handling = true;
    return found;
}

// One look at the caller's queue in retrieval order (sends already
// delivered).
bool peekOnce(Queue& q, const Filter& f, bool remove, MSG& out)
{
    Moved moved;
    bool found;
    {
        UserGuard ul(userLock());
        std::lock_guard<std::mutex> lk(q.lock);
        found = peekLocked(q, f, remove, out, moved);
    }
    for (const auto& [to, m] : moved) postInput(to, m);
    if (found && remove) noteRetrieved(out);
    return found;
}

// The pending query on another thread's window: the oldest posted message
// for the window or a descendant within the range, under the owner's lock.
BOOL peekForeign(LPMSG msg, Window* w, const Filter& f)
{
    QueuePtr q = w->queue;
    std::lock_guard<std::mutex> lk(q->lock);
    if (q->ended) return FALSE;
    for (const auto* list : {&q->posted, &q->input})
        for (const PostedMessage& m : *list) {
            if (!inRange(f, m.message) || !m.hwnd) continue;
            Window* target = findWindowLocked(m.hwnd);
            if (target && (target == w || isDescendantLocked(w, target))) {
                *msg = toMsg(m);
                return TRUE;
            }
        }
    return FALSE;
}

// Waits until something arrives or the next timer is due. False when the
// wait failed (the thread was terminated).
bool waitForInput(const QueuePtr& q)
{
    DWORD timeout;
    {
        std::lock_guard<std::mutex> lk(q->lock);
        if (!q->sends.empty()) return true;
        timeout = msUntilNextTimer(*q, QvlClockNowMs());
    }
    if (timeout == 0) return true;
    return waitWake(*q, timeout) != WAIT_FAILED;
}

// Retrieval on the caller's queue: sends, then peekOnce; waits when asked.
BOOL retrieve(LPMSG msg, const Filter& f, bool remove, bool wait)
{
    QueuePtr q = currentQueue();
    if (!q) return FALSE;
    for (;;) {
        deliverSends(q);
        if (peekOnce(*q, f, remove, *msg)) return TRUE;
        if (!wait || !waitForInput(q)) return FALSE;
    }
}

bool validFilterWindow(HWND hwnd) { return hwnd == nullptr || hwnd == kThreadMessagesOnly || IsWindow(hwnd); }

} // namespace

} // namespace qvlui

using namespace qvlui;

QVL_PLAT_API BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax, UINT removeFlags)
{
    if (msg == nullptr) return fail(ERROR_INVALID_PARAMETER, FALSE);
    Filter const f{hwnd, filterMin, filterMax};
    if (hwnd != nullptr && hwnd != kThreadMessagesOnly) {
        UserGuard ul(userLock());
        Window* w = findWindowLocked(hwnd);
        if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        if (w->queue && !isOwnThreadLocked(w)) {
            if (removeFlags & PM_REMOVE) return fail(ERROR_ACCESS_DENIED, FALSE);
            return peekForeign(msg, w, f);
        }
    }
    return qvlplat::noThrow((BOOL)FALSE, [&] { return retrieve(msg, f, (removeFlags & PM_REMOVE) != 0, false); });
}

QVL_PLAT_API BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filterMin, UINT filterMax)
{
    if (msg == nullptr || !validFilterWindow(hwnd)) return fail(ERROR_INVALID_PARAMETER, (BOOL)-1);
    if (!retrieve(msg, Filter{hwnd, filterMin, filterMax}, true, true)) return -1;
    return msg->message == WM_QUIT ? FALSE : TRUE;
}

QVL_PLAT_API BOOL WaitMessage(void)
{
    QueuePtr q = currentQueue();
    if (!q) return FALSE;
    {
        MSG m;
        deliverSends(q);
        if (peekOnce(*q, Filter{nullptr, 0, 0}, false, m)) return TRUE;
    }
    return waitForInput(q) ? TRUE : FALSE;
}

QVL_PLAT_API BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (int64_t forced; callFaulted("PostMessageA", forced)) return (BOOL)forced;
    if (hwnd == nullptr) return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam);
    QueuePtr q;
    {
        UserGuard ul(userLock());
        Window* w = findWindowLocked(hwnd);
        if (w == nullptr || !w->queue || w->destroying) return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
        q = w->queue;
    }
    if (!postTo(q, PostedMessage{hwnd, message, wParam, lParam, timeGetTime()}))
        return fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    return TRUE;
}

QVL_PLAT_API BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam)
{
    QueuePtr q = threadId == GetCurrentThreadId() ? currentQueue() : queueOfThread(threadId);
    if (!q || !postTo(q, PostedMessage{nullptr, message, wParam, lParam, timeGetTime()}))
        return fail(kErrorInvalidThreadId, FALSE);
    return TRUE;
}

QVL_PLAT_API void PostQuitMessage(int exitCode)
{
    QueuePtr q = currentQueue();
    if (!q) return;
    {
        std::lock_guard<std::mutex> lk(q->lock);
        q->quit = true;
        q->quitCode = exitCode;
    }
    wakeQueue(*q);
}

QVL_PLAT_API BOOL QvlUiQueueIdle(DWORD threadId)
{
    QueuePtr q = queueOfThread(threadId);
    if (!q) return TRUE;
    UserGuard ul(userLock());
    std::lock_guard<std::mutex> lk(q->lock);
    MSG m;
    Filter const all{nullptr, 0, 0};
    bool const paint = findPaintLocked(*q, all, m);
    bool const timer = msUntilNextTimer(*q, QvlClockNowMs()) == 0;
    return !q->handling && q->sends.empty() && q->posted.empty() && q->input.empty() && !q->quit && !paint && !timer;
}
