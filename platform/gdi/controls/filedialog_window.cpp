// The windowed file dialog: the folder shown, a path edit, the filter list,
// the folder's listing (its subfolders, then the files the filter or a typed
// pattern lets through), Open or Save, Cancel. A click on a listed folder
// goes into it ("../" goes up), a click on a file shows its line selected
// and puts its name in the edit. The edit's text is selected when the dialog
// opens, so typing replaces it. Open with a typed pattern (*.tif) lists by
// it, with a typed folder goes into it, with a name answers when the flags
// accept it (else a box says why and the dialog stays up); a typed folder
// that does not exist is said in a box too, and the listing stays.
#include "filedialog.h"

#include <dirent.h>
#include <fnmatch.h>
#include <limits.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "modal.h"

namespace qvlctl {

namespace {

constexpr int kPathId = 1152;
constexpr int kFilterId = 1136;
constexpr int kListingId = 1120;
constexpr int kFolderId = 1088;
// What the listing tells the dialog when a line is clicked.
constexpr UINT kListingPicked = 0x7F01;

struct FileBox {
    const OPENFILENAMEA* ofn = nullptr;
    bool save = false;
    int outcome = 0; // IDOK or IDCANCEL
    std::string folder;
    std::string pattern; // the listing's files: ';'-separated globs
    std::string path;
    DWORD filterIndex = 0;
    std::string* refused = nullptr;
    WNDPROC listingProc = nullptr;
};

bool hasWildcard(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

struct Filter {
    std::string label, pattern;
};

// The caller's filter list: label and pattern pairs, each ended by a NUL,
// the list by a second one.
std::vector<Filter> filters(const OPENFILENAMEA& ofn)
{
    std::vector<Filter> out;
    for (const char* p = ofn.lpstrFilter; p && *p;) {
        const char* pattern = p + strlen(p) + 1;
        if (!*pattern) break;
        out.push_back({p, pattern});
        p = pattern + strlen(pattern) + 1;
    }
    return out;
}

// The pattern of filter n (1-based), "*" when there is none.
std::string filterPattern(const OPENFILENAMEA& ofn, DWORD n)
{
    const std::vector<Filter> all = filters(ofn);
    return n >= 1 && n <= all.size() ? all[n - 1].pattern : "*";
}

// Whether a name passes one of the globs ("*.*" is every name, as a person
// of this dialog's kind expects).
bool passes(const std::string& name, const std::string& pattern)
{
    size_t start = 0;
    while (start <= pattern.size()) {
        size_t const end = std::min(pattern.find(';', start), pattern.size());
        std::string glob = pattern.substr(start, end - start);
        glob.erase(0, glob.find_first_not_of(' '));
        if (glob == "*.*") glob = "*";
        if (!glob.empty() && fnmatch(glob.c_str(), name.c_str(), 0) == 0) return true;
        start = end + 1;
    }
    return false;
}

// "../" (but at the root), the subfolders with a '/', then the files the
// pattern lets through; hidden names are left out. Lines end with CR LF.
std::string listing(const std::string& folder, const std::string& pattern)
{
    std::vector<std::string> folders, files;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string const name = e->d_name;
            if (name[0] == '.') continue;
            if (fileExists(folder + "/" + name, true))
                folders.push_back(name + "/");
            else if (passes(name, pattern))
                files.push_back(name);
        }
        closedir(d);
    }
    std::sort(folders.begin(), folders.end());
    std::sort(files.begin(), files.end());
    if (folder != "/") folders.insert(folders.begin(), "../");
    std::string out;
    for (const auto* list : {&folders, &files})
        for (const std::string& n : *list) out += (out.empty() ? "" : "\r\n") + n;
    return out;
}

void showFolder(HWND hwnd, FileBox& f)
{
    SetWindowTextA(GetDlgItem(hwnd, kFolderId), ("Look in: " + f.folder).c_str());
    SetWindowTextA(GetDlgItem(hwnd, kListingId), listing(f.folder, f.pattern).c_str());
}

// Into a subfolder, or up for "..": the absolute folder when it can be had.
void enterFolder(HWND hwnd, FileBox& f, const std::string& name)
{
    std::string const next = name[0] == '/' ? name : f.folder + (f.folder.back() == '/' ? "" : "/") + name;
    char real[PATH_MAX];
    f.folder = realpath(next.c_str(), real) ? std::string(real) : next;
    showFolder(hwnd, f);
}

// The folder part of a typed name ("" when there is none) when it is no
// folder: a box says so and the edit's text is selected for another try.
bool missingFolder(HWND hwnd, const FileBox& f, const std::string& typed)
{
    size_t const slash = typed.rfind('/');
    if (slash == std::string::npos) return false;
    std::string const folder = resolveIn(typed.substr(0, slash + 1), f.folder, OPENFILENAMEA{});
    if (fileExists(folder, true)) return false;
    MessageBoxA(hwnd,
                (typed.substr(0, slash + 1) + "\nThe folder does not exist. Check the name and try again.").c_str(),
                "File", MB_OK | MB_ICONWARNING);
    SendMessageA(GetDlgItem(hwnd, kPathId), EM_SETSEL, 0, -1);
    return true;
}

// OK: a pattern lists by it, a folder is entered, a path that meets the
// flags is the answer; otherwise a box says why and the dialog stays up.
void confirm(HWND hwnd, FileBox& f)
{
    HWND const edit = GetDlgItem(hwnd, kPathId);
    std::string const typed = windowText(edit);
    if (typed.empty() || missingFolder(hwnd, f, typed)) return;
    if (hasWildcard(typed)) {
        size_t const slash = typed.rfind('/');
        if (slash != std::string::npos) enterFolder(hwnd, f, typed.substr(0, slash + 1));
        f.pattern = typed.substr(slash == std::string::npos ? 0 : slash + 1);
        showFolder(hwnd, f);
        return;
    }
    std::string const asTyped = resolveIn(typed, f.folder, OPENFILENAMEA{});
    if (fileExists(asTyped, true)) {
        enterFolder(hwnd, f, asTyped);
        SetWindowTextA(edit, "");
        return;
    }
    std::string const path = resolveIn(typed, f.folder, *f.ofn);
    std::string const why = refusal(path, *f.ofn, f.save, hwnd);
    if (!why.empty()) {
        *f.refused += path + ": " + why + "\n";
        if (why != "not replaced") MessageBoxA(hwnd, (path + "\n" + why + ".").c_str(), "File", MB_OK | MB_ICONWARNING);
        return;
    }
    f.path = path;
    f.filterIndex = (DWORD)(SendMessageA(GetDlgItem(hwnd, kFilterId), CB_GETCURSEL, 0, 0) + 1);
    f.outcome = IDOK;
}

// A clicked listing line: a folder is entered, a file's name goes to the edit.
void picked(HWND hwnd, FileBox& f)
{
    HWND const list = GetDlgItem(hwnd, kListingId);
    LRESULT const line = SendMessageA(list, EM_LINEFROMCHAR, (WPARAM)-1, 0);
    char text[NAME_MAX + 2] = {};
    WORD const capacity = (WORD)(sizeof text - 1);
    memcpy(text, &capacity, sizeof capacity);
    LRESULT const length = SendMessageA(list, EM_GETLINE, (WPARAM)line, (LPARAM)text);
    std::string const name(text, (size_t)std::max<LRESULT>(length, 0));
    if (name.empty()) return;
    if (name.back() == '/') {
        enterFolder(hwnd, f, name == "../" ? ".." : name.substr(0, name.size() - 1));
        return;
    }
    LRESULT const start = SendMessageA(list, EM_LINEINDEX, (WPARAM)line, 0);
    SendMessageA(list, EM_SETSEL, (WPARAM)start, (LPARAM)(start + length));
    SetWindowTextA(GetDlgItem(hwnd, kPathId), name.c_str());
}

// The listing's procedure: the edit's own, and a release of the button
// tells the dialog which line was clicked.
LRESULT CALLBACK listingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    HWND const box = GetParent(hwnd);
    FileBox* f = stateOf<FileBox>(box);
    if (f == nullptr || f->listingProc == nullptr) return DefWindowProcA(hwnd, message, wParam, lParam);
    LRESULT const result = CallWindowProcA(f->listingProc, hwnd, message, wParam, lParam);
    if (message == WM_LBUTTONUP) PostMessageA(box, WM_COMMAND, MAKEWPARAM(kListingId, kListingPicked), (LPARAM)hwnd);
    return result;
}

