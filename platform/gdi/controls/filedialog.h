// Internal: the file dialogs' shared rules (paths, flags) and their window.
#pragma once

#include <optional>
#include <string>

#include "controls.h"

namespace qvlctl {

// An answer: a path (none: cancel) and the filter index chosen (0: keep).
struct FileAnswer {
    std::optional<std::string> path;
    DWORD filterIndex = 0;
};

bool fileExists(const std::string& path, bool folder);
// The folder of a path ("." for a bare name).
std::string folderOf(const std::string& path);
// The full path of a name given in folder: relative names are taken in
// folder (when not empty), a name without an extension gets the default one.
std::string resolveIn(const std::string& name, const std::string& folder, const OPENFILENAMEA& ofn);
// Why the flags refuse a path ("" when they accept it); the overwrite
// question is a box owned by owner.
std::string refusal(const std::string& path, const OPENFILENAMEA& ofn, bool save, HWND owner);

// The windowed dialog, shown when an action is queued for it or modal
// windows are shown; false when it was not shown. The answer has no path
// when the person cancelled. Refused paths are added to refused.
bool windowedFileDialog(const OPENFILENAMEA& ofn, bool save, std::string& refused, FileAnswer& answer);

} // namespace qvlctl
