// The desktop: configured from the machine's [display] and [printer NAME]
// sections as the machine boots, changed at run time by a mode change.
#include "desktop.h"

#include "gdi/gdi/palette.h"
#include "sim/machine.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

namespace qvl::gdi {

namespace {

// One mutex guards the configuration, the lazily made screen surface, the printers and the
// mode-change hooks.
struct State {
    std::mutex lock;
    DesktopConfig config;
    std::shared_ptr<Surface> screen;
    std::map<std::string, PrinterConfig> printers;
    std::vector<ModeChangeHook> hooks;
};

State& TheState()
{
    static State* state = new State; // lives past static destruction
    return *state;
}

struct DepthName {
    const char* name;
    DesktopDepth depth;
};
// Maps the depth suffix of a mode string to its depth; ParseDesktopMode needs an exact match, so
// "32" is accepted and "32 " is not.
constexpr DepthName kDepths[] = {{"32", DesktopDepth::D32}, {"24", DesktopDepth::D24},  {"16", DesktopDepth::D16},
                                 {"15", DesktopDepth::D15}, {"8p", DesktopDepth::D8p},  {"8g", DesktopDepth::D8g},
                                 {"4p", DesktopDepth::D4p}, {"32x", DesktopDepth::D32x}};

// The adapter's knobs and how their values read.
enum class KnobKind { YesNo, Number, List };
struct KnobName {
    const char* name;
    KnobKind kind;
};
// Only these names are accepted as adapter keys in [display]; the kind picks how KnobValueOk
// checks the value.
constexpr KnobName kKnobs[] = {
    {"hardware", KnobKind::YesNo},
    {"overlay", KnobKind::YesNo},
    {"overlay-formats", KnobKind::List},
    {"overlay-stretch", KnobKind::YesNo},
    {"blt-stretch", KnobKind::YesNo},
    {"overlay-key", KnobKind::YesNo},
    {"blt-key", KnobKind::YesNo},
    {"bob", KnobKind::YesNo},
    {"align-src-boundary", KnobKind::Number},
    {"align-src-size", KnobKind::Number},
    {"align-dst-boundary", KnobKind::Number},
    {"align-dst-size", KnobKind::Number},
    {"max-overlays", KnobKind::Number},
    {"ddraw4", KnobKind::YesNo},
    {"surface4", KnobKind::YesNo},
    {"video-memory", KnobKind::Number},
    {"pitch-align", KnobKind::List},
    {"convert-blits", KnobKind::YesNo},
};

bool ParseInt(const std::string& text, long low, long high, int& value)
{
    // Only digits are accepted, so a sign, spaces or an empty string fail. The 10-digit cap keeps
    // the number short before strtol and the range check. The value is written only on success.
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), ::isdigit)) return false;
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v < low || v > high) return false;
    value = static_cast<int>(v);
    return true;
}

bool ParseSize(const std::string& text, int& width, int& height)
{
    // Splits at the first 'x': "640x480" gives 640 and 480, while "640x480x8" fails because
    // "480x8" is not all digits.
    const size_t x = text.find('x');
    return x != std::string::npos && ParseInt(text.substr(0, x), 1, 8192, width) &&
           ParseInt(text.substr(x + 1), 1, 8192, height);
}

// The common prefix of every parse error, naming the machine-file line.
std::string At(unsigned line) { return "machine file, line " + std::to_string(line) + ": "; }

bool KnobValueOk(KnobKind kind, const std::string& value)
{
    int n;
    switch (kind) {
    case KnobKind::YesNo:
        return value == "yes" || value == "no";
    case KnobKind::Number:
        // Number knobs are 0 to 2^30.
        return ParseInt(value, 0, 1 << 30, n);
    case KnobKind::List:
        return !value.empty();
    }
    // Only reached for a kind not listed above.
    return false;
}

