#include "grab_open.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr u32 kMaxBoards = 7;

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
        // Images and the camera serial link.
        {QVL_BOARD_MODE, QVL_MODE_NORMAL},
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

// Why no board opened at all, from the core library's last report: no board
// library installed, no driver (a library that cannot reach its device), or
// no board of the kind on the machine.
std::string WhyNoBoard()
{
    if (g_kept.empty()) return "the machine has no board";
    const std::string& m = g_kept.back().message;
    if (m.find("is installed in") != std::string::npos || m.find("is not installed") != std::string::npos)
        return "no board library is installed (" + m + ")";
    if (m.find("failed to open") != std::string::npos || m.find("not found") != std::string::npos)
        return "no board answers, or its driver is not loaded (" + m + ")";
    return m;
}

// Says why the open failed.
void ExplainFailure(const GrabOptions& options, const GrabConfig& config, eStat status)
{
    const char channel = options.channel == 0 ? 'A' : 'B';
    const u32 wanted = options.boardNumber == 0 ? 1 : options.boardNumber;
    // A channel that opens without the configuration refused the configuration.
    if (status == QVL_ERR_FILE_INVALID || status == QVL_ERR_FILE_OPEN_FAILED ||
        Opens(options.boardType, options.boardNumber, options.channel)) {
        WriteKept(config);
        std::fprintf(stderr, "grab: the camera configuration was refused\n");
        return;
    }
    const u32 installed = InstalledBoards(options.boardType);
    if (installed == 0) {
        WriteKept(config); // every board library's reason
        std::fprintf(stderr, "grab: no frame-grabber board found: %s\n", WhyNoBoard().c_str());
    } else if (wanted > installed) {
        std::fprintf(stderr, "grab: board %u not found (%u installed)\n", wanted, installed);
    } else if (options.channel != 0 && !Opens(options.boardType, wanted, options.channel)) {
        std::fprintf(stderr, "grab: channel %c of board %u not found or in use\n", channel, wanted);
    } else {
        WriteKept(config);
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
