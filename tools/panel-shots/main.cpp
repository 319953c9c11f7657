// panel-shots: runs a scripted session of the control panel on the simulated
// machine and writes screenshots of it as PNG files.
//
//   panel-shots --out DIR [--script FILE] [--machine FILE]
//
// A script has one command a line ('#' starts a comment):
//   tab LABEL          select the sheet's tab LABEL
//   click ID           click the control ID (anywhere below the sheet)
//   pick ID ROW        choose row ROW of the combo box ID
//   type ID TEXT       click the edit ID and type TEXT
//   wait-frames N      let the camera send N frames while the panel runs
//   shot NAME          write the sheet, with its frame, as DIR/NAME.png
//   screen NAME        write the whole screen as DIR/NAME.png
// Without a script every page is shot, then the camera is opened, run live
// for a while, shot and frozen. Exit status: 0 when every command ran, 1
// when one failed (said on stderr), 2 for a bad command line.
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

constexpr const char* kDefaultScript = R"(# every page, then live video
tab Configure
shot page-configure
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
click 17023
shot opened
click 17001
wait-frames 30
shot live
screen live-screen
click 17002
shot frozen
)";

// The default machine's cameras send 100 frames a second.
constexpr int kFramePeriodMs = 10;

struct Options {
    std::string out;
    std::string script;
    std::string machine;
};

bool ParseOptions(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        std::string const arg = argv[i];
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

HWND Below(HWND parent, int id)
{
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (GetDlgCtrlID(c) == id) return c;
        if (HWND deeper = Below(c, id)) return deeper;
    }
    return nullptr;
}

class Session {
public:
    Session(HWND sheet, std::string out) : sheet_(sheet), out_(std::move(out)) { }

    // One command; false (said on stderr) when it cannot be done.
    bool Run(const std::string& line)
    {
        std::istringstream in(line);
        std::string command;
        in >> command;
        std::string rest;
        std::getline(in >> std::ws, rest);
        bool ok = false;
        if (command == "tab") ok = uitest::selectTab(sheet_, rest);
        if (command == "click") ok = Click(rest);
        if (command == "pick") ok = Pick(rest);
        if (command == "type") ok = Type(rest);
        if (command == "wait-frames") ok = WaitFrames(rest);
        if (command == "shot") ok = Write(uitest::capture(sheet_, uitest::Capture::AsSeen, true), rest);
        if (command == "screen") ok = Write(uitest::capture(), rest);
        uitest::pump();
        if (!ok) fprintf(stderr, "panel-shots: cannot do \"%s\"\n", line.c_str());
        return ok;
    }

private:
    HWND Control(const std::string& id) const { return Below(sheet_, atoi(id.c_str())); }
    bool Click(const std::string& id)
    {
        HWND control = Control(id);
        if (control == nullptr) return false;
        uitest::click(control);
        return true;
    }
    bool Pick(const std::string& args)
    {
        std::istringstream in(args);
        int id = 0, row = 0;
        in >> id >> row;
        HWND combo = Below(sheet_, id);
        return combo != nullptr && uitest::selectCombo(combo, row);
    }
    bool Type(const std::string& args)
    {
        std::istringstream in(args);
        std::string id, text;
        in >> id;
        std::getline(in >> std::ws, text);
        HWND edit = Control(id);
        if (edit == nullptr) return false;
        uitest::type(edit, text);
        return true;
    }
    bool WaitFrames(const std::string& count)
    {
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
        if (name.empty() || !qvl::gdi::WritePng(picture, out_ + "/" + name + ".png", &error)) return false;
        printf("%s/%s.png\n", out_.c_str(), name.c_str());
        return true;
    }

    HWND sheet_;
    std::string out_;
};

std::vector<std::string> ScriptLines(const Options& o, bool* ok)
{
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
        fprintf(stderr, "usage: panel-shots --out DIR [--script FILE] [--machine FILE]\n");
        return 2;
    }
    bool scriptRead = true;
    std::vector<std::string> const lines = ScriptLines(o, &scriptRead);
    std::error_code made;
    std::filesystem::create_directories(o.out, made);
    if (!scriptRead || made) {
        fprintf(stderr, "panel-shots: cannot read the script or make %s\n", o.out.c_str());
        return 2;
    }
    if (!o.machine.empty()) setenv("QVL_MACHINE", o.machine.c_str(), 1);
    std::string error;
    if (!qvl::sim::BootFromEnvironment(&error)) {
        fprintf(stderr, "panel-shots: %s\n", error.c_str());
        return 2;
    }
    int status = 0;
    {
        CQvw panel(nullptr, QVW_PAGES_DEFAULT, nullptr);
        HWND sheet = nullptr;
        if (panel.Exec(QVW_EXEC_MODELESS) != QVL_OK || panel.ParameterGet(QVW_PARAM_WINDOW, &sheet) != QVL_OK) {
            fprintf(stderr, "panel-shots: the panel did not open\n");
            return 1;
        }
        uitest::pump();
        Session session(sheet, o.out);
        for (const std::string& line : lines)
            if (!session.Run(line)) status = 1;
    }
    uitest::pump();
    qvl::sim::Shutdown();
    return status;
}