bool ReadDisplay(const sim::DeviceSection& section, DesktopConfig& config, std::string& error)
{
    // Keys are read in file order and the first bad one stops the read, so config may be partly
    // filled. The caller then discards it.
    for (size_t i = 0; i < section.keys.size(); ++i) {
        const auto& [key, value] = section.keys[i];
        const unsigned line = section.keyLines[i];
        bool ok = true;
        if (key == "desktop") {
            ok = ParseDesktopMode(value, config);
        } else if (key == "refresh") {
            ok = ParseInt(value, 1, 1000, config.refresh);
        } else if (key == "bitspixel") {
            // Only 15 or 16 is accepted; anything else fails below.
            ok = value == "15" || value == "16";
            config.reports15 = value == "15";
        } else {
            auto knob = std::find_if(std::begin(kKnobs), std::end(kKnobs),
                                     [&name = key](const KnobName& k) { return name == k.name; });
            if (knob == std::end(kKnobs)) {
                error = At(line) + "unknown key \"" + key + "\" in [display]";
                return false;
            }
            ok = KnobValueOk(knob->kind, value);
            // The value is stored before the check below; on a bad value the error return makes
            // TakeSections drop this config.
            config.knobs[key] = value;
        }
        if (!ok) {
            error = At(line) + "bad value \"" + value + "\" for \"" + key + "\" in [display]";
            return false;
        }
    }
    return true;
}

bool ReadPrinter(const sim::DeviceSection& section, PrinterConfig& printer, std::string& error)
{
    // Drops the first 8 characters, so "printer laser" names the printer "laser".
    printer.name = section.name.substr(8);
    for (size_t i = 0; i < section.keys.size(); ++i) {
        const auto& [key, value] = section.keys[i];
        bool ok = true;
        if (key == "size")
            ok = ParseSize(value, printer.width, printer.height);
        else if (key == "dpi")
            ok = ParseInt(value, 1, 4800, printer.dpi);
        else if (key == "spool")
            printer.spool = value;
        else {
            error = At(section.keyLines[i]) + "unknown key \"" + key + "\" in [" + section.name + "]";
            return false;
        }
        if (!ok) {
            error =
                At(section.keyLines[i]) + "bad value \"" + value + "\" for \"" + key + "\" in [" + section.name + "]";
            return false;
        }
    }
    return true;
}

// Every section is parsed into locals before anything is applied. Any error returns with the state
// unchanged. When apply is false, the sections are only checked.
bool TakeSections(const std::vector<sim::DeviceSection>& sections, bool apply, std::string& error)
{
    DesktopConfig config;
    std::map<std::string, PrinterConfig> printers;
    bool sawDisplay = false;
    for (const auto& section : sections) {
        if (section.name == "display") {
            // At most one [display]; with none, config keeps DesktopConfig's defaults.
            if (sawDisplay) {
                error = At(section.line) + "a second [display] section";
                return false;
            }
            sawDisplay = true;
            if (!ReadDisplay(section, config, error)) return false;
        } else {
            PrinterConfig printer;
            if (!ReadPrinter(section, printer, error)) return false;
            // A later section with the same printer name replaces the earlier one.
            printers[printer.name] = printer;
        }
    }
    if (!apply) return true;
    {
        State& s = TheState();
        std::lock_guard<std::mutex> lock(s.lock);
        // The printer table is replaced as a whole, so a machine with no printer sections leaves
        // it empty and Printer falls back to defaults.
        s.printers = printers;
    }
    const DesktopConfig now = CurrentDesktopConfig();
    // A mode change happens only when what it would show differs. Reapplying identical sections
    // keeps the current screen surface and its pixels, and the hooks do not run.
    if (DescribeDesktop(now).format != DescribeDesktop(config).format || now.width != config.width ||
        now.height != config.height || now.knobs != config.knobs || now.refresh != config.refresh ||
        now.reports15 != config.reports15)
        SetDesktop(config);
    return true;
}

// The comma expression registers TakeSections during static initialisation of this file; the bool
// itself is never read.
[[maybe_unused]] const bool g_hooked = (sim::SetDeviceSectionsHook(&TakeSections), true);

} // namespace

bool ParseDesktopMode(const std::string& text, DesktopConfig& config)
{
    // Looks for the second 'x'. For "800x600x8p" the first is at 3 and the second at 7, giving
    // size "800x600" and depth "8p". Without any 'x', npos + 1 wraps to 0, so the found 'x' is the
    // only one and ParseSize then fails.
    const size_t second = text.find('x', text.find('x') + 1);
    if (second == std::string::npos) return false;
    int width, height;
    if (!ParseSize(text.substr(0, second), width, height)) return false;
    const std::string depth = text.substr(second + 1);
    // config is changed only when the size and the depth both parse; on false it is left as it
    // was.
    for (const DepthName& d : kDepths)
        if (depth == d.name) {
            config.width = width;
            config.height = height;
            config.depth = d.depth;
            return true;
        }
    return false;
}

