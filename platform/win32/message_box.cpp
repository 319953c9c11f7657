// MessageBoxA without a desktop, with scripted answers for tests.
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "platform_messagebox.h"

namespace {

struct MessageBoxState {
    std::mutex lock;
    std::deque<int> script;
    DWORD shown = 0;
    std::string caption, text;
    UINT type = 0;
    bool quiet = false;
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

int defaultButton(UINT type)
{
    UINT const set = type & kButtonSetMask;
    const ButtonSet& buttons = kButtonSets[set < std::size(kButtonSets) ? set : 0];
    int const index = (int)((type & kDefaultButtonMask) >> 8);
    return buttons.buttons[index < buttons.count ? index : 0];
}

void copyOut(const std::string& from, char* to, size_t size)
{
    if (to && size > 0) std::snprintf(to, size, "%s", from.c_str());
}

} // namespace

QVL_PLAT_API int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type)
{
    try {
        MessageBoxState& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        s.caption = caption ? caption : "Error";
        s.text = text ? text : "";
        s.type = type;
        ++s.shown;
        if (!s.quiet) std::fprintf(stderr, "[%s] %s\n", s.caption.c_str(), s.text.c_str());
        if (s.script.empty()) return defaultButton(type);
        int const answer = s.script.front();
        s.script.pop_front();
        return answer;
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
    s.script.clear();
    s.shown = 0;
    s.caption.clear();
    s.text.clear();
    s.type = 0;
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
