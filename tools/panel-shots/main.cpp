// panel-shots: runs a scripted session of the control panel on the simulated
// machine and writes screenshots of it as PNG files (panel-shots --help
// says how; the text is kHelp below).
#include "qvw.h"
#include "sim/machine.h"
#include "uitest.h"
#include "uitest_controls.h"
#include "uitest_windows.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Printed to stdout for -h or --help, after which main returns 0 without reading the script,
// making the folder or booting the machine.
constexpr const char* kHelp = "usage: panel-shots --out DIR [--script FILE] [--machine FILE]\n"
                              "Runs a scripted session of the camera control panel on the simulated\n"
                              "machine, headless, and writes screenshots of it as PNG files.\n"
                              "\n"
                              "  --out DIR         folder for the pictures (made when missing)\n"
                              "  --script FILE     the session (default: every page is shot, then the\n"
                              "                    camera is opened, run live, shot and frozen)\n"
                              "  --machine FILE    simulated machine file (default: QVL_MACHINE, else the\n"
                              "                    built-in machine)\n"
                              "  -h, --help        this text\n"
                              "\n"
                              "A script has one command a line; '#' starts a comment line:\n"
                              "  tab LABEL           select the sheet's tab LABEL (\"Acq Trig\")\n"
                              "  click CONTROL       click a button or box\n"
                              "  pick CONTROL ROW    choose a row of a list: its number from 0, or its text\n"
                              "  open CONTROL        open a list (its rows show until a row is picked)\n"
                              "  type CONTROL TEXT   replace the text of an edit field by TEXT, typed\n"
                              "  wait-frames N       let the camera send N frames while the panel runs\n"
                              "  shot NAME           write the sheet, with its frame, as DIR/NAME.png\n"
                              "  screen NAME         write the whole screen as DIR/NAME.png\n"
                              "CONTROL is a control's caption as shown (Configure, Live, Single Shot,\n"
                              "Display Enable), the label before a field or list (Sequence Length,\n"
                              "Board Type), in quotes when more words follow (type \"Y Length\" 240),\n"
                              "or its number (17023). Controls of the page shown and the sheet's\n"
                              "buttons are found first.\n"
                              "Exit status: 0 when every command ran, 1 when one failed (said on\n"
                              "stderr), 2 for a bad command line or script.\n";

// Used whenever --script is absent. The list opened for list-board-type stays shown until the pick
// that follows it, and Live and Freeze come after Configure, so reordering these lines changes
// what the later shots show.
constexpr const char* kDefaultScript = R"(# every page, then live video
tab Configure
shot page-configure
open Board Type
shot list-board-type
pick Board Type 0
tab Camera
shot page-camera
tab Status
shot page-status
tab Sequence
shot page-sequence
tab ROI
shot page-roi
tab Interrupt
shot page-interrupt
tab LUT
shot page-lut
tab Acq Trig
shot page-acqtrig
tab Exposure
shot page-exposure
tab I/O Ports
shot page-ioports
tab Comms
shot page-comms
tab Configure
click Configure
shot opened
click Live
wait-frames 30
shot live
screen live-screen
tab Status
shot live-status
tab Configure
click Freeze
shot frozen
tab Status
shot frozen-status
tab Camera
shot opened-camera
tab Sequence
shot opened-sequence
)";

// The default machine's cameras send 100 frames a second.
constexpr int kFramePeriodMs = 10;

// An empty script or machine means the default one; out must be set for parsing to succeed.
struct Options {
    std::string out;
    std::string script;
    std::string machine;
    bool help = false;
};

// Every option but help takes the following argument, so an option given last with no value fails
// (i + 1 >= argc). Help wins at once, even if later arguments are bad; an unknown option or a
// missing --out gives false.
bool ParseOptions(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            o->help = true;
            return true;
        }
        if (i + 1 >= argc) return false;
        if (arg == "--out")
            o->out = argv[++i];
        else if (arg == "--script")
            o->script = argv[++i];
        else if (arg == "--machine")
            o->machine = argv[++i];
        else
            return false;
    }
    return !o->out.empty();
}

// Depth-first over all descendants, hidden ones included, returning the first match in child
// order.
HWND Below(HWND parent, int id)
{
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == id) return c;
        if (HWND deeper = Below(c, id)) return deeper;
    }
    return nullptr;
}

bool IsLabel(HWND c)
{
    int const id = GetDlgCtrlID(c);
    // Static controls without a real number count as labels: id 0 or below, or 0xFFFF, the 16-bit
    // form of -1.
    return uitest::className(c) == WC_STATICA && (id <= 0 || id == 0xFFFF);
}