LRESULT fileBoxMessage(HWND hwnd, FileBox& f, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Answered: the dialog goes at the loop's next turn; later clicks change nothing.
    if (f.outcome != 0 && (message == WM_COMMAND || message == WM_CLOSE)) return 0;
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case IDOK:
            confirm(hwnd, f);
            return 0;
        case IDCANCEL:
            f.outcome = IDCANCEL;
            return 0;
        case kListingId:
            if (HIWORD(wParam) == kListingPicked) picked(hwnd, f);
            return 0;
        case kFilterId:
            if (HIWORD(wParam) == CBN_SELCHANGE) {
                f.pattern = filterPattern(*f.ofn, (DWORD)SendMessageA((HWND)lParam, CB_GETCURSEL, 0, 0) + 1);
                showFolder(hwnd, f);
            }
            return 0;
        default:
            break;
        }
    }
    if (message == WM_CLOSE) {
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
    RECT r{0, 0, 400, 300};
    AdjustWindowRectEx(&r, style, FALSE, 0);
    const char* title = ofn.lpstrTitle ? ofn.lpstrTitle : save ? "Save As" : "Open";
    HWND box = CreateWindowExA(0, WC_FILEDIALOGA, title, style, 180, 120, r.right - r.left, r.bottom - r.top, owner,
                               nullptr, nullptr, nullptr);
    if (box == nullptr) return nullptr;
    child(box, WC_STATICA, "", 0, RECT{10, 8, 380, 14}, kFolderId);
    child(box, WC_EDITA, "", WS_BORDER | ES_MULTILINE | ES_READONLY, RECT{10, 26, 380, 170}, kListingId);
    child(box, WC_STATICA, "File name:", 0, RECT{10, 208, 88, 14}, -1);
    child(box, WC_EDITA, ofn.lpstrFile, WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, RECT{100, 204, 290, 22}, kPathId);
    child(box, WC_STATICA, "Files of type:", 0, RECT{10, 236, 88, 14}, -1);
    HWND filter = child(box, WC_COMBOBOXA, "", WS_TABSTOP | CBS_DROPDOWNLIST, RECT{100, 232, 290, 22}, kFilterId);
    for (const Filter& f : filters(ofn)) SendMessageA(filter, CB_ADDSTRING, 0, (LPARAM)f.label.c_str());
    SendMessageA(filter, CB_SETCURSEL, ofn.nFilterIndex > 0 ? ofn.nFilterIndex - 1 : 0, 0);
    child(box, WC_BUTTONA, save ? "Save" : "Open", WS_TABSTOP | BS_DEFPUSHBUTTON, RECT{240, 266, 70, 24}, IDOK);
    child(box, WC_BUTTONA, "Cancel", WS_TABSTOP | BS_PUSHBUTTON, RECT{320, 266, 70, 24}, IDCANCEL);
    return box;
}

