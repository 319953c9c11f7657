// Tasks run on a window's thread: a layer-private message whose token the
// default procedure looks up among the registered tasks, so a message
// posted by anyone else runs nothing.
#include <map>

#include "input.h"
#include "user_testapi.h"

namespace qvlui {

namespace {

struct Tasks {
    std::mutex lock;
    LPARAM next = 1;
    std::map<LPARAM, std::function<void()>> pending;
};

Tasks& tasks()
{
    static auto* t = new Tasks;
    return *t;
}

} // namespace

LPARAM registerTask(std::function<void()> fn)
{
    Tasks& t = tasks();
    std::lock_guard<std::mutex> lk(t.lock);
    LPARAM const token = t.next++;
    t.pending.emplace(token, std::move(fn));
    return token;
}

std::function<void()> takeTask(LPARAM token)
{
    Tasks& t = tasks();
    std::lock_guard<std::mutex> lk(t.lock);
    auto it = t.pending.find(token);
    if (it == t.pending.end()) return nullptr;
    std::function<void()> fn = std::move(it->second);
    t.pending.erase(it);
    return fn;
}

void runPostedTask(LPARAM token)
{
    if (auto fn = takeTask(token)) fn();
}

} // namespace qvlui

// A task is queued as input: it runs after the keys and clicks sent before it
// have been handled, and after what they posted.
QVL_PLAT_API BOOL QvlUiPostTask(HWND hwnd, void (*fn)(void*), void* context)
{
    if (fn == nullptr) return FALSE;
    qvlui::QueuePtr q;
    {
        qvlui::UserGuard ul(qvlui::userLock());
        qvlui::Window* w = qvlui::findWindowLocked(hwnd);
        if (w == nullptr || !w->queue || w->destroying) return FALSE;
        q = w->queue;
    }
    LPARAM const token = qvlui::registerTask([fn, context] { fn(context); });
    if (qvlui::postInput(q, qvlui::PostedMessage{hwnd, WM_QVL_RUN, 0, token, timeGetTime(), {}})) return TRUE;
    qvlui::takeTask(token); // never posted: forgotten
    return FALSE;
}
