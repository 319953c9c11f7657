// Modal windows of the layer: action queues and the nested loop.
#include "modal.h"

#include <deque>
#include <memory>
#include <mutex>

#include "gdi/present/presenter.h"
#include "gdi/user/user_testapi.h"

namespace qvlctl {

namespace {

// Shared by every thread behind one mutex: one action queue per ModalKind, indexed by the enum's
// value, and the flag that setRealModals sets.
struct Modals {
    std::mutex lock;
    std::deque<ModalAction> actions[2];
    bool real = false;
};

Modals& modals()
{
    // Allocated once and never deleted, so the state is still there for any call made while
    // statics are being torn down.
    static auto* m = new Modals;
    return *m;
}

// Message filter: IsDialogMessageA handles Tab, Return and Escape for the modal window. Its
// nonzero result makes CallMsgFilterA report the message as taken, so the loop does not dispatch
// it again.
BOOL CALLBACK dialogKeys(LPMSG m, void* window) { return IsDialogMessageA((HWND)window, m); }

void postAction(HWND window, const ModalAction& action)
{
    if (!action.fn) return;
    struct Run {
        ModalAction action;
        HWND window;
    };
    auto* run = new Run{action, window};
    auto const start = [](void* r) {
        // The task owns the record from here, so the record is freed once the action has run.
        std::unique_ptr<Run> x((Run*)r);
        x->action.fn(x->window, x->action.context);
    };
    // The record is deleted here only when the post fails, since then no task will ever free it.
    if (!QvlUiPostTask(window, start, run)) delete run;
}

// The loop; false when it ended before done().
bool loop(HWND window, const std::function<bool()>& done)
{
    MSG m;
    while (IsWindow(window) && !done()) {
        BOOL const got = GetMessageA(&m, nullptr, 0, 0);
        if (got <= 0) {
            // GetMessageA returned 0, meaning WM_QUIT: the quit is posted again with the same exit
            // code so the enclosing loop sees it too. An error (-1) ends the loop without
            // reposting.
            if (got == 0) PostQuitMessage((int)m.wParam);
            return false;
        }
        if (!CallMsgFilterA(&m, 0)) {
            TranslateMessage(&m);
            DispatchMessageA(&m);
        }
    }
    return IsWindow(window) && done();
}

} // namespace

void queueModalAction(ModalKind kind, ModalAction action)
{
    std::lock_guard<std::mutex> lk(modals().lock);
    modals().actions[(int)kind].push_back(action);
}

void setRealModals(bool on)
{
    std::lock_guard<std::mutex> lk(modals().lock);
    modals().real = on;
}

bool modalWindowsShown()
{
    {
        std::lock_guard<std::mutex> lk(modals().lock);
        if (modals().real) return true;
    }
    return qvl::ui::Presenter().running;
}

bool takeModalAction(ModalKind kind, ModalAction& action)
{
    Modals& m = modals();
    {
        std::lock_guard<std::mutex> lk(m.lock);
        auto& q = m.actions[(int)kind];
        // The out value is cleared first, so a window shown without a script gets an action with
        // no fn, and postAction skips it.
        action = ModalAction{};
        if (!q.empty()) {
            action = q.front();
            q.pop_front();
            return true;
        }
    }
    // Called after the lock is released: modalWindowsShown takes the same std::mutex, which cannot
    // be locked twice by one thread.
    return modalWindowsShown();
}

HWND topLevelOf(HWND hwnd)
{
    while (hwnd && (GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) hwnd = GetParent(hwnd);
    return hwnd;
}

bool runModal(HWND window, HWND owner, HWND focus, const ModalAction& action, const std::function<bool()>& done)
{
    // EnableWindow returns FALSE when the owner was enabled before. Only then does this call count
    // as having disabled it, so only then is the owner enabled again later.
    bool const disabled = owner && EnableWindow(owner, FALSE) == FALSE;
    ShowWindow(window, SW_SHOW);
    SetActiveWindow(window);
    SetFocus(focus ? focus : GetNextDlgTabItem(window, nullptr, FALSE));
    // Posted before the loop starts, so the scripted action runs from inside the nested loop once
    // the window is up.
    postAction(window, action);
    QvlPushMessageFilter(dialogKeys, window);
    bool const reached = loop(window, done);
    QvlPopMessageFilter(dialogKeys, window);
    if (disabled) EnableWindow(owner, TRUE);
    DestroyWindow(window);
    // The owner is made active again only after the box is destroyed, and only if the owner still
    // exists.
    if (owner && IsWindow(owner)) SetActiveWindow(owner);
    return reached;
}

} // namespace qvlctl

QVL_PLAT_API void QvlUiRealBoxes(BOOL on) { qvlctl::setRealModals(on != FALSE); }
