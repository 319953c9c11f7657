// Boot, shutdown and the machine file.
#include "machine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

namespace qvl::sim {

namespace {

std::mutex g_bootLock;
std::shared_ptr<Machine> g_machine;
bool g_autoBootDone = false;

std::vector<DriverEntry>& Drivers()
{
    static std::vector<DriverEntry> drivers;
    return drivers;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::string Lower(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    value = std::strtoul(text.c_str(), &end, 0);
    return end != nullptr && *end == '\0' && value <= max;
}

std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!Trim(item).empty())
            items.push_back(Trim(item));
    return items;
}

// A key of the board section, or null when absent.
const std::string* Key(const BoardConfig& board, const std::string& key)
{
    auto it = board.keys.find(key);
    return it == board.keys.end() ? nullptr : &it->second;
}

// Sets value from an optional whole-number key within [low, high].
bool CameraNumber(const BoardConfig& board, const std::string& key, unsigned long low, unsigned long high,
                  uint32_t& value, std::string& why)
{
    const std::string* text = Key(board, key);
    if (text == nullptr)
        return true;
    unsigned long n = 0;
    if (!ParseNumber(*text, high, n) || n < low) {
        why = key + " must be a number from " + std::to_string(low) + " to " + std::to_string(high);
        return false;
    }
    value = static_cast<uint32_t>(n);
    return true;
}

// Sets value from an optional key that names one of the choices.
template <typename T, size_t N>
bool CameraChoice(const BoardConfig& board, const std::string& key, const std::pair<const char*, T> (&choices)[N],
                  T& value, std::string& why)
{
    const std::string* text = Key(board, key);
    if (text == nullptr)
        return true;
    std::string names;
    for (const auto& [name, choice] : choices) {
        if (Lower(*text) == name) {
            value = choice;
            return true;
        }
        names += names.empty() ? name : std::string(", ") + name;
    }
    why = key + " must be one of " + names;
    return false;
}

bool ParseCamera(const BoardConfig& board, unsigned channel, CameraConfig& camera, std::string& why)
{
    static constexpr std::pair<const char*, CameraColour> kColours[] = {
        {"mono", CameraColour::Mono}, {"bayer", CameraColour::Bayer}, {"rgb", CameraColour::Rgb}};
    static constexpr std::pair<const char*, CameraTiming> kTimings[] = {
        {"manual", CameraTiming::Manual}, {"free", CameraTiming::FreeRun}, {"trigger", CameraTiming::Triggered}};
    const std::string prefix = "camera" + std::to_string(channel) + "_";
    camera = CameraConfig{};
    if (!CameraNumber(board, prefix + "width", 1, 16384, camera.width, why) ||
        !CameraNumber(board, prefix + "height", 1, 16384, camera.height, why) ||
        !CameraNumber(board, prefix + "bits", 8, 16, camera.bits, why) ||
        !CameraChoice(board, prefix + "colour", kColours, camera.colour, why))
        return false;
    if (const std::string* fps = Key(board, prefix + "fps")) {
        char* end = nullptr;
        double rate = std::strtod(fps->c_str(), &end);
        if (fps->empty() || *end != '\0' || !(rate > 0 && rate <= CameraConfig::kMaxFramesPerSecond)) {
            why = prefix + "fps must be a number above 0 and at most 1000";
            return false;
        }
        camera.framesPerSecond = rate;
        camera.timing = CameraTiming::FreeRun;
    }
    if (!CameraChoice(board, prefix + "timing", kTimings, camera.timing, why))
        return false;
    const uint64_t bytes = uint64_t(camera.width) * camera.height * (camera.bits > 8 ? 2 : 1) *
                           (camera.colour == CameraColour::Rgb ? 3 : 1);
    if (bytes > (256ull << 20)) {
        why = "the frame of camera" + std::to_string(channel) + " exceeds 256 MiB";
        return false;
    }
    return true;
}

bool FinishBoard(BoardConfig& board, unsigned line, std::string& error)
{
    auto fail = [&](const std::string& why) {
        error = "machine file, board ending before line " + std::to_string(line) + ": " + why;
        return false;
    };
    unsigned long n = 0;
    if (board.keys.count("family") && (!ParseNumber(board.keys["family"], 2, n) || n == 0))
        return fail("family must be 1 or 2");
    if (n != 0)
        board.family = static_cast<unsigned>(n);
    board.model = board.keys.count("model") ? board.keys["model"] : std::string();
    if (board.family == 1) {
        board.subsystemId = Family1SubsystemId(board.model);
        if (board.subsystemId == 0 && !board.keys.count("subsystem"))
            return fail("unknown first-family model \"" + board.model + "\"");
    }
    if (board.keys.count("subsystem")) {
        if (!ParseNumber(board.keys["subsystem"], 0xFFFF, n))
            return fail("subsystem must be a 16-bit number");
        board.subsystemId = static_cast<uint16_t>(n);
    }
    if (board.keys.count("com_ports"))
        board.comPorts = SplitList(board.keys["com_ports"]);
    for (unsigned c = 0; c < 2; ++c) {
        std::string why;
        if (!ParseCamera(board, c, board.cameras[c], why))
            return fail(why);
    }
    return true;
}

} // namespace

Family1Board* Board::Family1() const { return dynamic_cast<Family1Board*>(model.get()); }

const char* DefaultMachineText()
{
    return "# Default machine: one first-family Camera Link board, a free-running\n"
           "# mono camera on each channel.\n"
           "[board0]\n"
           "family = 1\n"
           "model = TW-QVL-DOGWOOD-PE4\n"
           "camera0_fps = 100\n"
           "camera1_fps = 100\n";
}