// The field or list a label names: the nearest control to its right on its
// line, else the nearest below it.
HWND Labelled(HWND label)
{
    // Only the label's siblings are candidates. A control to the right scores its horizontal gap;
    // one below scores 100000 plus its vertical gap, so any right-hand control beats any below.
    // Example: a field 6 px right scores 6, one 4 px below scores 100004.
    RECT const l = uitest::windowRect(label);
    HWND best = nullptr;
    long bestDistance = 0;
    for (HWND c = GetWindow(GetParent(label), GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (c == label || IsLabel(c)) continue;
        RECT const r = uitest::windowRect(c);
        bool const right = r.left >= l.right - 2 && r.top < l.bottom && r.bottom > l.top;
        bool const below = r.top >= l.bottom - 2 && r.left < l.right && r.right > l.left;
        long const distance = right ? r.left - l.right : below ? 100000 + r.top - l.bottom : -1;
        if (distance >= 0 && (best == nullptr || distance < bestDistance)) {
            best = c;
            bestDistance = distance;
        }
    }
    return best;
}

// The control a caption names below parent: the window showing the text
// (a button, a box) or, for a label, its field or list. Visible windows only
// when asked, so that the page shown wins.
HWND Captioned(HWND parent, const std::string& caption, bool visibleOnly)
{
    // A hidden window is skipped together with its whole subtree, since the continue comes before
    // the recursion.
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (visibleOnly && !IsWindowVisible(c)) continue;
        // A page carries its tab's label too: only windows without children are controls.
        if (uitest::text(c) == caption && GetWindow(c, GW_CHILD) == nullptr) {
            if (!IsLabel(c)) return c;
            if (HWND field = Labelled(c)) return field;
        }
        // A label with no field beside it falls through to here and the search goes on.
        if (HWND deeper = Captioned(c, caption, visibleOnly)) return deeper;
    }
    return nullptr;
}

// A control by its number or its caption.
HWND Named(HWND sheet, const std::string& reference)
{
    if (reference.empty()) return nullptr;
    // A reference of digits only is a control number, searched in hidden pages too; "17023" never
    // matches by caption.
    if (reference.find_first_not_of("0123456789") == std::string::npos) return Below(sheet, atoi(reference.c_str()));
    // Visible windows first, so the page on show wins over hidden pages carrying the same caption.
    if (HWND shown = Captioned(sheet, reference, true)) return shown;
    return Captioned(sheet, reference, false);
}

// Splits "CONTROL REST": a quoted CONTROL, else the longest run of leading
// words that names a control (at least one word is left for REST).
bool SplitReference(HWND sheet, const std::string& args, HWND* control, std::string* rest)
{
    // A quoted control may leave REST empty; the callers decide whether that is allowed.
    if (!args.empty() && args[0] == '"') {
        size_t const close = args.find('"', 1);
        if (close == std::string::npos) return false;
        *control = Named(sheet, args.substr(1, close - 1));
        size_t const next = args.find_first_not_of(' ', close + 1);
        *rest = next == std::string::npos ? "" : args.substr(next);
        return *control != nullptr;
    }
    // Tries prefixes ending at each space, longest first: for "Y Length 240" it tries "Y Length"
    // and finds it, leaving "240". Text with no space never enters the loop and fails.
    for (size_t space = args.rfind(' '); space != std::string::npos && space > 0; space = args.rfind(' ', space - 1)) {
        if (HWND found = Named(sheet, args.substr(0, space))) {
            *control = found;
            *rest = args.substr(space + 1);
            return true;
        }
    }
    return false;
}

class Session {
public:
    Session(HWND sheet, std::string out) : sheet_(sheet), out_(std::move(out)) { }

