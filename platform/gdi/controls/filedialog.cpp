// File dialogs with scripted answers. Each answer meets the flags as the
// dialog would: OFN_FILEMUSTEXIST and OFN_PATHMUSTEXIST refuse a missing
// file or folder (the answer is recorded as refused and the next one is
// taken; none left is a cancel), OFN_OVERWRITEPROMPT asks a box when a file
// to save exists (the box script answers it), the default extension is
// added to a name without one, and a path longer than the caller's buffer
// fails with FNERR_BUFFERTOOSMALL (the size needed in the buffer's first
// two bytes). Paths are native. With no scripted answer the dialog is a
// window that a person answers (filedialog_window.cpp) when an action is
// queued for it or the screen is presented; otherwise nobody can answer it
// and it is a cancel, said on stderr.
#include "filedialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "gdi/user/user_testapi.h"
#include "modal.h"

namespace qvlctl {

namespace {

using Answer = FileAnswer;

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

size_t nameOffset(const std::string& path)
{
    size_t const slash = path.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

void copyText(char* to, size_t size, const std::string& from) { snprintf(to, size, "%s", from.c_str()); }

std::string initialFolder(const OPENFILENAMEA& ofn) { return ofn.lpstrInitialDir ? ofn.lpstrInitialDir : ""; }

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
        std::string const path = resolveIn(*a->path, initialFolder(*ofn), *ofn);
        std::string const why = refusal(path, *ofn, save, ofn->hwndOwner);
        if (!why.empty()) {
            refused += path + ": " + why + "\n";
            scripted = false; // refused with none left: the window, if there is one
            continue;
        }
        ok = deliver(*ofn, path, a->filterIndex);
        if (ok) copyText(record.result, sizeof record.result, path);
        break;
    }
    if (Answer chosen{}; !ok && !scripted && windowedFileDialog(*ofn, save, refused, chosen)) {
        ok = chosen.path && deliver(*ofn, *chosen.path, chosen.filterIndex);
        if (ok) copyText(record.result, sizeof record.result, *chosen.path);
    } else if (!ok && !scripted && refused.empty()) {
        fprintf(stderr, "qvl: the file dialog \"%s\" is cancelled: no screen is presented for a person to answer it\n",
                ofn->lpstrTitle ? ofn->lpstrTitle
                : save          ? "Save As"
                                : "Open");
    }
    copyText(record.refused, sizeof record.refused, refused);
    FileDialogs& d = dialogs();
    std::lock_guard<std::mutex> lk(d.lock);
    d.records.push_back(record);
    return ok;
}

} // namespace

bool fileExists(const std::string& path, bool folder)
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

std::string resolveIn(const std::string& name, const std::string& folder, const OPENFILENAMEA& ofn)
{
    std::string path = name;
    if (!path.empty() && path[0] != '/' && !folder.empty()) path = folder + (folder.back() == '/' ? "" : "/") + path;
    std::string const base = path.substr(nameOffset(path));
    if (ofn.lpstrDefExt && ofn.lpstrDefExt[0] && base.find('.') == std::string::npos)
        path += std::string(".") + ofn.lpstrDefExt;
    return path;
}

std::string refusal(const std::string& path, const OPENFILENAMEA& ofn, bool save, HWND owner)
{
    if ((ofn.Flags & OFN_PATHMUSTEXIST) && !fileExists(folderOf(path), true)) return "no such folder";
    if (!save && (ofn.Flags & OFN_FILEMUSTEXIST) && !fileExists(path, false)) return "no such file";
    if (save && (ofn.Flags & OFN_OVERWRITEPROMPT) && fileExists(path, false)) {
        std::string const text = path + " already exists.\nDo you want to replace it?";
        int const answer =
            MessageBoxA(owner, text.c_str(), ofn.lpstrTitle ? ofn.lpstrTitle : "Save As", MB_YESNO | MB_ICONWARNING);
        if (answer != IDYES) return "not replaced";
    }
    return "";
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
