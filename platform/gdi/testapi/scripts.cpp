// Scripts and records of message boxes and file dialogs.
#include <memory>
#include <sstream>

#include "gdi/user/user_testapi.h"
#include "platform_messagebox.h"
#include "uitest_windows.h"

namespace uitest {

void scriptBoxAnswer(int answer) { QvlMessageBoxScript(answer); }

namespace {

using Action = std::function<void(HWND)>;

// Takes ownership of the heap Action passed as the context and deletes it after it has run once. A
// context must therefore never be passed to runHeld twice.
void runHeld(HWND window, void* context)
{
    std::unique_ptr<Action> fn((Action*)context);
    (*fn)(window);
}

} // namespace

void scriptBoxAction(std::function<void(HWND box)> action)
{
    // The action is moved into a heap copy, and its ownership passes through the context to
    // runHeld.
    QvlUiScriptBoxAction(runHeld, new Action(std::move(action)));
}

void scriptFileDialogAction(std::function<void(HWND dialog)> action)
{
    QvlUiScriptFileDialogAction(runHeld, new Action(std::move(action)));
}

void realBoxes(bool on) { QvlUiRealBoxes(on ? TRUE : FALSE); }

BoxRecord lastBox()
{
    BoxRecord r;
    char caption[256] = {};
    char text[1024] = {};
    // When no box has been recorded, the default record is returned: empty caption, answer 0.
    if (!QvlMessageBoxLast(caption, sizeof caption, text, sizeof text, &r.type)) return r;
    r.caption = caption;
    r.text = text;
    r.answer = QvlMessageBoxLastAnswer(&r.owner);
    return r;
}

DWORD boxCount() { return QvlMessageBoxCount(); }
DWORD unscriptedBoxes() { return QvlMessageBoxUnscripted(); }
void resetBoxes() { QvlMessageBoxReset(); }

void scriptFileDialog(const std::string& path, DWORD filterIndex) { QvlUiScriptFileDialog(path.c_str(), filterIndex); }

// A null path is how a cancel is scripted.
void scriptFileDialogCancel() { QvlUiScriptFileDialog(nullptr, 0); }

std::vector<FileDialogRecord> fileDialogs()
{
    std::vector<FileDialogRecord> out;
    QvlFileDialogRecord r;
    // Records are read by index from 0 until the call reports none. The refused paths arrive as
    // newline-separated text and are split into lines.
    for (size_t i = 0; QvlUiFileDialogRecord(i, &r); ++i) {
        FileDialogRecord x{r.save != FALSE, r.flags, r.title, r.initialDir, r.result, {}};
        std::istringstream lines(r.refused);
        for (std::string line; std::getline(lines, line);) x.refused.push_back(line);
        out.push_back(x);
    }
    return out;
}

void resetFileDialogs() { QvlUiFileDialogReset(); }

} // namespace uitest
