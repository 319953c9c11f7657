// Calling window procedures and sending messages: direct on the window's
// thread, queued to another thread with the sender delivering sends made
// to itself while it waits.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "user_internal.h"
#include "win32/handle_table.h"

namespace qvlui {

namespace {

// Depth of queued sends this thread is delivering, nested ones included; only deliver changes it,
// so a send made on the window's own thread leaves it unchanged.
thread_local int t_inSend = 0;

bool tracing()
{
    // The variable is read once, on the first call, and the answer is kept for the rest of the
    // process; only the exact value "1" turns tracing on.
    static bool const on = [] {
        const char* v = getenv("QVL_TRACE_MESSAGES");
        return v && strcmp(v, "1") == 0;
    }();
    return on;
}

// Delivers one queued send on the target's thread.
void deliver(SendRecord& s)
{
    traceMessage("recv", s.hwnd, s.message, s.wParam, s.lParam);
    ++t_inSend;
    // A window destroyed while the send waited leaves result at 0; when work is set, it runs
    // instead of the window procedure.
    if (IsWindow(s.hwnd)) s.result = s.work ? s.work() : callWindow(s.hwnd, s.message, s.wParam, s.lParam);
    --t_inSend;
    // done is stored after result, so a sender that sees done reads the final result; a
    // notification has no sender to wake.
    s.done = true;
    if (s.sender) wakeQueue(*s.sender);
}

// Queues the send on q; false when q's thread has ended.
bool enqueueSend(const QueuePtr& q, const std::shared_ptr<SendRecord>& s)
{
    {
        std::lock_guard<std::mutex> lk(q->lock);
        // ended is checked under the same lock as the push, so the check and the queuing happen
        // together.
        if (q->ended) return false;
        q->sends.push_back(s);
    }
    wakeQueue(*q);
    return true;
}

// Queues s on target and waits for its result, delivering the sends made
// to the calling thread meanwhile; false when target's thread has ended.
bool sendAndWait(const QueuePtr& target, const QueuePtr& me, const std::shared_ptr<SendRecord>& s)
{
    s->sender = me;
    if (!enqueueSend(target, s)) return false;
    // While it waits, the sender delivers sends made to its own thread, so a target that sends
    // back to it while handling this one still gets an answer; done is checked again because
    // delivering may have completed this send.
    while (!s->done) {
        deliverSends(me);
        if (s->done) break;
        if (waitWake(*me, INFINITE) == WAIT_FAILED) return true;
    }
    return true;
}

// The result is 0 when the target's thread has ended, because nothing writes the record's result.
LRESULT sendAcross(const QueuePtr& target, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    QueuePtr me = currentQueue();
    // currentQueue makes the queue on first need; a null result is reported as out of memory.
    if (!me) return fail(ERROR_NOT_ENOUGH_MEMORY, (LRESULT)0);
    auto s = std::make_shared<SendRecord>();
    s->hwnd = hwnd;
    s->message = message;
    s->wParam = wParam;
    s->lParam = lParam;
    sendAndWait(target, me, s);
    return s->result;
}

} // namespace

void traceMessage(const char* how, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!tracing()) return;
    const char* name = UiMessageName(message);
    fprintf(stderr, "[msg %lu] %s %p %s(0x%04x) %#lx %#lx\n", (unsigned long)GetCurrentThreadId(), how, hwnd,
            name ? name : "", message, (unsigned long)wParam, (unsigned long)lParam);
}

// The procedure is read under the USER lock and called after it is released, so the procedure may
// take that lock or send messages itself.
LRESULT callWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    WNDPROC proc;
    {
        UserGuard lk(userLock());
        Window* w = findWindowLocked(hwnd);
        if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, (LRESULT)0);
        proc = w->proc;
    }
    return proc(hwnd, message, wParam, lParam);
}

// Each record is taken under the queue lock and delivered with the lock released, so sends queued
// during a delivery are picked up by the same loop; handling marks the thread busy for the idle
// check.
bool deliverSends(const QueuePtr& q)
{
    bool any = false;
    for (;;) {
        std::shared_ptr<SendRecord> s;
        {
            std::lock_guard<std::mutex> lk(q->lock);
            if (q->sends.empty()) return any;
            s = q->sends.front();
            q->sends.pop_front();
            q->handling = true;
        }
        deliver(*s);
        any = true;
    }
}

