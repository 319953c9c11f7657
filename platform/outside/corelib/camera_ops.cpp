#include "camera_ops.h"

#include <cstdio>
#include <string>
#include <vector>

#include "error_report.h"
#include "names.h"
#include "qcf_file.h"
#include "search_report.h"
#include "system_boards.h"
#include "win32.h"

namespace corelib {

namespace {

// While a board-type search tries library after library on this thread, the
// reports of the failed attempts are kept here instead of reaching the user.
thread_local std::string* probeReport = nullptr;

void ProbeHandler(const char* function, eStat code, const char* message)
{
    if (probeReport == nullptr) return;
    char text[32];
    snprintf(text, sizeof text, " (0x%X): ", code);
    *probeReport = std::string(function ? function : "") + text + (message ? message : "");
}

eStat OpenOnRoute(const OpenRoute& route, const OpenParams& params, tQvlErrHandler handler, BoardChannel* channel,
                  std::string* message)
{
    const BoardLibrary* lib = nullptr;
    eStat status = LoadBoardLibrary(route, &lib, message);
    if (status != QVL_OK) return status;
    hQvl handle = 0;
    ErrInfo* errInfo = nullptr;
    if (lib->family == BoardFamily::First) {
        status = lib->ops.openFirst(&handle, FirstFamilyBoardWord(params, route.boardType), &errInfo, handler);
    } else {
        QvdOpenSelector selector = SecondFamilySelector(params, route.boardType);
        status = lib->ops.openSecond(&handle, &selector, &errInfo, handler);
    }
    if (status == QVL_OK) *channel = {lib, handle};
    return status;
}

// After a search found the board, the channel reports to the user's handler.
eStat HandOverReports(const OpenRoute& route, const OpenParams& params, tQvlErrHandler handler, BoardChannel* channel)
{
    if (handler == nullptr) return QVL_OK; // the probe handler drops reports made outside a search
    if (channel->lib->ops.parameterSet(channel->handle, QVL_ERROR_HANDLER, reinterpret_cast<void*>(handler)) ==
        QVL_OK) {
        return QVL_OK;
    }
    // The board library would not take the handler: open the channel again with it.
    channel->lib->ops.cameraRelease(&channel->handle);
    std::string message;
    eStat status = OpenOnRoute(route, params, handler, channel, &message);
    if (status != QVL_OK && !message.empty()) Report(handler, "QVL_Open", status, message);
    return status;
}

std::string Hex(u32 v)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

std::string Directories() { return Join(SearchDirectories(), ", "); }

// The routes of a family, or of its one library when one is named; empty,
// with the reason, when none is installed.
std::vector<OpenRoute> FamilyRoutes(const std::vector<OpenRoute>& all, BoardFamily family, const std::string& library,
                                    std::string* why)
{
    std::vector<OpenRoute> chosen;
    bool familyInstalled = false;
    for (const OpenRoute& route : all) {
        if (route.family != family) continue;
        familyInstalled = true;
        if (library.empty() || route.library == library) chosen.push_back(route);
    }
    if (chosen.empty()) {
        *why = std::string("the board is of the ") + (family == BoardFamily::First ? "first" : "second") +
               " family, and " +
               (familyInstalled ? "its board library, " + library + ", is not installed in "
                                : std::string("no board library of that family is installed in ")) +
               Directories();
    }
    return chosen;
}

std::string NotFound(u32 n, const SystemBoards& boards)
{
    return "board " + std::to_string(n) + " not found: the system's boards are " + std::to_string(boards.first) +
           " of the first family and " + std::to_string(boards.second.size()) + " of the second";
}

// Board k of the second family: only the library of that board, with the
// number the library knows it by; when the system keeps no list of that
// family, every library of the family with number k.
std::vector<OpenRoute> SecondFamilyRoutes(const std::vector<OpenRoute>& all, const SystemBoards& boards, u32 k,
                                          OpenParams* params, std::string* why)
{
    if (!boards.secondListed) {
        params->boardNumber = kAutomatic | k;
        return FamilyRoutes(all, BoardFamily::Second, "", why);
    }
    if (k > boards.second.size()) {
        *why = NotFound(boards.first + k, boards);
        return {};
    }
    const SecondFamilyBoard& board = boards.second[k - 1];
    params->boardNumber = kAutomatic | board.number;
    return FamilyRoutes(all, BoardFamily::Second, SecondFamilyLibrary(board.subsystemId), why);
}

// With any board type, board numbers count the first family's boards first,
// then the second family's in the order the system lists them, which is the
// machine's order: board n names one board, whichever family it is in. A
// number of the first family goes to that family's libraries; one of the
// second family only to the library of that board (each library numbers only
// its own boards). So a chosen board that is in use is never swapped for
// another of the same number. An automatic board number tries every
// library, and so does every number when the system keeps no list of boards.
// Empty, with the reason, when no library may be asked.
std::vector<OpenRoute> RoutesForNumber(const std::vector<OpenRoute>& all, OpenParams* params, std::string* why)
{
    const u32 n = params->boardNumber & QVD_BOARD_WORD_NUMBER_MASK;
    if (params->boardNumber == kAutomatic || n == 0) return all;
    const SystemBoards boards = ListedBoards();
    if (!boards.firstListed && !boards.secondListed) return all;
    if (n <= boards.first) return FamilyRoutes(all, BoardFamily::First, "", why);
    return SecondFamilyRoutes(all, boards, n - boards.first, params, why);
}

// QVL_BOARD_TYPE_ANY: each library the board number allows in turn until one
// opens a board.
eStat SearchBoard(const std::vector<OpenRoute>& allRoutes, OpenParams params, tQvlErrHandler handler,
                  BoardChannel* channel, const char* function)
{
    std::string why;
    const std::vector<OpenRoute> routes = RoutesForNumber(allRoutes, &params, &why);
    if (routes.empty()) return Report(handler, function, QVL_ERR_OPEN_FAILED, why);
    // Every library's reason is kept: the one that found a board and could
    // not open it is often not the last one tried.
    std::vector<Attempt> attempts;
    for (const OpenRoute& route : routes) {
        std::string message;
        probeReport = &message;
        eStat status = OpenOnRoute(route, params, ProbeHandler, channel, &message);
        probeReport = nullptr;
        if (status == QVL_OK) return HandOverReports(route, params, handler, channel);
        attempts.push_back({route.library, status, message});
    }
    return Report(handler, function, attempts.back().status,
                  "no installed board library opened a board (tried " + TriedText(attempts) + ")");
}

eStat OpenChannel(const OpenParams& params, tQvlErrHandler handler, BoardChannel* channel, const char* function)
{
    if (!KnownBoardType(params.boardType)) {
        return Report(handler, function, QVL_ERR_BAD_PARAMETER_VALUE, "unknown board type " + Hex(params.boardType));
    }
    std::vector<OpenRoute> routes = OpenRoutes(params.boardType);
    if (routes.empty()) {
        return Report(handler, function, QVL_ERR_OPEN_FAILED,
                      "no board library for board type " + Hex(params.boardType) + " is installed in " + Directories());
    }
    if (params.boardType == QVL_BOARD_TYPE_ANY) return SearchBoard(routes, params, handler, channel, function);
    std::string message;
    eStat status = OpenOnRoute(routes.front(), params, handler, channel, &message);
    if (status != QVL_OK && !message.empty()) Report(handler, function, status, message);
    return status;
}

// Sets the file's parameters in order. The board library reports why it
// refuses one; the report that follows names the file's line, so that the
// user knows which setting it was.
eStat ApplySettings(const BoardChannel& channel, const OpenParams& params, const std::vector<QcfSetting>& settings,
                    tQvlErrHandler handler, const char* function)
{
    for (const QcfSetting& s : settings) {
        u32 value = s.value;
        eStat status = channel.lib->ops.parameterSet(channel.handle, s.id, &value);
        if (status == QVL_OK) continue;
        const char* name = ParameterName(s.id);
        const char* valueName = ValueName(s.id, s.value);
        return Report(handler, function, status,
                      "camera configuration file \"" + params.configFile + "\", line " + std::to_string(s.line) +
                          ": the board refused " + (name != nullptr ? name : Hex(s.id)) + " = " +
                          (valueName != nullptr ? valueName : std::to_string(s.value)));
    }
    return QVL_OK;
}

} // namespace

eStat OpenCamera(Camera& camera, const char* function)
{
    std::lock_guard<std::mutex> guard(camera.transition);
    tQvlErrHandler handler = camera.handler();
    if (camera.channel().lib != nullptr) {
        return Report(handler, function, QVL_ERR_OPEN_FAILED,
                      "camera " + std::to_string(camera.handle()) + " is already open");
    }
    OpenParams params = camera.params();
    std::vector<QcfSetting> settings;
    if (!params.configFile.empty()) {
        std::string message;
        eStat status = QcfRead(params.configFile, &settings, &message);
        if (status != QVL_OK) return Report(handler, function, status, message);
    }
    BoardChannel channel;
    eStat status = OpenChannel(params, handler, &channel, function);
    if (status != QVL_OK) return status;
    status = ApplySettings(channel, params, settings, handler, function);
    if (status != QVL_OK) {
        channel.lib->ops.cameraRelease(&channel.handle);
        return status;
    }
    camera.contextBound = false;
    camera.setChannel(channel);
    return QVL_OK;
}

eStat CloseCamera(Camera& camera)
{
    std::lock_guard<std::mutex> guard(camera.transition);
    BoardChannel channel = camera.channel();
    if (channel.lib == nullptr) return QVL_OK;
    // The channel stays reachable while it is released, so that a callback
    // delivered meanwhile can still abort through the core library.
    hQvl boardHandle = channel.handle;
    eStat status = channel.lib->ops.cameraRelease(&boardHandle);
    if (status != QVL_OK) return status;
    camera.setChannel({});
    camera.contextBound = false;
    return QVL_OK;
}

eStat BindEventContext(Camera& camera, const BoardChannel& channel)
{
    if (camera.contextBound) return QVL_OK;
    eStat status = channel.lib->ops.parameterSet(channel.handle, QVL_EVENT_CONTEXT, &camera);
    if (status == QVL_OK) camera.contextBound = true;
    return status;
}

void RelayEvent(hQvl, u32 events, void* context)
{
    auto* camera = static_cast<Camera*>(context);
    if (camera == nullptr) return;
    tQvlEventCallback callback = camera->callback.load();
    if (callback != nullptr) callback(camera->handle(), events, camera->context.load());
}

} // namespace corelib
