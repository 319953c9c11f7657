// grab on every board model the README lists, with the machine file's
// default keys: each opens and grabs frames, and the README lists exactly the
// models the simulated machine boots; a model no board library opens is
// refused at boot with its reason. And grab on the second family's Camera
// Link boards, whose channels may have no serial port.
#include "grab_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "sim/board_family1.h"
#include "sim/machine.h"

namespace {

const std::string kReadme = QVL_SOURCE_DIR "/README.md";

struct Model {
    std::string text;
    unsigned family;
    bool coaxpress;
};

// Every model the machine boots: the first family's, then the second's.
std::vector<Model> BootableModels()
{
    std::vector<Model> models;
    for (const std::string& text : qvl::sim::Family1ModelNames()) models.push_back({text, 1, false});
    for (const char* text : {"TW-KST-OAK-2PE8", "TW-KST-PINE-2PE8"}) models.push_back({text, 2, false});
    for (const char* text : {"TW-KST-TEAK-2PE8", "TW-KST-ROWAN-2PE8", "TW-KST-SPRUCE-2PE8"})
        models.push_back({text, 2, true});
    return models;
}

// Board `index` of a machine: the model with a free-running camera on
// channel A and nothing else, every other key at its default.
std::string SectionOf(const Model& m, size_t index = 0)
{
    std::string text =
        "[board" + std::to_string(index) + "]\nfamily = " + std::to_string(m.family) + "\nmodel = " + m.text + "\n";
    if (m.coaxpress) text += "camera0_interface = coaxpress\n";
    return text + "camera0_fps = 100\n";
}

// A machine of one board of the model.
std::string MachineOf(const Model& m) { return SectionOf(m); }

std::vector<std::string> GrabArgs(const std::string& machine, const std::string& output)
{
    return {GRAB_PROGRAM, "-r", "64", "-t", "60000", "-n", "3", "-m", machine, "-o", output};
}

grabtest::Outcome Grab(const std::string& machine, std::vector<std::string> more = {})
{
    std::vector<std::string> args = GrabArgs(machine, testfiles::path("last.raw"));
    args.insert(args.end(), more.begin(), more.end());
    return grabtest::Run(args);
}

std::string Write(const std::string& name, const std::string& text)
{
    const std::string path = testfiles::path(name);
    files::writeBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
    return path;
}

TEST(GrabModels, EveryModelTheReadmeListsOpensAndGrabsWithDefaultKeys)
{
    const std::string readme = grabtest::ReadText(kReadme);
    ASSERT_FALSE(readme.empty()) << kReadme;
    std::set<std::string> listed;
    const std::regex name("TW-(QVL|KST)-[A-Z0-9-]*[A-Z0-9]");
    for (auto it = std::sregex_iterator(readme.begin(), readme.end(), name); it != std::sregex_iterator(); ++it)
        listed.insert(it->str());
    // Side by side, a few at a time: a run mostly waits for the board.
    const std::vector<Model> models = BootableModels();
    constexpr size_t kAtOnce = 6;
    std::set<std::string> booted;
    for (size_t first = 0; first < models.size(); first += kAtOnce) {
        std::vector<pid_t> runs;
        for (size_t k = first; k < std::min(first + kAtOnce, models.size()); ++k) {
            const std::string tag = std::to_string(k) + "-";
            const std::string machine = Write(tag + "machine.ini", MachineOf(models[k]));
            runs.push_back(grabtest::Start(GrabArgs(machine, testfiles::path(tag + "last.raw")), tag));
        }
        for (size_t k = first; k < first + runs.size(); ++k) {
            const Model& m = models[k];
            SCOPED_TRACE(m.text);
            booted.insert(m.text);
            EXPECT_EQ(listed.count(m.text), 1u) << "the README does not list it";
            const grabtest::Outcome o = grabtest::Finish(runs[k - first], std::to_string(k) + "-");
            EXPECT_EQ(o.status, 0) << o.out << o.err;
            EXPECT_NE(o.out.find("grab: opened channel A of board 1 (" + m.text + ")"), std::string::npos) << o.out;
            EXPECT_NE(o.out.find("grab: 3 frames of 640 x 480"), std::string::npos) << o.out;
        }
    }
    for (const std::string& text : listed) EXPECT_EQ(booted.count(text), 1u) << text << ": listed, but not booted";
}

TEST(GrabModels, AModelNoBoardLibraryOpensIsRefusedAtBootWithItsReason)
{
    struct Case {
        const char* model;
        const char* why;
    } cases[] = {
        {"TW-QVL-HAZEL-PE1", "no board library carries firmware for it"},
        {"TW-QVL-FIR-PE4H", "no board library carries firmware for it"},
        {"TW-QVL-CEDAR-PE4", "of the older generation, does not know the model"},
        {"TW-QVL-DOGWOOD-104PE1", "of the older generation, does not know the model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        std::vector<qvl::sim::BoardConfig> boards;
        std::string error;
        EXPECT_FALSE(qvl::sim::ParseMachine(std::string("[board0]\nmodel = ") + c.model + "\n", boards, error));
        EXPECT_NE(error.find(std::string("line 2: model \"") + c.model + "\" cannot be used: "), std::string::npos)
            << error;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
        // grab stops at the machine's own reason.
        const grabtest::Outcome o = Grab(Write("refused.ini", std::string("[board0]\nmodel = ") + c.model + "\n"));
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(c.why), std::string::npos) << o.err;
    }
    // Assembly variants the boards are not made in are no models at all.
    for (const char* model : {"TW-QVL-DOGWOOD-3CPCI32", "TW-QVL-C-ALDER-PMC32", "TW-QVL-DOGWOOD-PE4-B"})
        EXPECT_EQ(qvl::sim::Family1SubsystemId(model), 0u) << model;
}

// The second family's Camera Link boards, opened by number (after a first-
// family board) and by model, with and without serial ports on their
// channels: grab acquires only, so the serial ports do not matter.
TEST(GrabModels, TheSecondFamilysCameraLinkBoardsOpenByNumberAndByModelWithOrWithoutUarts)
{
    for (const char* model : {"TW-KST-PINE-2PE8", "TW-KST-OAK-2PE8"})
        for (const char* uarts : {"", "uarts = 2\n"}) {
            SCOPED_TRACE(std::string(model) + (*uarts ? " with uarts" : " without uarts"));
            const std::string machine =
                Write("two.ini", std::string("[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n[board1]\nfamily = "
                                             "2\nmodel = ") +
                                     model + "\n" + uarts + "camera0_fps = 100\n");
            const std::string type = std::string(model).substr(3);
            for (const std::vector<std::string>& selection :
                 std::vector<std::vector<std::string>>{{"-b", "2"}, {"--type", type}, {"--type", type, "-b", "1"}}) {
                SCOPED_TRACE(selection[1]);
                const grabtest::Outcome o = Grab(machine, selection);
                EXPECT_EQ(o.status, 0) << o.out << o.err;
                EXPECT_NE(o.out.find(std::string("(") + model + ")"), std::string::npos) << o.out;
            }
            // Counted, not refused: the machine has two boards.
            const grabtest::Outcome none = Grab(machine, {"-b", "3"});
            EXPECT_EQ(none.status, 1);
            EXPECT_EQ(none.err, "grab: board 3 not found (2 installed)\n");
        }
}

// With any board type, -b counts the first family's boards, then the second
// family's in the machine file's order, whichever of the second family's two
// libraries (Camera Link, CoaXPress) serves each and whatever its number
// within its library; the number past the last board is not found.
TEST(GrabModels, AnyBoardTypeNumbersTheBoardsInTheMachineFilesOrder)
{
    struct Case {
        std::vector<std::string> machine;  // the boards in the file's order
        std::vector<std::string> numbered; // board 1, 2, ...
    } cases[] = {
        {{"TW-KST-PINE-2PE8", "TW-KST-TEAK-2PE8"}, {"TW-KST-PINE-2PE8", "TW-KST-TEAK-2PE8"}},
        {{"TW-QVL-DOGWOOD-PE4", "TW-KST-TEAK-2PE8", "TW-KST-PINE-2PE8"},
         {"TW-QVL-DOGWOOD-PE4", "TW-KST-TEAK-2PE8", "TW-KST-PINE-2PE8"}},
        {{"TW-KST-TEAK-2PE8", "TW-KST-PINE-2PE8", "TW-QVL-DOGWOOD-PE4", "TW-KST-ROWAN-2PE8", "TW-KST-OAK-2PE8"},
         {"TW-QVL-DOGWOOD-PE4", "TW-KST-TEAK-2PE8", "TW-KST-PINE-2PE8", "TW-KST-ROWAN-2PE8", "TW-KST-OAK-2PE8"}},
    };
    const std::vector<Model> models = BootableModels();
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        std::string text;
        for (const std::string& name : c.machine) {
            const auto m = std::find_if(models.begin(), models.end(), [&](const Model& m) { return m.text == name; });
            ASSERT_NE(m, models.end()) << name;
            text += SectionOf(*m, &name - c.machine.data());
        }
        const std::string machine = Write("mixed" + std::to_string(k) + ".ini", text);
        // Every number and the one past the last, side by side.
        std::vector<pid_t> runs;
        for (size_t n = 1; n <= c.numbered.size() + 1; ++n) {
            const std::string tag = std::to_string(n) + "-";
            std::vector<std::string> args = GrabArgs(machine, testfiles::path(tag + "last.raw"));
            args.insert(args.end(), {"-b", std::to_string(n)});
            runs.push_back(grabtest::Start(args, tag));
        }
        for (size_t n = 1; n <= runs.size(); ++n) {
            SCOPED_TRACE(text + "-b " + std::to_string(n));
            const grabtest::Outcome o = grabtest::Finish(runs[n - 1], std::to_string(n) + "-");
            if (n > c.numbered.size()) {
                EXPECT_EQ(o.status, 1) << o.out;
                EXPECT_EQ(o.err, "grab: board " + std::to_string(n) + " not found (" +
                                     std::to_string(c.numbered.size()) + " installed)\n");
                continue;
            }
            EXPECT_EQ(o.status, 0) << o.out << o.err;
            EXPECT_NE(
                o.out.find("grab: opened channel A of board " + std::to_string(n) + " (" + c.numbered[n - 1] + ")"),
                std::string::npos)
                << o.out;
        }
    }
}

} // namespace
