#include "grab_open.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr u32 kMaxBoards = 7;
constexpr u32 kCxpCameraConnected = 0x1; // QVL_CXP_LINK_STATUS: a camera discovered

struct Report {
    std::string function;
    eStat code;
    std::string message;
};

// Reports kept while opening (grab opens from one thread).
bool g_keeping = false;
std::vector<Report> g_kept;

void Write(const Report& r, const std::string& message)
{
    char text[256] = "";
    QVL_ErrCodeDecode(text, r.code);
    std::fprintf(stderr, "grab: %s failed with 0x%X %s%s%s\n", r.function.c_str(), r.code, text,
                 message.empty() ? "" : ": ", message.c_str());
}

void QuietHandler(const char*, eStat, const char*) { }

// Opens board `number` (1..7, 0 for the first found) of a board type on a
// channel with the configuration file (or none) and the handler given.
eStat Open(u32 type, u32 number, u32 channel, const char* config, tQvlErrHandler handler, hQvl* camera)
{
    eStat status = QVL_Create(camera, handler);
    if (status != QVL_OK) return status;
    const std::pair<eParam, u32> open[] = {
        {QVL_BOARD_TYPE, type},
        {QVL_BOARD_NUMBER, QVL_BOARD_NUMBER_1 - 1 + number},
        {QVL_CHANNEL, channel == 0 ? QVL_CHANNEL_A : QVL_CHANNEL_B},
        // Images only: grab never talks to the camera, and a board whose
        // channels have no serial port opens so.
        {QVL_BOARD_MODE, QVL_MODE_ACQ_ONLY},
    };
    if ((status = QVL_ParameterSet(*camera, QVL_CONFIG_FILE, &config)) != QVL_OK) return status;
    for (auto [param, value] : open)
        if ((status = QVL_ParameterSet(*camera, param, &value)) != QVL_OK) return status;
    return QVL_Open(*camera);
}

// Whether channel `channel` of board `number` opens (without configuration).
bool Opens(u32 type, u32 number, u32 channel)
{
    hQvl probe = 0;
    const bool opened = Open(type, number, channel, nullptr, QuietHandler, &probe) == QVL_OK;
    if (opened) QVL_Close(&probe);
    QVL_Destroy(&probe);
    return opened;
}

u32 InstalledBoards(u32 type)
{
    u32 n = 0;
    while (n < kMaxBoards && Opens(type, n + 1, 0)) ++n;
    return n;
}

void WriteKept(const GrabConfig& config)
{
    for (const Report& r : g_kept) Write(r, config.Explain(r.message));
}

// Every report of the open with -v; the line that sums them up says why.
void WriteKeptWhenVerbose(const GrabOptions& options, const GrabConfig& config)
{
    if (options.verbose) WriteKept(config);
}

// One board library the core library tried, and what it said; or the
// libraries it sums up as having found no board (no name, their count).
struct Tried {
    std::string library;
    std::string reason;
    size_t count = 1;
};

// Where the entry after `from` starts ("; qvl...", or "; N other libraries
// that found no board (...)"), or npos.
size_t NextEntry(const std::string& text, size_t from)
{
    size_t at = text.find("; ", from);
    while (at != std::string::npos && text.compare(at + 2, 3, "qvl") != 0 && !std::isdigit(text[at + 2] & 0xFF))
        at = text.find("; ", at + 2);
    return at;
}

// The libraries of the core library's report "no installed board library
// opened a board (tried qvl0001x64: reason; qvl0180x64: reason; ...; N other
// libraries that found no board (reason))".
std::vector<Tried> TriedLibraries()
{
    std::vector<Tried> list;
    const std::string head = "(tried ";
    const std::string m = g_kept.empty() ? std::string() : g_kept.back().message;
    const size_t at = m.find(head);
    if (at == std::string::npos) return list;
    std::string rest = m.substr(at + head.size());
    if (!rest.empty() && rest.back() == ')') rest.pop_back();
    for (size_t from = 0; from < rest.size();) {
        const size_t next = NextEntry(rest, from);
        const std::string entry = rest.substr(from, next == std::string::npos ? std::string::npos : next - from);
        const size_t colon = entry.find(": ");
        if (std::isdigit(entry[0] & 0xFF))
            list.push_back({"", entry, std::strtoul(entry.c_str(), nullptr, 10)});
        else if (colon != std::string::npos)
            list.push_back({entry.substr(0, colon), entry.substr(colon + 2)});
        from = next == std::string::npos ? rest.size() : next + 2;
    }
    return list;
}

bool NamesNoFirmware(const std::string& reason) { return reason.find("Firmware info not found") != std::string::npos; }

// A library that found no board (no device, or no board of its kind).
bool FoundNoBoard(const std::string& reason)
{
    return reason.find("failed to open") != std::string::npos ||
           (reason.find("not found") != std::string::npos && !NamesNoFirmware(reason));
}

std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Why a board that a library found does not open: the first reason that is
// not "no board here"; or, when the libraries that found it only lack its
// firmware, that none carries it. "" when no library found a board.
std::string BoardFault()
{
    const std::vector<Tried> tried = TriedLibraries();
    std::string noFirmware;
    for (const Tried& t : tried) {
        if (t.library.empty() || FoundNoBoard(t.reason)) continue;
        if (!NamesNoFirmware(t.reason))
            return "board library " + t.library + " cannot open the board: " + OneLine(t.reason);
        const size_t open = t.reason.find('['), close = t.reason.rfind(']');
        noFirmware = open != std::string::npos && close > open ? t.reason.substr(open + 1, close - open - 1) : "";
    }
    if (!noFirmware.empty()) return "no installed board library carries firmware for the " + noFirmware + " board";
    // One library asked (a board type given): its own report.
    if (tried.empty() && !g_kept.empty() && !FoundNoBoard(g_kept.back().message) &&
        g_kept.back().message.find("no installed board library") == std::string::npos)
        return "the board does not open: " + g_kept.back().function + ": " + OneLine(g_kept.back().message);
    return {};
}