// Returns true with a null queue for a window that has none, such as the desktop.
bool queueOfWindow(HWND hwnd, QueuePtr& queue)
{
    UserGuard lk(userLock());
    Window* w = findWindowLocked(hwnd);
    if (w == nullptr) return fail(ERROR_INVALID_WINDOW_HANDLE, false);
    queue = w->queue;
    return true;
}

LRESULT runOnWindowThread(HWND hwnd, const std::function<LRESULT()>& work)
{
    QueuePtr target;
    if (!queueOfWindow(hwnd, target)) return 0;
    // me is null when the window has no queue, when its queue is the caller's, or when
    // currentQueue fails; in each case work runs here at once.
    QueuePtr me = target && target->threadId != GetCurrentThreadId() ? currentQueue() : nullptr;
    if (!me) return work();
    auto s = std::make_shared<SendRecord>();
    s->hwnd = hwnd;
    s->work = work;
    // When the target's thread has ended, work runs on the calling thread instead.
    return sendAndWait(target, me, s) ? s->result : work();
}

LRESULT sendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    QueuePtr target;
    if (!queueOfWindow(hwnd, target)) return 0;
    // The "send" and "send>" tags tell direct calls from cross-thread ones in the trace.
    if (!target || target->threadId == GetCurrentThreadId()) {
        traceMessage("send", hwnd, message, wParam, lParam);
        return callWindow(hwnd, message, wParam, lParam);
    }
    traceMessage("send>", hwnd, message, wParam, lParam);
    return sendAcross(target, hwnd, message, wParam, lParam);
}

} // namespace qvlui

using namespace qvlui;

QVL_PLAT_API LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return qvlplat::noThrow((LRESULT)0, [&] { return sendMessage(hwnd, message, wParam, lParam); });
}

// A cross-thread notification gets a record with no sender, so this returns without waiting and
// the procedure's result is dropped; on the same thread the procedure is called directly.
QVL_PLAT_API BOOL SendNotifyMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    QueuePtr target;
    if (!queueOfWindow(hwnd, target)) return FALSE;
    if (!target || target->threadId == GetCurrentThreadId()) {
        callWindow(hwnd, message, wParam, lParam);
        return TRUE;
    }
    auto s = std::make_shared<SendRecord>();
    s->hwnd = hwnd;
    s->message = message;
    s->wParam = wParam;
    s->lParam = lParam;
    // A target whose thread has ended is reported as an invalid window handle.
    return enqueueSend(target, s) ? TRUE : fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
}

QVL_PLAT_API BOOL InSendMessage(void) { return t_inSend > 0 ? TRUE : FALSE; }

QVL_PLAT_API LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The procedure is called as given, with no window lookup and no trace.
    if (proc == nullptr) return fail(ERROR_INVALID_PARAMETER, (LRESULT)0);
    return proc(hwnd, message, wParam, lParam);
}

QVL_PLAT_API LRESULT DispatchMessageA(const MSG* msg)
{
    if (msg == nullptr) return fail(ERROR_INVALID_PARAMETER, (LRESULT)0);
    // A timer procedure is called only when it is a live timer's: a posted
    // WM_TIMER cannot make the layer call an arbitrary address.
    if (msg->message == WM_TIMER && msg->lParam != 0) {
        if (!timerProcKnown(msg->hwnd, msg->wParam, (TIMERPROC)msg->lParam)) return 0;
        ((TIMERPROC)msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, msg->time);
        return 0;
    }
    // A non-timer message without a window is dropped and answers 0.
    if (msg->hwnd == nullptr) return 0;
    traceMessage("disp", msg->hwnd, msg->message, msg->wParam, msg->lParam);
    return callWindow(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

QVL_PLAT_API LPCSTR UiMessageName(UINT message)
{
    // Each UI_MESSAGE entry in the table expands to a case returning its name as a string literal;
    // an unlisted value gives null, which traceMessage prints as an empty name.
    switch (message) {
#define UI_MESSAGE(name, value, parameters)                                                                            \
    case value:                                                                                                        \
        return #name;
#include "../tables/messages.def"
#undef UI_MESSAGE
    default:
        return nullptr;
    }
}