    // One command; false (said on stderr) when it cannot be done.
    bool Run(const std::string& line)
    {
        // The first word is the command and the rest, leading whitespace dropped, its argument; an
        // unknown command leaves ok false and is reported like a failed one.
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string rest;
        std::getline(in >> std::ws, rest);
        bool ok = false;
        if (command == "tab") ok = uitest::selectTab(sheet_, rest);
        if (command == "click") ok = Click(rest);
        if (command == "pick") ok = Pick(rest);
        if (command == "open") ok = Open(rest);
        if (command == "type") ok = Type(rest);
        if (command == "wait-frames") ok = WaitFrames(rest);
        if (command == "shot") ok = Write(uitest::capture(sheet_, uitest::Capture::AsSeen, true), rest);
        if (command == "screen") ok = Write(uitest::capture(), rest);
        // Messages are pumped after every command so that the panel has redrawn and reacted before
        // the next command or shot.
        uitest::pump();
        if (!ok) fprintf(stderr, "panel-shots: cannot do \"%s\"\n", line.c_str());
        return ok;
    }

private:
    bool Click(const std::string& reference)
    {
        // Succeeds once the control is found, whether or not the click changed anything.
        HWND control = Named(sheet_, reference);
        if (control == nullptr) return false;
        uitest::click(control);
        return true;
    }
    bool Pick(const std::string& args)
    {
        HWND combo = nullptr;
        std::string row;
        // The row must be present; all digits selects by index from 0, anything else by the row's
        // text.
        if (!SplitReference(sheet_, args, &combo, &row) || row.empty()) return false;
        if (row.find_first_not_of("0123456789") == std::string::npos)
            return uitest::selectCombo(combo, atoi(row.c_str()));
        return uitest::selectCombo(combo, row);
    }
    bool Open(const std::string& reference)
    {
        HWND combo = Named(sheet_, reference);
        if (combo == nullptr || uitest::className(combo) != WC_COMBOBOXA) return false;
        // An already open list counts as success without a click.
        if (uitest::comboOpen(combo)) return true;
        RECT const r = uitest::windowRect(combo);
        // Clicks 8 px in from the right edge at mid-height, and succeeds only if the list then
        // shows.
        uitest::clickAt(POINT{r.right - 8, (r.top + r.bottom) / 2}); // its arrow
        return uitest::comboOpen(combo);
    }
    bool Type(const std::string& args)
    {
        HWND edit = nullptr;
        std::string text;
        // SplitReference succeeds only with a control found, so edit is never null below.
        if (!SplitReference(sheet_, args, &edit, &text)) return false;
        uitest::click(edit); // the text is replaced, as a person selects it first
        // Home then Shift+End selects the field's text, so the typed text replaces it.
        uitest::key(VK_HOME);
        uitest::key(VK_END, uitest::kShift);
        uitest::typeKeys(text);
        return true;
    }
    bool WaitFrames(const std::string& count)
    {
        // Time-based, not a frame count: N frames wait N × 10 ms (30 gives 300 ms), pumping
        // messages about every millisecond so the panel keeps drawing. Zero or non-numeric input
        // fails.
        int const frames = atoi(count.c_str());
        if (frames <= 0) return false;
        auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(frames * kFramePeriodMs);
        while (std::chrono::steady_clock::now() < end) {
            uitest::pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool Write(const uitest::Picture& picture, const std::string& name)
    {
        std::string error;
        // The path is DIR/NAME.png; the error text is not shown, only the generic failure from
        // Run.
        if (name.empty() || !qvl::gdi::WritePng(picture, out_ + "/" + name + ".png", &error)) return false;
        // Each written picture is listed on stdout.
        printf("%s/%s.png\n", out_.c_str(), name.c_str());
        return true;
    }

    HWND sheet_;
    std::string out_;
};

std::vector<std::string> ScriptLines(const Options& o, bool* ok)
{
    // ok is touched only when a script file is given; an unreadable file leaves text empty and ok
    // false.
    std::string text = kDefaultScript;
    if (!o.script.empty()) {
        std::ifstream file(o.script);
        *ok = file.good();
        std::stringstream all;
        all << file.rdbuf();
        text = all.str();
    }
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // Leading spaces and tabs are trimmed, trailing ones kept; blank and '#' lines are
        // dropped.
        line.erase(0, line.find_first_not_of(" \t"));
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    return lines;
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!ParseOptions(argc, argv, &o)) {
        // Bad command line: a short usage on stderr and exit status 2.
        fprintf(stderr, "usage: panel-shots --out DIR [--script FILE] [--machine FILE]\nTry 'panel-shots --help'.\n");
        return 2;
    }
    if (o.help) {
        fputs(kHelp, stdout);
        return 0;
    }
    bool scriptRead = true;
    std::vector<std::string> const lines = ScriptLines(o, &scriptRead);
    std::error_code made;
    // Existing folders are not an error; failure is reported through made instead of an exception.
    std::filesystem::create_directories(o.out, made);
    if (!scriptRead || made) {
        fprintf(stderr, "panel-shots: cannot read the script or make %s\n", o.out.c_str());
        return 2;
    }
    // The machine option overrides QVL_MACHINE for the boot that follows.
    if (!o.machine.empty()) setenv("QVL_MACHINE", o.machine.c_str(), 1);
    std::string error;
    if (!qvl::sim::BootFromEnvironment(&error)) {
        fprintf(stderr, "panel-shots: %s\n", error.c_str());
        return 2;
    }
    int status = 0;
    {
        // Scoped so the panel is destroyed before the last pump and the shutdown of the simulated
        // machine.
        CQvw panel(nullptr, QVW_PAGES_DEFAULT, nullptr);
        HWND sheet = nullptr;
        if (panel.Exec(QVW_EXEC_MODELESS) != QVL_OK || panel.ParameterGet(QVW_PARAM_WINDOW, &sheet) != QVL_OK) {
            fprintf(stderr, "panel-shots: the panel did not open\n");
            return 1;
        }
        uitest::pump();
        Session session(sheet, o.out);
        // A failed command does not stop the script: every line runs, and any failure makes the
        // status 1.
        for (const std::string& line : lines)
            if (!session.Run(line)) status = 1;
    }
    uitest::pump();
    qvl::sim::Shutdown();
    return status;
}
