// File dialogs with scripted answers. Each answer meets the flags as the
// dialog would: OFN_FILEMUSTEXIST and OFN_PATHMUSTEXIST refuse a missing
// file or folder (the answer is recorded as refused and the next one is
// taken; none left is a cancel), OFN_OVERWRITEPROMPT asks a box when a file
// to save exists (the box script answers it), the default extension is
// added to a name without one, and a path longer than the caller's buffer
// fails with FNERR_BUFFERTOOSMALL (the size needed in the buffer's first
// two bytes). Paths are native. With no scripted answer, an action queued
// for it or real dialogs asked for, the dialog is a window of our controls
// (path edit, filter combo, the folder's listing, OK, Cancel) that a person
// answers.
#include <sys/stat.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>

#include <algorithm>

#include "modal.h"
#include "gdi/user/user_testapi.h"

namespace qvlctl {

namespace {

struct Answer {
    std::optional<std::string> path; // none: cancel
    DWORD filterIndex;
};

struct FileDialogs {
    std::mutex lock;
    std::deque<Answer> script;
    std::vector<QvlFileDialogRecord> records;
};

FileDialogs& dialogs()
{
    static auto* d = new FileDialogs;
    return *d;
}

thread_local DWORD t_error = 0;

bool exists(const std::string& path, bool folder)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return false;
    return folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

std::string folderOf(const std::string& path)
{
    size_t const slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

size_t nameOffset(const std::string& path)
{
    size_t const slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The full path of an answer: relative to the initial folder, with the
// default extension added to a name that has none.
std::string resolve(const std::string& answer, const OPENFILENAMEA& ofn)
{
    std::string path = answer;
    if (!path.empty() && path[0] != '/' && ofn.lpstrInitialDir && ofn.lpstrInitialDir[0])
        path = std::string(ofn.lpstrInitialDir) + "/" + path;
    std::string const name = path.substr(nameOffset(path));
    if (ofn.lpstrDefExt && ofn.lpstrDefExt[0] && name.find('.') == std::string::npos)
        path += std::string(".") + ofn.lpstrDefExt;
    return path;
}

void copyText(char* to, size_t size, const std::string& from) { snprintf(to, size, "%s", from.c_str()); }

// Why the flags refuse a path ("" when they accept it).
std::string refusal(const std::string& path, const OPENFILENAMEA& ofn, bool save)
{
    if ((ofn.Flags & OFN_PATHMUSTEXIST) && !exists(folderOf(path), true)) return "no such folder";
    if (!save && (ofn.Flags & OFN_FILEMUSTEXIST) && !exists(path, false)) return "no such file";
    if (save && (ofn.Flags & OFN_OVERWRITEPROMPT) && exists(path, false)) {
        std::string const text = path + " already exists.\nDo you want to replace it?";
        int const answer = MessageBoxA(ofn.hwndOwner, text.c_str(), ofn.lpstrTitle ? ofn.lpstrTitle : "Save As",
                                       MB_YESNO | MB_ICONWARNING);
        if (answer != IDYES) return "not replaced";
    }
    return "";
}

std::optional<Answer> nextAnswer()
{
    FileDialogs& d = dialogs();
    std::lock_guard<std::mutex> lk(d.lock);
    if (d.script.empty()) return std::nullopt;
    Answer a = d.script.front();
    d.script.pop_front();
    return a;
}

// Writes the chosen path into the caller's record.
BOOL deliver(OPENFILENAMEA& ofn, const std::string& path, DWORD filterIndex)
{
    if (path.size() + 1 > ofn.nMaxFile || path.size() > 0xFFFF) {
        if (ofn.nMaxFile >= 2) {
            WORD const needed = (WORD)std::min<size_t>(path.size() + 1, 0xFFFF);
            memcpy(ofn.lpstrFile, &needed, sizeof needed);
        }
        t_error = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    memcpy(ofn.lpstrFile, path.c_str(), path.size() + 1);
    size_t const name = nameOffset(path);
    size_t const dot = path.rfind('.');
    ofn.nFileOffset = (WORD)name;
    ofn.nFileExtension = (WORD)(dot != std::string::npos && dot >= name ? dot + 1 : path.size());
    if (ofn.lpstrFileTitle && ofn.nMaxFileTitle > path.size() - name)
        memcpy(ofn.lpstrFileTitle, path.c_str() + name, path.size() - name + 1);
    if (filterIndex > 0) ofn.nFilterIndex = filterIndex;
    return TRUE;
}

// The windowed dialog -----------------------------------------------------------

constexpr int kPathId = 1152;
constexpr int kFilterId = 1136;
constexpr int kListingId = 1120;

struct FileBox {
    const OPENFILENAMEA* ofn = nullptr;
    bool save = false;
    int outcome = 0; // IDOK or IDCANCEL
    std::string path;
    DWORD filterIndex = 0;
    std::string* refused = nullptr;
};

std::vector<std::string> filterLabels(const OPENFILENAMEA& ofn)
{
    std::vector<std::string> out;
    for (const char* p = ofn.lpstrFilter; p && *p;) {
        out.emplace_back(p);
        p += strlen(p) + 1; // the label
        if (!*p) break;
        p += strlen(p) + 1; // its pattern
    }
    return out;
}

std::string listing(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : "\r\n") + n;
    return out;
}

// OK: the path typed meets the flags, or a box says why not and the dialog
// stays up.
void confirm(HWND hwnd, FileBox& f)
{
    std::string const typed = windowText(GetDlgItem(hwnd, kPathId));
    if (typed.empty()) return;
    std::string const path = resolve(typed, *f.ofn);
    std::string const why = refusal(path, *f.ofn, f.save);
    if (!why.empty()) {
        *f.refused += path + ": " + why + "\n";
        if (why != "not replaced") MessageBoxA(hwnd, (path + "\n" + why + ".").c_str(), "File", MB_OK | MB_ICONWARNING);
        return;
    }
    f.path = path;
    f.filterIndex = (DWORD)(SendMessageA(GetDlgItem(hwnd, kFilterId), CB_GETCURSEL, 0, 0) + 1);
    f.outcome = IDOK;
}

LRESULT fileBoxMessage(HWND hwnd, FileBox& f, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_COMMAND && LOWORD(wParam) == IDOK) {
        confirm(hwnd, f);
        return 0;
    }
    if ((message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) || message == WM_CLOSE) {
        f.outcome = IDCANCEL;
        return 0;
    }
    return dialogProc(hwnd, message, wParam, lParam);
}

HWND child(HWND parent, const char* cls, const char* text, DWORD style, RECT r, int id)
{
    return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right, r.bottom, parent,
                           (HMENU)(LONG_PTR)id, nullptr, nullptr);
}

HWND makeFileBox(HWND owner, const OPENFILENAMEA& ofn, bool save)
{
    DWORD const style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
    RECT r{0, 0, 360, 220};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    const char* title = ofn.lpstrTitle ? ofn.lpstrTitle : save ? "Save As" : "Open";
    HWND box = CreateWindowExA(0, WC_FILEDIALOGA, title, style, 200, 150, r.right - r.left, r.bottom - r.top, owner,
                               nullptr, nullptr, nullptr);
    if (box == nullptr) return nullptr;
    child(box, WC_STATICA, "File name:", 0, RECT{10, 12, 78, 14}, -1);
    child(box, WC_EDITA, ofn.lpstrFile, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, RECT{90, 8, 260, 22}, kPathId);
    child(box, WC_STATICA, "Files of type:", 0, RECT{10, 40, 78, 14}, -1);
    HWND filter = child(box, WC_COMBOBOXA, "", WS_TABSTOP | CBS_DROPDOWNLIST, RECT{90, 36, 260, 22}, kFilterId);
    for (const std::string& label : filterLabels(ofn)) SendMessageA(filter, CB_ADDSTRING, 0, (LPARAM)label.c_str());
    SendMessageA(filter, CB_SETCURSEL, ofn.nFilterIndex > 0 ? ofn.nFilterIndex - 1 : 0, 0);
    std::string const folder = ofn.lpstrInitialDir && ofn.lpstrInitialDir[0] ? ofn.lpstrInitialDir : ".";
    child(box, WC_EDITA, listing(folder).c_str(), WS_BORDER | ES_MULTILINE | ES_READONLY, RECT{10, 66, 340, 108},
          kListingId);
    child(box, WC_BUTTONA, save ? "Save" : "Open", WS_TABSTOP | BS_DEFPUSHBUTTON, RECT{200, 186, 70, 24}, IDOK);
    child(box, WC_BUTTONA, "Cancel", WS_TABSTOP | BS_PUSHBUTTON, RECT{280, 186, 70, 24}, IDCANCEL);
    return box;
}

// The windowed dialog's answer: true with the path and filter index, false
// when cancelled (or not shown).
bool windowedDialog(const OPENFILENAMEA& ofn, bool save, std::string& refused, Answer& answer)
{
    ModalAction action;
    if (!takeModalAction(ModalKind::FileDialog, action)) return false;
    HWND const owner = topLevelOf(ofn.hwndOwner);
    HWND box = makeFileBox(owner, ofn, save);
    if (box == nullptr) return false;
    FileBox* f = stateOf<FileBox>(box);
    f->ofn = &ofn;
    f->save = save;
    f->refused = &refused;
    int outcome = 0;
    std::string path;
    DWORD filterIndex = 0;
    runModal(box, owner, GetDlgItem(box, kPathId), action, [&] {
        outcome = f->outcome;
        path = f->path;
        filterIndex = f->filterIndex;
        return outcome != 0;
    });
    if (outcome != IDOK) return false;
    answer = Answer{path, filterIndex};
    return true;
}

BOOL fileDialog(LPOPENFILENAMEA ofn, bool save)
{
    t_error = 0;
    if (ofn == nullptr || ofn->lStructSize != sizeof(OPENFILENAMEA)) {
        t_error = CDERR_STRUCTSIZE;
        return FALSE;
    }
    if (ofn->lpstrFile == nullptr || ofn->nMaxFile == 0) {
        t_error = CDERR_INITIALIZATION;
        return FALSE;
    }
    QvlFileDialogRecord record{};
    record.save = save;
    record.flags = ofn->Flags;
    copyText(record.title, sizeof record.title, ofn->lpstrTitle ? ofn->lpstrTitle : "");
    copyText(record.initialDir, sizeof record.initialDir, ofn->lpstrInitialDir ? ofn->lpstrInitialDir : "");
    std::string refused;
    BOOL ok = FALSE;
    bool scripted = false;
    for (std::optional<Answer> a; (a = nextAnswer());) {
        scripted = true;
        if (!a->path) break; // a cancel
        std::string const path = resolve(*a->path, *ofn);
        std::string const why = refusal(path, *ofn, save);
        if (!why.empty()) {
            refused += path + ": " + why + "\n";
            scripted = false; // refused with none left: the window, if there is one
            continue;
        }
        ok = deliver(*ofn, path, a->filterIndex);
        if (ok) copyText(record.result, sizeof record.result, path);
        break;
    }
    if (Answer chosen{}; !ok && !scripted && windowedDialog(*ofn, save, refused, chosen)) {
        ok = deliver(*ofn, *chosen.path, chosen.filterIndex);
        if (ok) copyText(record.result, sizeof record.result, *chosen.path);
    }
    copyText(record.refused, sizeof record.refused, refused);
    FileDialogs& d = dialogs();
    std::lock_guard<std::mutex> lk(d.lock);
    d.records.push_back(record);
    return ok;
}

} // namespace

LRESULT CALLBACK fileDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return withState<FileBox>(hwnd, message, wParam, lParam, fileBoxMessage);
}

} // namespace qvlctl