bool ParseMachine(const std::string& text, std::vector<BoardConfig>& boards, std::string& error)
{
    std::stringstream in(text);
    std::string raw;
    unsigned line = 0;
    BoardConfig* board = nullptr;
    boards.clear();
    while (std::getline(in, raw)) {
        ++line;
        std::string s = Trim(raw.substr(0, raw.find_first_of(";#")));
        if (s.empty())
            continue;
        if (s.front() == '[') {
            if (s.back() != ']') {
                error = "machine file, line " + std::to_string(line) + ": bad section";
                return false;
            }
            if (board != nullptr && !FinishBoard(*board, line, error))
                return false;
            std::string name = Lower(Trim(s.substr(1, s.size() - 2)));
            board = nullptr;
            if (name.compare(0, 5, "board") == 0)
                board = &boards.emplace_back();
            continue;
        }
        size_t eq = s.find('=');
        if (eq == std::string::npos) {
            error = "machine file, line " + std::to_string(line) + ": expected key = value";
            return false;
        }
        if (board != nullptr)
            board->keys[Lower(Trim(s.substr(0, eq)))] = Trim(s.substr(eq + 1));
    }
    return board == nullptr || FinishBoard(*board, line + 1, error);
}

Machine::Machine()
    : memory_(std::make_shared<PhysicalMemory>()), interrupts_(std::make_shared<InterruptThread>())
{
}

Machine::~Machine() { Stop(); }

void Machine::Stop() { interrupts_->Stop(); }

bool Machine::AddBoard(const BoardConfig& config, std::string& error)
{
    auto board = std::make_shared<Board>();
    board->config = config;
    board->index = static_cast<unsigned>(boards_.size());
    board->familyInstance = static_cast<unsigned>(
        std::count_if(boards_.begin(), boards_.end(), [&](auto& b) { return b->config.family == config.family; }));
    if (config.family != 1) {
        error = "machine file: no model of board family " + std::to_string(config.family) + " is installed";
        return false;
    }
    PciIdentity id{kBoardVendorId, kFamily1DeviceId, kBoardSubsystemVendorId, config.subsystemId};
    board->pci = std::make_unique<PciFunction>(id, board->index + 1, Family1IsExpress(config.model), interrupts_);
    board->model = std::make_shared<Family1Board>(config.model, *board->pci);
    board->pci->AttachModel(board->model);
    boards_.push_back(std::move(board));
    return true;
}

void RegisterDriver(const DriverEntry& driver) { Drivers().push_back(driver); }

namespace {

void ShutdownLocked()
{
    if (!g_machine)
        return;
    // No interrupt routine may run while the drivers' parts of the boards
    // are taken down: the interrupt thread stops first.
    g_machine->Stop();
    for (auto it = Drivers().rbegin(); it != Drivers().rend(); ++it)
        it->unload(*g_machine);
    g_machine.reset();
}

bool BootLocked(const std::string& text, std::string* error)
{
    ShutdownLocked();
    std::vector<BoardConfig> configs;
    std::string why;
    auto machine = std::make_shared<Machine>();
    bool ok = ParseMachine(text, configs, why);
    for (size_t i = 0; ok && i < configs.size(); ++i)
        ok = machine->AddBoard(configs[i], why);
    if (!ok) {
        if (error != nullptr)
            *error = why;
        return false;
    }
    g_machine = machine;
    for (const DriverEntry& driver : Drivers())
        driver.load(*g_machine);
    return true;
}

bool MachineFileText(std::string& text, std::string& error)
{
    const char* path = std::getenv("QVL_MACHINE");
    if (path == nullptr || *path == '\0') {
        text = DefaultMachineText();
        return true;
    }
    std::ifstream file(path);
    if (!file) {
        error = std::string("cannot read the QVL_MACHINE file \"") + path + "\"";
        return false;
    }
    std::stringstream in;
    in << file.rdbuf();
    text = in.str();
    return true;
}

bool BootFromEnvironmentLocked(std::string& error)
{
    std::string text;
    if (!MachineFileText(text, error)) {
        ShutdownLocked();
        return false;
    }
    return BootLocked(text, &error);
}

void BootHook() { EnsureBooted(); }

const bool g_hooked = (dev::SetBootHook(&BootHook), true);

} // namespace

bool Boot(const std::string& text, std::string* error)
{
    std::lock_guard<std::mutex> lock(g_bootLock);
    g_autoBootDone = true;
    return BootLocked(text, error);
}

bool BootFromEnvironment(std::string* error)
{
    std::lock_guard<std::mutex> lock(g_bootLock);
    g_autoBootDone = true;
    std::string why;
    bool ok = BootFromEnvironmentLocked(why);
    if (error != nullptr)
        *error = why;
    return ok;
}

void Shutdown()
{
    std::lock_guard<std::mutex> lock(g_bootLock);
    g_autoBootDone = true; // an explicit shutdown is not undone by the next open
    ShutdownLocked();
}

void EnsureBooted()
{
    (void)g_hooked;
    std::lock_guard<std::mutex> lock(g_bootLock);
    if (g_autoBootDone)
        return;
    g_autoBootDone = true;
    std::string error;
    if (!BootFromEnvironmentLocked(error))
        std::fprintf(stderr, "simulated machine: %s; no boards installed\n", error.c_str());
}

std::shared_ptr<Machine> Current()
{
    std::lock_guard<std::mutex> lock(g_bootLock);
    return g_machine;
}

} // namespace qvl::sim