// The dialog's first folder and pattern: the initial folder (else the
// current one), and a pattern given as the file name, else the filter's.
void startIn(HWND box, FileBox& f)
{
    const OPENFILENAMEA& ofn = *f.ofn;
    f.folder = ofn.lpstrInitialDir && ofn.lpstrInitialDir[0] ? ofn.lpstrInitialDir : ".";
    std::string const file = ofn.lpstrFile ? ofn.lpstrFile : "";
    f.pattern = hasWildcard(file) ? file : filterPattern(ofn, ofn.nFilterIndex > 0 ? ofn.nFilterIndex : 1);
    HWND const list = GetDlgItem(box, kListingId);
    f.listingProc = (WNDPROC)SetWindowLongPtrA(list, GWLP_WNDPROC, (LONG_PTR)listingProc);
    showFolder(box, f);
}

} // namespace

bool windowedFileDialog(const OPENFILENAMEA& ofn, bool save, std::string& refused, FileAnswer& answer)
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
    startIn(box, *f);
    SendMessageA(GetDlgItem(box, kPathId), EM_SETSEL, 0, -1);
    int outcome = 0;
    std::string path;
    DWORD filterIndex = 0;
    runModal(box, owner, GetDlgItem(box, kPathId), action, [&] {
        outcome = f->outcome;
        path = f->path;
        filterIndex = f->filterIndex;
        return outcome != 0;
    });
    answer = outcome == IDOK ? FileAnswer{path, filterIndex} : FileAnswer{};
    return true;
}

LRESULT CALLBACK fileDialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    return withState<FileBox>(hwnd, message, wParam, lParam, fileBoxMessage);
}

} // namespace qvlctl