DesktopInfo DescribeDesktop(const DesktopConfig& config)
{
    DesktopInfo info;
    info.width = config.width;
    info.height = config.height;
    info.depth = config.depth;
    info.refresh = config.refresh;
    switch (config.depth) {
    case DesktopDepth::D32:
        info.format = PixelFormat::Bgrx32, info.bitsPixel = 32;
        break;
    case DesktopDepth::D24:
        info.format = PixelFormat::Bgr24, info.bitsPixel = 24;
        break;
    case DesktopDepth::D16:
        info.format = PixelFormat::Rgb565, info.bitsPixel = 16;
        break;
    case DesktopDepth::D15:
        // A 15-bit desktop stores Rgb555 but reports 16 bits per pixel unless bitspixel=15 was
        // given.
        info.format = PixelFormat::Rgb555, info.bitsPixel = config.reports15 ? 15 : 16;
        break;
    case DesktopDepth::D8p:
        info.format = PixelFormat::Index8, info.colours = Colours::System, info.bitsPixel = 8, info.paletteSize = 256;
        break;
    case DesktopDepth::D8g:
        info.format = PixelFormat::Grey8, info.bitsPixel = 8;
        break;
    case DesktopDepth::D4p:
        // A 4-bit desktop keeps one byte per pixel (Index8) and only reports 4 bits with a
        // 16-entry palette.
        info.format = PixelFormat::Index8, info.colours = Colours::System, info.bitsPixel = 4, info.paletteSize = 16;
        break;
    case DesktopDepth::D32x:
        info.format = PixelFormat::Rgbx32, info.bitsPixel = 32;
        break;
    }
    return info;
}

DesktopConfig CurrentDesktopConfig()
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    return s.config;
}

DesktopInfo Desktop() { return DescribeDesktop(CurrentDesktopConfig()); }

std::shared_ptr<Surface> ScreenSurface()
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    // The surface is made on the first request after start or after SetDesktop reset it, in the
    // format of the config current at that moment.
    if (s.screen == nullptr) {
        const DesktopInfo info = DescribeDesktop(s.config);
        s.screen = Surface::Make(info.format, info.width, info.height, 4);
        s.screen->colours = info.colours;
    }
    return s.screen;
}

std::string DesktopKnob(const std::string& name, const std::string& fallback)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    auto it = s.config.knobs.find(name);
    return it != s.config.knobs.end() ? it->second : fallback;
}

void SetDesktopKnob(const std::string& name, const std::string& value)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    // An empty value means removal, so DesktopKnob then returns its fallback.
    if (value.empty())
        s.config.knobs.erase(name);
    else
        s.config.knobs[name] = value;
}

PrinterConfig Printer(const std::string& name)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    auto it = s.printers.find(name);
    if (it != s.printers.end()) return it->second;
    // An unknown printer gets the default page size and dpi under the asked name.
    PrinterConfig fallback;
    fallback.name = name;
    return fallback;
}

void SetDesktop(const DesktopConfig& config)
{
    State& s = TheState();
    DesktopInfo before, after;
    std::vector<ModeChangeHook> hooks;
    {
        // The config is swapped and the hooks copied under the lock. The palette reset and the
        // hooks run after it is released, so a hook may call back into these functions without
        // blocking on this non-recursive mutex.
        std::lock_guard<std::mutex> lock(s.lock);
        before = DescribeDesktop(s.config);
        s.config = config;
        after = DescribeDesktop(config);
        s.screen.reset(); // made again in the new format on first use
        hooks = s.hooks;
    }
    ResetSystemPalette();
    for (ModeChangeHook hook : hooks) hook(before, after);
}

void AddModeChangeHook(ModeChangeHook hook)
{
    State& s = TheState();
    std::lock_guard<std::mutex> lock(s.lock);
    // Adding a hook already present does nothing, so each hook runs once per mode change.
    if (std::find(s.hooks.begin(), s.hooks.end(), hook) == s.hooks.end()) s.hooks.push_back(hook);
}

} // namespace qvl::gdi
