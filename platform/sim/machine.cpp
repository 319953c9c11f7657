// Boot, shutdown and the machine file.
#include "machine.h"

#include "../outside/busdrv/busdrv.h"
#include "../outside/qvldrv/qvldrv.h"
#include "board_family2.h"
#include "board_family2_acq.h"
#include "number_text.h"
#include "platform_memory.h"
#include "../outside/qvlser/qvlser.h"
#include "registry_seed.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <sstream>

namespace qvl::sim {

namespace {

// Serialises Boot, BootFromEnvironment, Shutdown, EnsureBooted and the exit-time shutdown. It is
// held for the whole of a boot, including the driver loads, so only one machine is ever being
// built or torn down at a time.
std::mutex g_bootLock;
// Code that holds g_bootLock reads g_machine directly. Every other reader goes through Current(),
// which takes only g_machineLock.
std::shared_ptr<Machine> g_machine; // written under both locks below
// Guards only the pointer, so that drivers reaching the machine while it
// boots or shuts down (mapping a window, unlocking pages) do not wait for
// the boot lock their own boot or shutdown holds.
std::mutex g_machineLock;

// The swap leaves the former machine in the parameter. The parameter is destroyed after the lock
// guard has released g_machineLock, so the old machine's teardown never runs while that lock is
// held, and a destructor that calls Current() can still take it.
void SetMachine(std::shared_ptr<Machine> machine)
{
    std::lock_guard<std::mutex> lock(g_machineLock);
    g_machine.swap(machine);
} // the former machine goes here, outside the lock
// Set by every explicit Boot, BootFromEnvironment and Shutdown, and by the first EnsureBooted.
// Once it is true, EnsureBooted does nothing, so the environment boots the machine by itself at
// most once.
bool g_autoBootDone = false;

// Strips blanks, tabs and line ends from both ends, e.g. "  a b \r" gives "a b". An all-blank
// string gives an empty string, because then b is npos.
std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    size_t e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Each char is cast to unsigned char before tolower, because a negative char value (a byte above
// 0x7F) is not valid input to tolower.
std::string Lower(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Narrows ParseWholeNumber's 64-bit result. The max passed in bounds the value, so the cast keeps
// every bit. On failure, value is left as it was.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value)
{
    uint64_t n = 0;
    if (!ParseWholeNumber(text, max, n)) return false;
    value = static_cast<unsigned long>(n);
    return true;
}

// Items are trimmed and empty ones dropped, e.g. " a,, b ," gives {"a", "b"}. A list of only
// commas gives an empty vector, which callers must check for themselves.
std::vector<std::string> SplitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (!Trim(item).empty()) items.push_back(Trim(item));
    return items;
}

// A key of the board section, or null when absent.
const std::string* Key(const BoardConfig& board, const std::string& key)
{
    // The pointer points into board.keys, so it is valid only while that map is left unchanged.
    auto it = board.keys.find(key);
    return it == board.keys.end() ? nullptr : &it->second;
}

// Sets value from an optional whole-number key within [low, high].
bool CameraNumber(const BoardConfig& board, const std::string& key, unsigned long low, unsigned long high,
                  uint32_t& value, std::string& why)
{
    // An absent key succeeds and leaves value at whatever the caller put there. high bounds the
    // parse itself and low is checked after it, e.g. width = 0 fails with "must be a number from 1
    // to 16384".
    const std::string* text = Key(board, key);
    if (text == nullptr) return true;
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
    // The key's text is lowercased before it is compared, and the table names are lowercase, so
    // "RGB" matches "rgb". The list of names in the message, e.g. "mono, bayer, rgb", is built
    // while the choices fail to match.
    const std::string* text = Key(board, key);
    if (text == nullptr) return true;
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

// Sets the levels of the Levels scene from an optional key "r, g, b",
// each within the camera's depth.
bool CameraLevels(const BoardConfig& board, const std::string& key, CameraConfig& camera, std::string& why)
{
    const std::string* text = Key(board, key);
    if (text == nullptr) return true;
    const std::vector<std::string> items = SplitList(*text);
    // bits has already been parsed (8 to 16), so top runs from 255 to 65535. For example, bits =
    // 10 allows levels up to 1023.
    const unsigned long top = (1ul << camera.bits) - 1;
    unsigned long n = 0;
    // Exactly three items are required, so "1, 2" and "1, 2, 3, 4" both fail. Parsing stops at the
    // first item that fails.
    bool valid = items.size() == 3;
    for (size_t c = 0; valid && c < 3; ++c) {
        valid = ParseNumber(items[c], top, n);
        camera.levels[c] = static_cast<uint32_t>(n);
    }
    if (!valid) why = key + " must be three numbers r, g, b from 0 to " + std::to_string(top);
    return valid;
}

// The camera of a channel from its keys; on failure, why and the key at fault.
bool ParseCamera(const BoardConfig& board, unsigned channel, CameraConfig& camera, std::string& why, std::string& key)
{
    static constexpr std::pair<const char*, CameraColour> kColours[] = {
        {"mono", CameraColour::Mono}, {"bayer", CameraColour::Bayer}, {"rgb", CameraColour::Rgb}};
    static constexpr std::pair<const char*, CameraTiming> kTimings[] = {
        {"manual", CameraTiming::Manual}, {"free", CameraTiming::FreeRun}, {"trigger", CameraTiming::Triggered}};
    static constexpr std::pair<const char*, CameraScene> kScenes[] = {
        {"standard", CameraScene::Standard}, {"levels", CameraScene::Levels}, {"testbox", CameraScene::TestBox}};
    const std::string prefix = "camera" + std::to_string(channel) + "_";
    // The camera starts from CameraConfig's defaults, so every key the section leaves out keeps
    // its default.
    camera = CameraConfig{};
    // Records the full prefixed key, e.g. camera1_bits, and returns false, so that each check can
    // simply return failed(...).
    auto failed = [&](const char* name) {
        key = prefix + name;
        return false;
    };
    if (!CameraNumber(board, prefix + "width", 1, 16384, camera.width, why)) return failed("width");
    if (!CameraNumber(board, prefix + "height", 1, 16384, camera.height, why)) return failed("height");
    if (!CameraNumber(board, prefix + "bits", 8, 16, camera.bits, why)) return failed("bits");
    if (!CameraChoice(board, prefix + "colour", kColours, camera.colour, why)) return failed("colour");
    if (!CameraChoice(board, prefix + "scene", kScenes, camera.scene, why)) return failed("scene");
    // A testbox scene forces RGB. Without a colour key this happens silently; with a colour key
    // other than rgb, the board is refused.
    if (camera.scene == CameraScene::TestBox) {
        // The test box's pattern generator sends RGB.
        if (Key(board, prefix + "colour") != nullptr && camera.colour != CameraColour::Rgb) {
            why = prefix + "scene testbox sends RGB: " + prefix + "colour must be rgb";
            return failed("colour");
        }
        camera.colour = CameraColour::Rgb;
    }
    // The whole text must be consumed by strtod. The range test is written as a negation, so NaN
    // also fails, since every comparison with NaN is false.
    if (const std::string* fps = Key(board, prefix + "fps")) {
        char* end = nullptr;
        double rate = std::strtod(fps->c_str(), &end);
        if (fps->empty() || *end != '\0' ||
            !(rate >= CameraConfig::kMinFramesPerSecond && rate <= CameraConfig::kMaxFramesPerSecond)) {
            why = prefix + "fps must be a number from 0.001 to 1000 (a period of 1 ms to 1000 s)";
            return failed("fps");
        }
        camera.framesPerSecond = rate;
        // A rate makes the camera free-running. The timing key is read after this, so camera0_fps
        // = 100 together with camera0_timing = manual ends up manual.
        camera.timing = CameraTiming::FreeRun;
    }
    if (!CameraChoice(board, prefix + "timing", kTimings, camera.timing, why)) return failed("timing");
    if (!CameraLevels(board, prefix + "levels", camera, why)) return failed("levels");
    // The frame size is computed in 64 bits because 16384 x 16384 x 2 x 3 overflows 32 bits. For
    // example, 4096 x 4096 at 16 bits in RGB is 4096 x 4096 x 2 x 3 = 96 MiB and passes. The
    // colour used here is the one after the testbox adjustment.
    const uint64_t bytes = uint64_t(camera.width) * camera.height * (camera.bits > 8 ? 2 : 1) *
                           (camera.colour == CameraColour::Rgb ? 3 : 1);
    if (bytes > (256ull << 20)) {
        why = "the frame of camera" + std::to_string(channel) + " exceeds 256 MiB";
        return failed("width");
    }
    return true;
}

// The CoaXPress side of channel c's camera from its keys, when its
// interface is coaxpress; on failure, why and the key at fault.
bool ParseCxpCamera(BoardConfig& board, unsigned channel, std::string& why, std::string& key)
{
    static constexpr std::pair<const char*, bool> kInterfaces[] = {{"cameralink", false}, {"coaxpress", true}};
    static constexpr std::pair<const char*, uint32_t> kRates[] = {
        {"cxp1", kCxpRate1}, {"cxp2", kCxpRate2}, {"cxp3", kCxpRate3}, {"cxp5", kCxpRate5}, {"cxp6", kCxpRate6}};
    static constexpr std::pair<const char*, bool> kPower[] = {{"link", true}, {"own", false}};
    const std::string prefix = "camera" + std::to_string(channel) + "_";
    auto failed = [&](const char* name, const std::string& text) {
        key = prefix + name;
        if (!text.empty()) why = text;
        return false;
    };
    // An absent interface key leaves coaxpress false, so a camera counts as Camera Link unless the
    // key says coaxpress.
    bool coaxpress = false;
    if (!CameraChoice(board, prefix + "interface", kInterfaces, coaxpress, why)) return failed("interface", "");
    // The links, rate and power keys describe only a CoaXPress camera; naming any of them for a
    // Camera Link camera is refused at that key.
    if (!coaxpress) {
        for (const char* name : {"links", "rate", "power"})
            if (Key(board, prefix + name) != nullptr)
                return failed(name, prefix + name + " is for a camera whose " + prefix + "interface is coaxpress");
        return true;
    }
    // boardLinks is a bit mask of the board's CoaXPress links. ~0u marks an unknown model and 0 a
    // model without links. A board without a subsystem id is looked up under the default id, as
    // AddBoard boots it.
    const uint32_t boardLinks =
        Family2ModelLinks(board.model, board.subsystemId ? board.subsystemId : kFamily2DefaultSubsystemId);
    if (board.family != 2 || channel != 0 || boardLinks == 0 || boardLinks == ~0u)
        return failed("interface", "a coaxpress camera goes on channel 0 (camera0_) of a second-family board "
                                   "with CoaXPress links");
    // The links list is cleared only when the key is given, so without the key the CxpCameraConfig
    // default list stays.
    CxpCameraConfig cxp;
    if (const std::string* text = Key(board, prefix + "links")) {
        cxp.links.clear();
        for (const std::string& item : SplitList(*text)) {
            unsigned long n = 0;
            // Each item must be a link number below kCxpLinks, set in the board's mask, and not
            // listed before. For a mask of 0b0101 the message reads "this board has links 0, 2".
            if (!ParseNumber(item, kCxpLinks - 1, n) || !(boardLinks >> n & 1) ||
                std::count(cxp.links.begin(), cxp.links.end(), n) != 0)
                return failed(
                    "links", prefix +
                                 "links lists the board's links (each once) that the camera's "
                                 "cables go to, master first; this board has links " +
                                 [&] {
                                     std::string list;
                                     for (unsigned l = 0; l < kCxpLinks; ++l)
                                         if (boardLinks >> l & 1)
                                             list += (list.empty() ? "" : ", ") + std::to_string(l);
                                     return list;
                                 }());
            cxp.links.push_back(static_cast<unsigned>(n));
        }
        if (cxp.links.empty()) return failed("links", prefix + "links names no link");
    }
    if (!CameraChoice(board, prefix + "rate", kRates, cxp.rate, why)) return failed("rate", "");
    if (!CameraChoice(board, prefix + "power", kPower, cxp.linkPowered, why)) return failed("power", "");
    // The CoaXPress settings reach the board only after every key has passed, so a refused key
    // leaves board.cxpCamera untouched.
    board.cxpCamera = cxp;
    return true;
}

// Where a section began and where each of its keys stands.
struct Section {
    // Points into ParseMachine's std::list of parsed boards, which never moves its elements as
    // more sections are added.
    BoardConfig* board;
    unsigned line;
    // The line of each key, used so that a refusal found later names the line of the key at fault.
    std::map<std::string, unsigned> keyLines;
};

// BootFromEnvironmentLocked matches this exact prefix to put the file's path into the message, so
// changing the wording here breaks that rewrite.
std::string At(unsigned line) { return "machine file, line " + std::to_string(line) + ": "; }

// The line of the first key of the names given that the section has (the
// section's own line when it has none of them).
unsigned LineOf(const Section& section, std::initializer_list<std::string> keys)
{
    for (const std::string& key : keys)
        if (auto it = section.keyLines.find(key); it != section.keyLines.end()) return it->second;
    return section.line;
}

// Keys sharing the prefix sort together, starting at the first key not less than it. lower_bound
// finds that spot, and one comparison tells whether any camera key of this channel exists.
bool HasCameraKeys(const BoardConfig& board, unsigned channel)
{
    const std::string prefix = "camera" + std::to_string(channel) + "_";
    auto it = board.keys.lower_bound(prefix);
    return it != board.keys.end() && it->first.compare(0, prefix.size(), prefix) == 0;
}

// Only first-family model names appear here; the second-family error message spells its models out
// itself.
std::string ModelList()
{
    std::string list;
    for (const std::string& name : Family1ModelNames()) list += (list.empty() ? "" : ", ") + name;
    return list;
}

// The keys the board's parts read (flash, FPGA, properties, firmware): each
// value within what its part can hold; on failure, why and the key at fault.
bool CheckPartKeys(const BoardConfig& board, std::string& why, std::string& key)
{
    // low and high bound the accepted value: high is passed to the parse and low is checked after
    // it. This is how sysclk = 0 is refused while the other keys accept 0.
    struct Bound {
        const char* key;
        uint64_t low, high;
        const char* range;
    };
    static const Bound kBounds[] = {
        {"flash_id", 0, 0xFFFF, "a 16-bit number"},
        {"flash_jumper", 0, 1, "0 or 1"},
        {"fpga_id", 0, 0xFFFFFFFF, "a 32-bit number"},
        {"bus_status", 0, 0x1F, "a number from 0 to 0x1F"},
        {"daughter_card", 0, 0xFFFFFFFF, "a 32-bit number"},
        {"sysclk", 1, 0xFFFFFFFF, "a frequency in Hz from 1 to 4294967295"},
        {"firmware", 0, 0xFFFFFFFF, "a 32-bit number"},
        {"pcb_revision", 0, 0xFFFFFFFF, "a 32-bit number"},
    };
    for (const Bound& b : kBounds) {
        const std::string* text = Key(board, b.key);
        uint64_t n = 0;
        if (text != nullptr && (!ParseWholeNumber(*text, b.high, n) || n < b.low)) {
            why = std::string(b.key) + " must be " + b.range + ", not \"" + *text + "\"";
            key = b.key;
            return false;
        }
    }
    // An absent properties key is accepted; any text other than "none" is refused.
    if (const std::string* text = Key(board, "properties"); text != nullptr && *text != "none") {
        why = "properties must be none (no property block in flash), not \"" + *text + "\"";
        key = "properties";
        return false;
    }
    return true;
}

// The checks run in order because later ones rely on earlier results: family before model, model
// before subsystem, and all board keys before the cameras, whose CoaXPress check needs the final
// family, model and subsystem id.
bool FinishBoard(const Section& section, std::string& error)
{
    BoardConfig& board = *section.board;
    auto fail = [&](std::initializer_list<std::string> keys, const std::string& why) {
        error = At(LineOf(section, keys)) + why;
        return false;
    };
    unsigned long n = 0;
    // n stays 0 when there is no family key, so the board keeps BoardConfig's default family. A
    // family = 0 in the file is refused by the n == 0 test.
    if (board.keys.count("family") && (!ParseNumber(board.keys["family"], 2, n) || n == 0))
        return fail({"family"}, "family must be 1 or 2");
    if (n != 0) board.family = static_cast<unsigned>(n);
    board.model = board.keys.count("model") ? board.keys["model"] : std::string();
    // A second-family board may leave its model out. Its subsystem id then stays 0 unless the
    // subsystem key sets it, and AddBoard boots it under the default id.
    if (board.family == 2 && !board.model.empty() && Family2ModelLinks(board.model, 0) == ~0u)
        return fail({"model"}, "unknown second-family model \"" + board.model +
                                   "\"; the models are TW-KST-OAK-2PE8, TW-KST-PINE-2PE8, TW-KST-TEAK-2PE8, "
                                   "TW-KST-ROWAN-2PE8 and TW-KST-SPRUCE-2PE8");
    // A first-family board must name a known model that a library accepts. A subsystem key
    // overrides both refusals, since it supplies the id itself.
    if (board.family == 1) {
        board.subsystemId = Family1SubsystemId(board.model);
        if (board.subsystemId == 0 && !board.keys.count("subsystem"))
            return fail({"model"}, (board.model.empty() ? std::string("[") + board.section + "] names no model"
                                                        : "unknown first-family model \"" + board.model + "\"") +
                                       "; the models are " + ModelList());
        // A board no library opens boots only under a subsystem id the
        // file chooses (to see what a library says of it).
        if (const std::string why = Family1Refusal(board.model); !why.empty() && !board.keys.count("subsystem"))
            return fail({"model"}, "model \"" + board.model + "\" cannot be used: " + why);
    }
    if (board.family == 2 && !board.model.empty()) {
        board.subsystemId = Family2SubsystemId(board.model);
        if (board.subsystemId == 0 && !board.keys.count("subsystem"))
            return fail({"model"}, "unknown second-family model \"" + board.model + "\"");
    }
    // This is parsed after the model, so an explicit subsystem id always replaces the one the
    // model gives.
    if (board.keys.count("subsystem")) {
        if (!ParseNumber(board.keys["subsystem"], 0xFFFF, n))
            return fail({"subsystem"}, "subsystem must be a 16-bit number");
        board.subsystemId = static_cast<uint16_t>(n);
    }
    if (board.keys.count("com_ports")) board.comPorts = SplitList(board.keys["com_ports"]);
    if (board.comPorts.size() > 2) return fail({"com_ports"}, "a board has at most two COM ports");
    for (const std::string& port : board.comPorts) {
        unsigned long number = 0;
        // Second-family names are passed through unchecked. A first-family name must be COM
        // followed by 1 to 255 without a leading zero: COM3 passes, while COM0, COM07, COM256 and
        // COM fail. The size test ensures port[3] exists.
        if (board.family == 2 && !port.empty()) continue; // the serial driver judges its port names
        if (port.size() < 4 || port.compare(0, 3, "COM") != 0 || !ParseNumber(port.substr(3), 255, number) ||
            number == 0 || port[3] == '0')
            return fail({"com_ports"}, "COM port \"" + port + "\" is not COM1 to COM255");
    }
    std::string why;
    for (const char* key : {"camera0_serial", "camera1_serial"})
        if (board.keys.count(key) && board.keys[key] != "commands" && board.keys[key] != "none")
            return fail({key}, std::string(key) + " must be commands or none");
    // The uarts key is valid only on a second-family board, and only with the value 0 or 2.
    if (board.keys.count("uarts") && (board.family != 2 || (board.keys["uarts"] != "0" && board.keys["uarts"] != "2")))
        return fail({"uarts"}, "uarts is 0 or 2, for second-family boards");
    // The driver key is valid only on a first-family board and only as kvrdma, which is the one
    // case in which OnVbcBus returns true.
    if (board.keys.count("driver") && (board.family != 1 || board.keys["driver"] != "kvrdma"))
        return fail({"driver"}, "driver is kvrdma, for first-family boards");
    if (std::string key; !CheckPartKeys(board, why, key)) return fail({key}, why);
    // Only channels with at least one camera key are parsed; the others keep board.cameras'
    // defaults.
    for (unsigned c = 0; c < 2; ++c) {
        if (!HasCameraKeys(board, c)) continue;
        std::string key;
        CameraConfig camera;
        if (!ParseCamera(board, c, camera, why, key)) return fail({key}, why);
        if (!ParseCxpCamera(board, c, why, key)) return fail({key}, why);
        // A second-family board takes no software exposure: its camera runs
        // free or is driven frame by frame.
        if (board.family == 2 && camera.timing == CameraTiming::Triggered) {
            const std::string timing = "camera" + std::to_string(c) + "_timing";
            return fail({timing}, timing + " = trigger is for first-family boards; a second-family board's camera "
                                           "is free or manual");
        }
        // The camera is stored only after every check on it has passed.
        board.cameras[c] = camera;
    }
    return true;
}

// Every COM port name of the machine names one port: a name given twice, on
// one board or two, is refused at the later one (names compare as Windows
// compares them, in any case).
bool ComPortsDistinct(const std::vector<Section>& sections, std::string& error)
{
    // The first section to name a port owns it, so the error lands on the later one. For example,
    // COM3 in [board0] and com3 in [board1] is reported at board1's com_ports line as "already
    // [board0]'s".
    std::map<std::string, std::string> owner; // upper-case name -> the board section that has it
    for (const Section& section : sections) {
        const BoardConfig& board = *section.board;
        for (const std::string& port : board.comPorts) {
            if (port.empty()) continue;
            std::string upper = port;
            for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            auto [first, added] = owner.emplace(upper, board.section);
            if (added) continue;
            error = At(LineOf(section, {"com_ports"})) + "COM port \"" + port + "\" is given twice" +
                    (first->second == board.section ? std::string(" in [") + board.section + "]"
                                                    : " (already [" + first->second + "]'s)");
            return false;
        }
    }
    return true;
}

// ParseMachine lowercases keys before calling this, so the lists hold lowercase names. Camera keys
// are known only for channels 0 and 1.
bool KnownKey(const std::string& key)
{
    // The board's own keys and those its parts read (family1_parts.h).
    static const char* const kBoardKeys[] = {"family",       "model",   "subsystem",  "com_ports",     "flash_id",
                                             "flash_jumper", "fpga_id", "bus_status", "daughter_card", "sysclk",
                                             "properties",   "uarts",   "firmware",   "pcb_revision",  "driver"};
    static const char* const kCameraKeys[] = {"width",  "height", "bits",      "colour", "timing", "fps",  "scene",
                                              "levels", "serial", "interface", "links",  "rate",   "power"};
    for (const char* known : kBoardKeys)
        if (key == known) return true;
    for (const char* prefix : {"camera0_", "camera1_"})
        for (const char* known : kCameraKeys)
            if (key == std::string(prefix) + known) return true;
    return false;
}

} // namespace

// The dynamic_cast gives null when the board's model is of the other family or there is no model.
Family1Board* Board::Family1() const { return dynamic_cast<Family1Board*>(model.get()); }
Family2Board* Board::Family2() const { return dynamic_cast<Family2Board*>(model.get()); }

const char* DefaultMachineText()
{
    return "# Default machine: one first-family Camera Link board with its COM\n"
           "# ports, a free-running mono camera on each channel; one second-family\n"
           "# CoaXPress board with a free-running mono camera on link 0.\n"
           "[board0]\n"
           "family = 1\n"
           "model = TW-QVL-DOGWOOD-PE4\n"
           "com_ports = COM3, COM4\n"
           "camera0_fps = 100\n"
           "camera1_fps = 100\n"
           "[board1]\n"
           "family = 2\n"
           "model = TW-KST-TEAK-2PE8\n"
           "camera0_interface = coaxpress\n"
           "camera0_fps = 100\n";
}

namespace {
// While this is null, device sections are still collected but nothing checks or applies them. It
// is called with false while parsing and with true during a boot.
DeviceSectionsHook g_deviceHook = nullptr;

// The [machine] section's keys.
bool MachineKey(const std::string& key, const std::string& value, MachineSettings& settings, std::string& why)
{
    if (key != "memory") {
        why = "unknown key \"" + key + "\" in [machine]; its key is memory";
        return false;
    }
    const size_t unitAt = value.find_first_not_of("0123456789");
    const std::string unit = unitAt == std::string::npos ? "" : Lower(Trim(value.substr(unitAt)));
    const uint64_t scale = unit == "mib" ? 1ull << 20 : unit == "gib" ? 1ull << 30 : 0;
    uint64_t n = 0;
    if (scale == 0 || !ParseWholeNumber(Trim(value.substr(0, unitAt)), kMaxMemoryBytes / scale, n) ||
        n * scale < kMinMemoryBytes) {
        why = "memory must be from 64 MiB to 64 GiB, a whole number of MiB or GiB (e.g. 16 GiB), not \"" + value + "\"";
        return false;
    }
    settings.memoryBytes = n * scale;
    return true;
}

// The name is already lowercased. "printer" needs a trailing space and a name after it, while
// "display" must match exactly.
bool IsDeviceSection(const std::string& lowerName)
{
    return lowerName == "display" || lowerName.compare(0, 8, "printer ") == 0;
}
} // namespace

// This is a plain assignment with no lock, so it belongs before any boot or parse that could read
// the hook.
void SetDeviceSectionsHook(DeviceSectionsHook hook) { g_deviceHook = hook; }

// Parses and validates while discarding the device sections and the [machine] settings.
bool ParseMachine(const std::string& text, std::vector<BoardConfig>& boards, std::string& error)
{
    std::vector<DeviceSection> devices;
    return ParseMachine(text, boards, devices, error);
}

bool ParseMachine(const std::string& text, std::vector<BoardConfig>& boards, std::vector<DeviceSection>& devices,
                  std::string& error)
{
    MachineSettings settings;
    return ParseMachine(text, boards, devices, settings, error);
}

bool ParseMachine(const std::string& text, std::vector<BoardConfig>& boards, std::vector<DeviceSection>& devices,
                  MachineSettings& settings, std::string& error)
{
    std::stringstream in(text);
    // settings, devices and boards start empty, but boards is filled only at the end, on success.
    // devices fills while reading, so after a failure it may hold the sections read so far.
    settings = MachineSettings{};
    bool inMachine = false, machineSeen = false; // in, and past, the [machine] section
    DeviceSection* device = nullptr;             // the device section the keys go to, if any
    devices.clear();
    std::string raw;
    unsigned line = 0;
    std::vector<Section> sections;
    // A std::list, because each Section keeps a pointer to its board; a vector would move its
    // elements as it grew.
    std::list<BoardConfig> parsed; // stable while sections point into it
    // The line of each key of each section, by the section's name.
    std::map<std::string, std::map<std::string, unsigned>> keyLines;
    boards.clear();
    while (std::getline(in, raw)) {
        ++line;
        // The UTF-8 byte-order mark some editors put before the first line.
        if (line == 1 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
        // Everything from the first ; or # on is a comment, so no value can contain either
        // character.
        std::string s = Trim(raw.substr(0, raw.find_first_of(";#")));
        if (s.empty()) continue;
        if (s.front() == '[') {
            // A header must end in ']' and name something, so "[board0" and "[ ]" are both a bad
            // section.
            std::string name = s.back() == ']' ? Trim(s.substr(1, s.size() - 2)) : std::string();
            // The expected name comes from the number of boards so far, so boards must run
            // [board0], [board1], ... in file order. [machine] and device sections may stand
            // between them.
            const std::string expected = "board" + std::to_string(sections.size());
            if (name.empty()) {
                error = At(line) + "bad section";
                return false;
            }
            // Any header ends the device section that keys were going to.
            device = nullptr;
            inMachine = Lower(name) == "machine";
            if (inMachine) {
                if (machineSeen) {
                    error = At(line) + "a second [machine] section";
                    return false;
                }
                machineSeen = true;
                continue;
            }
            if (IsDeviceSection(Lower(name))) {
                device = &devices.emplace_back();
                device->name = Lower(name);
                device->line = line;
                continue;
            }
            if (Lower(name).compare(0, 5, "board") != 0) {
                error = At(line) + "unknown section [" + name +
                        "]; the sections are [board0], [board1], ..., [machine], [display] and [printer NAME]";
                return false;
            }
            // The comparison ignores case, so [Board0] is accepted, and its name is kept as
            // written for later messages.
            if (Lower(name) != expected) {
                error = At(line) + "section [" + name + "] where [" + expected +
                        "] belongs: boards are numbered from [board0] in the order of the file";
                return false;
            }
            parsed.emplace_back().section = name;
            sections.push_back({&parsed.back(), line, {}});
            continue;
        }
        size_t eq = s.find('=');
        if (eq == std::string::npos) {
            error = At(line) + "expected key = value";
            return false;
        }
        // Keys are lowercased, but values are only trimmed, so their case is kept, as the serial,
        // driver and COM checks expect.
        const std::string key = Lower(Trim(s.substr(0, eq)));
        const std::string sectionName = inMachine           ? "machine"
                                        : device != nullptr ? device->name
                                        : sections.empty()  ? std::string()
                                                            : sections.back().board->section;
        // A repeated key is refused with the line of its first appearance. Keys before any section
        // get an empty section name and are refused a few steps below instead.
        if (auto [first, added] = keyLines[sectionName].emplace(key, line); !added && !sectionName.empty()) {
            error = At(line) + "key \"" + key + "\" given twice in [" + sectionName + "] (first on line " +
                    std::to_string(first->second) + ")";
            return false;
        }
        if (inMachine) {
            std::string why;
            if (!MachineKey(key, Trim(s.substr(eq + 1)), settings, why)) {
                error = At(line) + why;
                return false;
            }
            continue;
        }
        // Device keys keep their file order and their lines, and are checked only by the device
        // hook after the whole file is read.
        if (device != nullptr) {
            device->keys.emplace_back(key, Trim(s.substr(eq + 1)));
            device->keyLines.push_back(line);
            continue;
        }
        if (sections.empty()) {
            error = At(line) + "key \"" + key + "\" before the first section [board0]";
            return false;
        }
        if (!KnownKey(key)) {
            error = At(line) + "unknown key \"" + key + "\" in [" + sections.back().board->section + "]";
            return false;
        }
        // Board values are stored raw here; FinishBoard judges them once the whole file has been
        // read.
        sections.back().board->keys[key] = Trim(s.substr(eq + 1));
        sections.back().keyLines[key] = line;
    }
    // Boards are finished in file order, so the first board with a fault gives the error.
    // Duplicate COM ports are judged only after every board is finished.
    for (const Section& section : sections)
        if (!FinishBoard(section, error)) return false;
    if (!ComPortsDistinct(sections, error)) return false;
    if (g_deviceHook != nullptr && !g_deviceHook(devices, false, error)) return false;
    boards.assign(parsed.begin(), parsed.end());
    return true;
}

Board::~Board()
{
    // The model first (its clocks stop, then its parts go), while the PCI
    // function it raises its interrupt on is still there.
    if (pci) pci->AttachModel(nullptr);
    model.reset();
    pci.reset();
}

// The physical memory size comes from the [machine] settings. One interrupt thread is shared by
// every board's PCI function.
Machine::Machine(const MachineSettings& settings)
    : memory_(std::make_shared<PhysicalMemory>(settings.memoryBytes)), interrupts_(std::make_shared<InterruptThread>())
{ }

Machine::~Machine()
{
    // Popping from the back destroys the boards in the reverse of AddBoard's order, after every
    // clock and the interrupt thread have stopped.
    Stop();
    while (!boards_.empty()) boards_.pop_back(); // the last installed first
}

void Machine::Stop()
{
    // Each board's clocks stop before the interrupt thread, so no board raises an interrupt after
    // the thread is gone.
    for (const auto& board : boards_)
        if (board->model) board->model->Stop();
    interrupts_->Stop();
}

bool Machine::AddBoard(const BoardConfig& config, std::string& error)
{
    if (config.family != 1 && config.family != 2) {
        error = "machine file: no model of board family " + std::to_string(config.family) + " is installed";
        return false;
    }
    auto board = std::make_shared<Board>();
    board->config = config;
    // index is the board's place in the machine, and familyInstance its place among boards of its
    // family. For example, family 1, 2, 2 gives instances 0, 0, 1.
    board->index = static_cast<unsigned>(boards_.size());
    board->familyInstance = static_cast<unsigned>(
        std::count_if(boards_.begin(), boards_.end(), [&](auto& b) { return b->config.family == config.family; }));
    if (config.family == 2) {
        // A second-family board without a subsystem id boots under the default id, while a
        // first-family board is used with its id as it is.
        uint16_t subsystem = config.subsystemId != 0 ? config.subsystemId : kFamily2DefaultSubsystemId;
        PciIdentity id{kBoardVendorId, kFamily2DeviceId, kBoardSubsystemVendorId, subsystem};
        board->pci = std::make_unique<PciFunction>(id, board->index + 1, true, interrupts_);
        board->model = std::make_shared<Family2Board>(config, *board->pci, interrupts_, memory_);
        // The model is attached only after it has been built around the PCI function, and it is
        // detached first in ~Board.
        board->pci->AttachModel(board->model);
        boards_.push_back(std::move(board));
        return true;
    }
    PciIdentity id{kBoardVendorId, kFamily1DeviceId, kBoardSubsystemVendorId, config.subsystemId};
    board->pci = std::make_unique<PciFunction>(id, board->index + 1, Family1IsExpress(config.model), interrupts_);
    board->model = std::make_shared<Family1Board>(config, *board->pci, memory_);
    board->pci->AttachModel(board->model);
    boards_.push_back(std::move(board));
    return true;
}

const std::vector<DriverEntry>& BootDrivers()
{
    // Drivers load in this order at boot and unload in the reverse order at shutdown.
    static const std::vector<DriverEntry> drivers = {
        {"qvldrv", &qvldrv::Load, &qvldrv::Unload}, // the first family's older driver
        {"qvlser", &qvlser::Load, &qvlser::Unload}, // its serial driver: the boards' COM ports
        {"busdrv", &busdrv::Load, &busdrv::Unload}, // the second family's bus and its enumerators
    };
    return drivers;
}

namespace {

// Called with g_bootLock held, and does nothing when no machine is running.
void ShutdownLocked()
{
    if (!g_machine) return;
    // Nothing may run on the machine by itself while its drivers and boards
    // go: the camera clocks and the interrupt thread stop first.
    g_machine->Stop();
    // The drivers unload in the reverse of their load order, while the machine and its boards are
    // still in place.
    for (auto it = BootDrivers().rbegin(); it != BootDrivers().rend(); ++it) it->unload(*g_machine);
    // A caller that got the machine from Current() keeps it alive until its own pointer is
    // dropped.
    SetMachine(nullptr); // the boards, then the physical memory (unless a caller still holds the machine)
}

void ShutdownAtExit()
{
    std::lock_guard<std::mutex> lock(g_bootLock);
    ShutdownLocked();
}

bool BootLocked(const std::string& text, std::string* error)
{
    // The running machine goes down before the new text is even parsed, so a failed boot leaves no
    // machine at all.
    ShutdownLocked();
    std::vector<BoardConfig> configs;
    std::vector<DeviceSection> devices;
    MachineSettings settings;
    std::string why;
    if (!ParseMachine(text, configs, devices, settings, why)) {
        if (error != nullptr) *error = why;
        return false;
    }
    auto machine = std::make_shared<Machine>(settings);
    bool ok = true;
    // A board that cannot be added stops the loop. The half-built machine is never installed and
    // goes away when this returns.
    for (size_t i = 0; ok && i < configs.size(); ++i) ok = machine->AddBoard(configs[i], why);
    if (!ok) {
        if (error != nullptr) *error = why;
        return false;
    }
    SetMachine(machine);
    // The machine is installed before the registry seed, the device hook and the drivers run,
    // since they reach it through g_machine and Current(). The hook's result is ignored here,
    // because the same hook already accepted the sections with false during the parse.
    SeedRegistry(*g_machine);
    if (g_deviceHook != nullptr) g_deviceHook(devices, true, why);
    for (const DriverEntry& driver : BootDrivers()) driver.load(*g_machine);
    // At exit the machine goes down in its own order before the statics it
    // uses (made by now) are destroyed: handlers registered later run first.
    static const bool atExit = (std::atexit(&ShutdownAtExit), true);
    (void)atExit;
    return true;
}

// A machine file is a short text; a file larger than this is refused unread.
constexpr size_t kMaxMachineFileBytes = 1u << 20;

bool MachineFileText(std::string& text, std::string& error)
{
    // An unset or empty QVL_MACHINE boots the default machine.
    const char* path = std::getenv("QVL_MACHINE");
    if (path == nullptr || *path == '\0') {
        text = DefaultMachineText();
        return true;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = std::string("the QVL_MACHINE file \"") + path + "\" is a directory";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = std::string("cannot read the QVL_MACHINE file \"") + path + "\": " + std::strerror(errno);
        return false;
    }
    // Read to the bound and one byte past it, whatever the file is (a
    // device such as /dev/zero never ends).
    text.assign(kMaxMachineFileBytes + 1, '\0');
    file.read(text.data(), std::streamsize(text.size()));
    text.resize(static_cast<size_t>(file.gcount()));
    if (text.size() > kMaxMachineFileBytes) {
        text.clear();
        error = std::string("the QVL_MACHINE file \"") + path + "\" is larger than " +
                std::to_string(kMaxMachineFileBytes >> 20) + " MiB, which no machine file is";
        return false;
    }
    return true;
}

// A machine without boards boots, but is said to have none, so that the
// open failures that follow have their cause beside them.
bool BootFromEnvironmentLocked(std::string& error)
{
    std::string text;
    // A file that cannot be read also shuts the running machine down, as a failed boot does.
    if (!MachineFileText(text, error)) {
        ShutdownLocked();
        return false;
    }
    const char* path = std::getenv("QVL_MACHINE");
    if (!BootLocked(text, &error)) {
        // "machine file, line n: ..." names the file it read.
        const std::string unnamed = "machine file, line ";
        if (path != nullptr && *path != '\0' && error.compare(0, unnamed.size(), unnamed) == 0)
            error = std::string("machine file \"") + path + "\", line " + error.substr(unnamed.size());
        return false;
    }
    // This is a success with a note in error. It is given only for a named file, because the
    // default text always has boards.
    if (g_machine->Boards().empty() && path != nullptr)
        error = std::string("the machine file \"") + path + "\" installs no board (it has no [board0] section)";
    return true;
}

void BootHook() { EnsureBooted(); }

// The running machine's memory, for the system's memory status.
bool MachineMemory(uint64_t& total, uint64_t& available)
{
    // Holding the machine through Current() keeps it alive while its memory is read, even if a
    // shutdown runs at the same time.
    std::shared_ptr<Machine> machine = Current();
    if (machine == nullptr) return false;
    total = machine->Memory().TotalBytes();
    available = machine->Memory().FreeBytes();
    return true;
}

// The initializer installs the boot hook and the memory hook while this file's statics are
// initialised.
const bool g_hooked = (dev::SetBootHook(&BootHook), QvlSetMachineMemoryHook(&MachineMemory), true);

} // namespace

bool Boot(const std::string& text, std::string* error)
{
    std::lock_guard<std::mutex> lock(g_bootLock);
    // An explicit boot marks the automatic boot as done, so a later EnsureBooted never replaces
    // the machine it made.
    g_autoBootDone = true;
    return BootLocked(text, error);
}

bool BootFromEnvironment(std::string* error)
{
    std::lock_guard<std::mutex> lock(g_bootLock);
    g_autoBootDone = true;
    std::string why;
    bool ok = BootFromEnvironmentLocked(why);
    if (error != nullptr) *error = why;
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
    if (g_autoBootDone) return;
    g_autoBootDone = true;
    std::string error;
    // A failed boot is only reported, and the process goes on without boards. A successful boot
    // whose note is set reports the file that installs none.
    if (!BootFromEnvironmentLocked(error))
        std::fprintf(stderr, "simulated machine: %s; no boards installed\n", error.c_str());
    else if (!error.empty())
        std::fprintf(stderr, "simulated machine: %s\n", error.c_str());
}

bool Board::OnVbcBus() const
{
    auto it = config.keys.find("driver");
    return config.family == 1 && it != config.keys.end() && it->second == "kvrdma";
}

// The pointer is copied under the lock, so the caller's copy keeps the machine alive even if a
// shutdown or a new boot swaps it out afterwards.
std::shared_ptr<Machine> Current()
{
    std::lock_guard<std::mutex> lock(g_machineLock);
    return g_machine;
}

} // namespace qvl::sim