// A report that names a board library that is not installed, or "".
std::string MissingLibrary()
{
    for (const Report& r : g_kept)
        if (r.message.find("is not installed") != std::string::npos ||
            r.message.find("is installed in") != std::string::npos)
            return r.message;
    return {};
}

// Why no board opened at all, from the core library's last report: no driver
// (a library that cannot reach its device), or no board of the kind on the
// machine.
std::string WhyNoBoard(const GrabOptions& options)
{
    if (g_kept.empty()) return "the machine has no board";
    const std::string& m = g_kept.back().message;
    size_t libraries = 0;
    for (const Tried& t : TriedLibraries()) libraries += t.count;
    const std::string more = options.verbose ? "" : "; -v shows what each said";
    if (libraries != 0)
        return "no board answers, or its driver is not loaded (" + std::to_string(libraries) +
               " board libraries tried" + more + ")";
    if (m.find("failed to open") != std::string::npos || m.find("not found") != std::string::npos)
        return "no board answers, or its driver is not loaded (" + OneLine(m) + ")";
    return OneLine(m);
}

// Whether the configuration failed the open: its file could not be read, or
// the board refused one of its settings (the core library's report of that
// names the file). Any other failure is the channel's own, even when a
// second open without the configuration works (a one-off failure).
bool ConfigurationRefused(eStat status)
{
    if (status == QVL_ERR_FILE_INVALID || status == QVL_ERR_FILE_OPEN_FAILED) return true;
    return !g_kept.empty() && g_kept.back().message.rfind("camera configuration file", 0) == 0;
}

// Says why the open failed: the configuration refused, a board library not
// installed, a board its library cannot open (its firmware, say), or no
// board of the number asked for.
void ExplainFailure(const GrabOptions& options, const GrabConfig& config, eStat status)
{
    const char channel = options.channel == 0 ? 'A' : 'B';
    const u32 wanted = options.boardNumber == 0 ? 1 : options.boardNumber;
    if (ConfigurationRefused(status)) {
        WriteKept(config);
        std::fprintf(stderr, "grab: the camera configuration was refused\n");
        return;
    }
    WriteKeptWhenVerbose(options, config);
    if (const std::string missing = MissingLibrary(); !missing.empty()) {
        std::fprintf(stderr, "grab: no frame-grabber board found: %s\n", missing.c_str());
        return;
    }
    if (const std::string fault = BoardFault(); !fault.empty()) {
        std::fprintf(stderr, "grab: %s\n", fault.c_str());
        return;
    }
    const u32 installed = InstalledBoards(options.boardType);
    if (installed == 0) {
        std::fprintf(stderr, "grab: no frame-grabber board found: %s\n", WhyNoBoard(options).c_str());
    } else if (wanted > installed) {
        std::fprintf(stderr, "grab: board %u not found (%u installed)\n", wanted, installed);
    } else if (options.channel != 0 && !Opens(options.boardType, wanted, options.channel)) {
        std::fprintf(stderr, "grab: channel %c of board %u not found or in use\n", channel, wanted);
    } else {
        if (!options.verbose) WriteKept(config);
        std::fprintf(stderr, "grab: cannot open channel %c of board %u\n", channel, wanted);
    }
}

} // namespace

std::string BoardModel(hQvl camera)
{
    const char* properties = nullptr;
    if (QVL_ParameterGet(camera, QVL_BOARD_PROPERTIES, &properties) != QVL_OK || properties == nullptr) return {};
    const std::string text = properties;
    const size_t at = text.find("Model=");
    if (at == std::string::npos) return {};
    const size_t from = at + 6;
    return text.substr(from, text.find_first_of("\r\n", from) - from);
}

void ReportError(const char* function, eStat code, const char* message)
{
    Report r{function != nullptr ? function : "?", code, message != nullptr ? message : ""};
    if (g_keeping)
        g_kept.push_back(r);
    else
        Write(r, r.message);
}

bool CoaxpressCameraMissing(hQvl camera)
{
    // A board without CoaXPress links refuses the question: its report is
    // kept, and dropped.
    g_keeping = true;
    u32 status = 0;
    const bool answered = QVL_ParameterGet(camera, QVL_CXP_LINK_STATUS, &status) == QVL_OK;
    g_keeping = false;
    g_kept.clear();
    return answered && (status & kCxpCameraConnected) == 0;
}

bool OpenChannel(const GrabOptions& options, const GrabConfig& config, hQvl* camera)
{
    g_keeping = true;
    g_kept.clear();
    const char* file = config.Path().empty() ? nullptr : config.Path().c_str();
    eStat status = Open(options.boardType, options.boardNumber, options.channel, file, ReportError, camera);
    g_keeping = false;
    if (status == QVL_OK) {
        if (!options.quiet) {
            const std::string model = BoardModel(*camera);
            std::printf("grab: opened channel %c of board %u (%s)\n", options.channel == 0 ? 'A' : 'B',
                        options.boardNumber == 0 ? 1 : options.boardNumber,
                        model.empty() ? "model not reported" : model.c_str());
        }
        return true;
    }
    QVL_Destroy(camera);
    ExplainFailure(options, config, status);
    return false;
}
