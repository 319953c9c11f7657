/*
 * Maps board-type words to the board libraries that serve them, finds those libraries in the
 * search directories and loads each one at most once per process. BoardTypes joins the two
 * families' tables into one list of rows. OpenRoutes turns a word into rows, and AddRoute keeps
 * only installed libraries, each once. LoadBoardLibrary then finds the file, loads it with dlopen,
 * gets the operation table from the library's entry, checks its size word against the family and
 * copies its functions into BoardOps. Loaded libraries stay in a map keyed by path, shared by
 * every caller.
 */
#include "board_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "board_types.h"

namespace corelib {

namespace {

struct BoardTypeRow {
    u32 word;
    u16 subsystemId;
    BoardFamily family;
};

// Board-type words and the PCI subsystem id of the boards they select, from
// the board tables: the first family's words that open accepts (the first row
// is the generic word, any first-family board), then the second family's.
const std::vector<BoardTypeRow>& BoardTypes()
{
    // Built once, on the first call. The first QVD_BOARD_OPEN_ROWS rows of the first table are
    // taken; the second family's table ends at the row with a null name.
    static const std::vector<BoardTypeRow> rows = [] {
        std::vector<BoardTypeRow> list;
        for (u32 i = 0; i < QVD_BOARD_OPEN_ROWS; ++i) {
            list.push_back({QvdBoardTable[i].dwBoardType, QvdBoardTable[i].wSubsystemId, BoardFamily::First});
        }
        for (const QvdBoardTableRow* row = QvdBoardTableFamily2; row->pszName != nullptr; ++row) {
            list.push_back({row->dwBoardType, row->wSubsystemId, BoardFamily::Second});
        }
        return list;
    }();
    return rows;
}

// A linear search that returns the first match, so a word found in both tables resolves to the
// first family.
const BoardTypeRow* FindBoardType(u32 word)
{
    for (const BoardTypeRow& row : BoardTypes()) {
        if (row.word == word) return &row;
    }
    return nullptr;
}

// The board libraries of a process's width: "qvl0310x64" for a 64-bit
// process, "qvl0310w32" for a 32-bit one.
constexpr const char* kWidthSuffix = sizeof(void*) == 8 ? "x64" : "w32";

// A first-family name is qvl, then the subsystem id as four hex digits, then the width suffix: id
// 0x0310 gives qvl0310x64 in a 64-bit process.
std::string LibraryName(const BoardTypeRow& row)
{
    if (row.family == BoardFamily::Second) return SecondFamilyLibrary(row.subsystemId);
    char name[32];
    snprintf(name, sizeof name, "qvl%04x%s", static_cast<unsigned>(row.subsystemId), kWidthSuffix);
    return name;
}

// Example: directory /opt/q and name qvl0310x64 give /opt/q/libqvl0310x64.so.
std::string LibraryFile(const std::string& directory, const std::string& name)
{
    return directory + "/lib" + name + ".so";
}

// The full path of an installed library, or empty.
std::string FindLibrary(const std::string& name)
{
    // Directories are tried in order and the first readable file wins, so an earlier directory
    // shadows a later one.
    for (const std::string& dir : SearchDirectories()) {
        std::string path = LibraryFile(dir, name);
        if (access(path.c_str(), R_OK) == 0) return path;
    }
    return {};
}

// Routes are deduplicated by library name, so several rows that share a library add a single
// route, carrying the word of the first.
void AddRoute(std::vector<OpenRoute>* routes, const BoardTypeRow& row, u32 word)
{
    std::string name = LibraryName(row);
    for (const OpenRoute& r : *routes) {
        if (r.library == name) return;
    }
    if (!FindLibrary(name).empty()) routes->push_back({name, row.family, word});
}

std::string CoreDirectory()
{
    Dl_info info{};
    // dladdr on one of this library's own functions gives the file it was loaded from; without
    // that, the current directory is used.
    if (dladdr(reinterpret_cast<void*>(&CoreDirectory), &info) == 0 || info.dli_fname == nullptr) return ".";
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

template <typename Table> void CopyCommonOps(const Table& t, BoardOps* ops)
{
    ops->acquire = t.pfnAcquire;
    ops->cameraRelease = t.pfnCameraRelease;
    ops->commsReceive = t.pfnCommsReceive;
    ops->commsTransmit = t.pfnCommsTransmit;
    ops->memoryAlloc = t.pfnMemoryAlloc;
    ops->memoryFree = t.pfnMemoryFree;
    ops->parameterGet = t.pfnParameterGet;
    ops->parameterSet = t.pfnParameterSet;
    ops->test = t.pfnTest;
}

// Checks the table's size word against the family and copies its operations.
eStat TakeTable(const void* table, BoardLibrary* lib, std::string* message)
{
    // The table's first word is read as its size in bytes and must equal the family's table
    // structure exactly.
    size_t size = *static_cast<const size_t*>(table);
    size_t expected = lib->family == BoardFamily::First ? sizeof(QvdOperationTable) : sizeof(QvdOperationTableFamily2);
    if (size != expected) {
        *message = "board library \"" + lib->path + "\" has an operation table of " + std::to_string(size) +
                   " bytes where " + std::to_string(expected) + " are expected";
        return QVL_ERR_LIBRARY_INCOMPATIBLE;
    }
    // Cleared first, so the pointers that only the other family has stay null.
    lib->ops = BoardOps{};
    if (lib->family == BoardFamily::First) {
        const auto& t = *static_cast<const QvdOperationTable*>(table);
        CopyCommonOps(t, &lib->ops);
        lib->ops.openFirst = t.pfnOpen;
    } else {
        const auto& t = *static_cast<const QvdOperationTableFamily2*>(table);
        CopyCommonOps(t, &lib->ops);
        lib->ops.openSecond = t.pfnOpen;
        lib->ops.controlRead = t.pfnControlRead;
        lib->ops.controlReset = t.pfnControlReset;
        lib->ops.controlWrite = t.pfnControlWrite;
    }
    return QVL_OK;
}

eStat LoadFromFile(BoardLibrary* lib, std::string* message)
{
    // Board libraries stay loaded for the life of the process: their threads
    // and the records they hand out may outlive any one camera.
    void* dl = dlopen(lib->path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        const char* why = dlerror();
        *message = "cannot load board library \"" + lib->path + "\": " + (why ? why : "unknown reason");
        return QVL_ERR_OPEN_FAILED;
    }
    auto entry = reinterpret_cast<tQvdEntry>(dlsym(dl, QVD_EXPORT_ENTRY));
    void* table = nullptr;
    if (entry == nullptr || entry(&table) != QVL_OK || table == nullptr) {
        *message = "board library \"" + lib->path + "\" hands out no operation table";
        return QVL_ERR_LIBRARY_INCOMPATIBLE;
    }
    // This export is optional; when it is missing the field is left null.
    lib->memoryFreeAndNull = reinterpret_cast<tQvdMemoryFreeAndNull>(dlsym(dl, QVD_EXPORT_MEMORY_FREE_AND_NULL));
    return TakeTable(table, lib, message);
}

} // namespace

bool KnownBoardType(u32 boardType) { return FindBoardType(boardType) != nullptr; }

std::string SecondFamilyLibrary(u16 subsystemId)
{
    char name[32];
    // Only the low byte of the subsystem id is used, as two hex digits: 0xD301 gives qvlks01 plus
    // the suffix.
    snprintf(name, sizeof name, "qvlks%02x%s", static_cast<unsigned>(subsystemId & 0xFF), kWidthSuffix);
    return name;
}

std::vector<OpenRoute> OpenRoutes(u32 boardType)
{
    std::vector<OpenRoute> routes;
    if (boardType == QVL_BOARD_TYPE_ANY) {
        // A first-family library opens any board of its family with the generic
        // word; a second-family library needs a word of its own models.
        for (const BoardTypeRow& row : BoardTypes()) {
            if (row.family == BoardFamily::First) AddRoute(&routes, row, QVL_BOARD_TYPE_ANY);
        }
        for (const BoardTypeRow& row : BoardTypes()) {
            if (row.family == BoardFamily::Second) AddRoute(&routes, row, row.word);
        }
        return routes;
    }
    const BoardTypeRow* row = FindBoardType(boardType);
    if (row == nullptr) return routes;
    AddRoute(&routes, *row, boardType);
    // A first-family model whose own library is not installed falls back to the first row's
    // library, the generic one, and is still given the caller's word. A second-family model has no
    // fallback. An unknown word gives no routes.
    if (routes.empty() && row->family == BoardFamily::First) AddRoute(&routes, BoardTypes().front(), boardType);
    return routes;
}

std::vector<std::string> SearchDirectories()
{
    std::vector<std::string> dirs;
    const char* env = getenv("QVL_LIBRARY_PATH");
    if (env == nullptr || *env == '\0') {
        dirs.push_back(CoreDirectory());
        return dirs;
    }
    // Empty entries are skipped rather than read as the current directory.
    std::string list = env;
    size_t start = 0;
    // Splitting on colons: "a::b:" gives a and b. The loop runs once past the last colon, so a
    // final entry with no colon after it is still taken.
    while (start <= list.size()) {
        size_t colon = list.find(':', start);
        if (colon == std::string::npos) colon = list.size();
        if (colon > start) dirs.push_back(list.substr(start, colon - start));
        start = colon + 1;
    }
    return dirs;
}

eStat LoadBoardLibrary(const OpenRoute& route, const BoardLibrary** library, std::string* message)
{
    static std::mutex lock;
    static std::map<std::string, std::unique_ptr<BoardLibrary>> loaded; // by path
    // The search runs before the lock is taken. The cache is keyed by path, so two routes that
    // find the same file share one record.
    std::string path = FindLibrary(route.library);
    if (path.empty()) {
        *message = "board library \"" + route.library + "\" is not installed";
        return QVL_ERR_OPEN_FAILED;
    }
    std::lock_guard<std::mutex> guard(lock);
    auto found = loaded.find(path);
    if (found != loaded.end()) {
        *library = found->second.get();
        return QVL_OK;
    }
    auto lib = std::make_unique<BoardLibrary>();
    lib->name = route.library;
    lib->path = path;
    lib->family = route.family;
    eStat status = LoadFromFile(lib.get(), message);
    // A failed load is not cached, so a later call tries the file again.
    if (status != QVL_OK) return status;
    *library = lib.get();
    loaded.emplace(path, std::move(lib));
    return QVL_OK;
}

} // namespace corelib