QVL_PLAT_API BOOL GetOpenFileNameA(LPOPENFILENAMEA ofn) { return qvlctl::fileDialog(ofn, false); }

QVL_PLAT_API BOOL GetSaveFileNameA(LPOPENFILENAMEA ofn) { return qvlctl::fileDialog(ofn, true); }

QVL_PLAT_API DWORD CommDlgExtendedError(void) { return qvlctl::t_error; }

QVL_PLAT_API void QvlUiScriptFileDialog(LPCSTR path, DWORD filterIndex)
{
    qvlctl::FileDialogs& d = qvlctl::dialogs();
    std::lock_guard<std::mutex> lk(d.lock);
    d.script.push_back(qvlctl::Answer{path ? std::optional<std::string>(path) : std::nullopt, filterIndex});
}

QVL_PLAT_API BOOL QvlUiFileDialogRecord(size_t n, QvlFileDialogRecord* record)
{
    qvlctl::FileDialogs& d = qvlctl::dialogs();
    std::lock_guard<std::mutex> lk(d.lock);
    if (record == nullptr || n >= d.records.size()) return FALSE;
    *record = d.records[n];
    return TRUE;
}

QVL_PLAT_API void QvlUiFileDialogReset(void)
{
    qvlctl::FileDialogs& d = qvlctl::dialogs();
    std::lock_guard<std::mutex> lk(d.lock);
    d.script.clear();
    d.records.clear();
}

QVL_PLAT_API void QvlUiScriptFileDialogAction(void (*action)(HWND dialog, void* context), void* context)
{
    if (action) qvlctl::queueModalAction(qvlctl::ModalKind::FileDialog, qvlctl::ModalAction{action, context});
}
