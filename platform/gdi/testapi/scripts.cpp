// Scripts and records of message boxes and file dialogs.
#include <memory>
#include <sstream>

#include "gdi/user/user_testapi.h"
#include "platform_messagebox.h"
#include "uitest_windows.h"

namespace uitest {

void scriptBoxAnswer(int answer) { QvlMessageBoxScript(answer); }

void scriptBoxAction(std::function<void(HWND box)> action)
{
    auto* held = new std::function<void(HWND)>(std::move(action));
    QvlUiScriptBoxAction(
        [](HWND box, void* context) {
            std::unique_ptr<std::function<void(HWND)>> fn((std::function<void(HWND)>*)context);
            (*fn)(box);
        },
        held);
}

void realBoxes(bool on) { QvlUiRealBoxes(on ? TRUE : FALSE); }

BoxRecord lastBox()
{
    BoxRecord r;
    char caption[256] = {};
    char text[1024] = {};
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

void scriptFileDialogCancel() { QvlUiScriptFileDialog(nullptr, 0); }

std::vector<FileDialogRecord> fileDialogs()
{
    std::vector<FileDialogRecord> out;
    QvlFileDialogRecord r;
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
