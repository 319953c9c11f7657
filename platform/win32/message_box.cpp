// MessageBoxA without a desktop, with scripted answers for tests.
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "platform_messagebox.h"

namespace {

// Records every MessageBoxA call in one process-wide state under a mutex and answers it without a
// desktop. Each call stores caption, text, type and owner and echoes them to stderr unless quiet.
// It then takes the first queued scripted answer; failing that it asks the windowed hook, copied
// out under the lock and called without it; last it uses the default button chosen from the type
// bits. The Qvl exports let tests queue answers and read back counts and the last box.
struct MessageBoxState {
    std::mutex lock;
    std::deque<int> script;
    DWORD shown = 0;
    std::string caption, text;
    UINT type = 0;
    bool quiet = false;
    HWND owner = nullptr;
    int answer = 0;
    DWORD unscripted = 0;
    QvlMessageBoxWindowed windowed = nullptr;
};

MessageBoxState& state()
{
    static MessageBoxState* s = new MessageBoxState;
    return *s;
}

// The buttons of each MB_ button set, in the order they appear.
constexpr UINT kButtonSetMask = 0x0000000Fu;
constexpr UINT kDefaultButtonMask = 0x00000F00u;
struct ButtonSet {
    int buttons[3];
    int count;
};
constexpr ButtonSet kButtonSets[] = {
    {{IDOK}, 1},                       // MB_OK
    {{IDOK, IDCANCEL}, 2},             // MB_OKCANCEL
    {{IDABORT, IDRETRY, IDIGNORE}, 3}, // MB_ABORTRETRYIGNORE
    {{IDYES, IDNO, IDCANCEL}, 3},      // MB_YESNOCANCEL
    {{IDYES, IDNO}, 2},                // MB_YESNO
    {{IDRETRY, IDCANCEL}, 2},          // MB_RETRYCANCEL
};

// Picks the button set from the type's low bits and the index from its default-button bits, each
// falling back to the first entry when out of range. MB_YESNOCANCEL|MB_DEFBUTTON2 gives set 3,
// index 1, so IDNO; MB_YESNO|MB_DEFBUTTON3 gives index 2, past its two buttons, so IDYES.
int defaultButton(UINT type)
{
    UINT const set = type & kButtonSetMask;
    const ButtonSet& buttons = kButtonSets[set < std::size(kButtonSets) ? set : 0];
    int const index = (int)((type & kDefaultButtonMask) >> 8);
    return buttons.buttons[index < buttons.count ? index : 0];
}

void copyOut(const std::string& from, char* to, size_t size)
{
    // snprintf cuts the text to size-1 characters and always terminates it; a null buffer or a
    // zero size copies nothing.
    if (to && size > 0) std::snprintf(to, size, "%s", from.c_str());
}

} // namespace

namespace {

// Records the box; a scripted answer, when there is one.
bool recordAndScript(HWND owner, LPCSTR text, LPCSTR caption, UINT type, int& answer, QvlMessageBoxWindowed& windowed)
{
    MessageBoxState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // A null caption is recorded as "Error", a null text as empty.
    s.caption = caption ? caption : "Error";
    s.text = text ? text : "";
    s.type = type;
    s.owner = owner;
    ++s.shown;
    if (!s.quiet) std::fprintf(stderr, "[%s] %s\n", s.caption.c_str(), s.text.c_str());
    // The hook is read here under the lock so that MessageBoxA can call it after the lock is
    // released.
    windowed = s.windowed;
    if (s.script.empty()) return false;
    // A scripted answer is consumed once and also becomes the recorded last answer.
    answer = s.answer = s.script.front();
    s.script.pop_front();
    return true;
}

int recordAnswer(int answer, bool byDefault)
{
    MessageBoxState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.answer = answer;
    // Only default-button answers count as unscripted; a windowed answer does not.
    if (byDefault) ++s.unscripted;
    return answer;
}

} // namespace

// The answer comes from the script, then from the windowed road (no lock
// is held while a box is up), then from the default button.
QVL_PLAT_API int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    try {
        int answer = 0;
        QvlMessageBoxWindowed windowed = nullptr;
        if (recordAndScript(owner, text, caption, type, answer, windowed)) return answer;
        if (windowed && windowed(owner, text, caption, type, &answer)) return recordAnswer(answer, false);
        return recordAnswer(defaultButton(type), true);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
}

QVL_PLAT_API void QvlMessageBoxScript(int answer)
{
    try {
        std::lock_guard<std::mutex> guard(state().lock);
        state().script.push_back(answer);
    } catch (...) { }
}

QVL_PLAT_API void QvlMessageBoxReset(void)
{
    MessageBoxState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // The quiet flag and the windowed hook survive a reset; only the script and the record are
    // cleared.
    s.script.clear();
    s.shown = 0;
    s.caption.clear();
    s.text.clear();
    s.type = 0;
    s.owner = nullptr;
    s.answer = 0;
    s.unscripted = 0;
}

QVL_PLAT_API DWORD QvlMessageBoxCount(void)
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().shown;
}

QVL_PLAT_API BOOL QvlMessageBoxLast(char* caption, size_t captionSize, char* text, size_t textSize, UINT* type)
{
    MessageBoxState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.shown == 0) return FALSE;
    copyOut(s.caption, caption, captionSize);
    copyOut(s.text, text, textSize);
    if (type) *type = s.type;
    return TRUE;
}

QVL_PLAT_API void QvlMessageBoxQuiet(BOOL quiet)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().quiet = quiet != FALSE;
}

QVL_PLAT_API void QvlMessageBoxSetWindowed(QvlMessageBoxWindowed windowed)
{
    std::lock_guard<std::mutex> guard(state().lock);
    state().windowed = windowed;
}

QVL_PLAT_API int QvlMessageBoxLastAnswer(HWND* owner)
{
    MessageBoxState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (owner) *owner = s.owner;
    // The owner is reported even before any box is shown; the answer is 0 then.
    return s.shown ? s.answer : 0;
}

QVL_PLAT_API DWORD QvlMessageBoxUnscripted(void)
{
    std::lock_guard<std::mutex> guard(state().lock);
    return state().unscripted;
}
