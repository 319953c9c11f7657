// grab on a CoaXPress board: the second family's board found as board 1 of
// a machine that has no other, its free-running CoaXPress camera's frames
// acquired in order with none lost, and the last one written as delivered;
// the default machine's, and one without a camera.
#include "grab_test_support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace {

const std::string kFiles = GRAB_FILES_DIR;
const qvl::sim::CameraConfig kMono8{640, 480, 8, qvl::sim::CameraColour::Mono};

// With grab's default ring, which on this board is long enough for a busy
// machine: the board's engine does not wait for grab.
TEST(GrabCoaxpress, ACoaxpressCameraLosesNothingAndItsLastFrameIsWritten)
{
    const std::string raw = testfiles::path("last.raw");
    const grabtest::Outcome o = grabtest::Run(
        {GRAB_PROGRAM, "-t", "60000", "-q", "-n", "40", "--board", "1", "-m", kFiles + "/cxp_machine.ini", "-o", raw});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_TRUE(o.err.empty()) << o.err;
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(o.out, m, std::regex("frame counters (\\d+)\\.\\.(\\d+): (\\d+) lost, (\\d+) repeated")))
        << o.out;
    const uint32_t first = uint32_t(std::stoul(m[1])), last = uint32_t(std::stoul(m[2]));
    EXPECT_EQ(last - first + 1, 40u);
    EXPECT_EQ(m[3], "0");
    EXPECT_EQ(m[4], "0");
    std::vector<uint8_t> bytes = files::readBytes(raw);
    ASSERT_EQ(bytes.size(), 640u * 480u);
    files::Pnm p{640, 480, 1, 255, std::vector<uint32_t>(bytes.begin(), bytes.end())};
    EXPECT_EQ(grabtest::CounterOf(p), last);
    EXPECT_EQ(grabtest::Difference(p, kMono8, last), "");
}

// The ring: -r, else the configuration's, else grab's default, which on a
// second-family board is 256 buffers (as many as fit in 256 MiB of frames
// when fewer).
TEST(GrabCoaxpress, TheDefaultRingIsLongOnASecondFamilyBoard)
{
    const std::string plain = testfiles::path("plain.qcf"), two = testfiles::path("two.qcf");
    std::ofstream(plain) << "QVL_ROI_XLENGTH = 640\nQVL_ROI_YLENGTH = 480\n";
    std::ofstream(two) << "QVL_ROI_XLENGTH = 640\nQVL_ACQ_NUM_IMAGES = 2\n";
    // The board's engine goes round a short ring without waiting for grab:
    // on a slow machine (a sanitizer's build) a frame of a short ring may be
    // handed out twice, which grab counts as repeated (exit 3), never lost.
    const struct {
        std::vector<std::string> args;
        const char* ring;
        bool mayRepeat;
    } cases[] = {
        {{}, "into a ring of 256 buffers", false},
        {{"-c", plain}, "into a ring of 256 buffers", false},
        {{"-c", two}, "into a ring of 2 buffers", true},
        {{"-r", "5"}, "into a ring of 5 buffers", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ring);
        std::vector<std::string> args = {GRAB_PROGRAM,
                                         "-t",
                                         "60000",
                                         "-n",
                                         "3",
                                         "--board",
                                         "1",
                                         "-m",
                                         kFiles + "/cxp_machine.ini",
                                         "-o",
                                         testfiles::path("last.raw")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const grabtest::Outcome o = grabtest::Run(args);
        if (c.mayRepeat && o.status == 3)
            EXPECT_NE(o.out.find(": 0 lost, "), std::string::npos) << o.out << o.err;
        else
            EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_NE(o.out.find(c.ring), std::string::npos) << o.out << o.err;
    }
}

// Board numbers run over both families, the first family's boards first, in
// the first open of the process; a model's board-type word numbers its own
// boards. The machine: a first-family board, then the CoaXPress board.
TEST(GrabCoaxpress, TheSecondFamilysBoardOpensByItsNumberAndByItsModel)
{
    std::ifstream cxp(kFiles + "/cxp_machine.ini");
    std::string teak((std::istreambuf_iterator<char>(cxp)), std::istreambuf_iterator<char>());
    teak.replace(teak.find("[board0]"), 8, "[board1]");
    const std::string machine = testfiles::path("two_families.ini");
    std::ofstream(machine) << "[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n" << teak;
    const std::vector<std::vector<std::string>> selections = {
        {"-b", "2"}, {"--type", "KST-TEAK-2PE8"}, {"--type", "0xC001500A", "-b", "1"}};
    for (const std::vector<std::string>& selection : selections) {
        SCOPED_TRACE(selection[1]);
        std::vector<std::string> args = {
            GRAB_PROGRAM, "-r", "256", "-t", "60000", "-n", "5", "-m", machine, "-o", testfiles::path("last.raw")};
        args.insert(args.end(), selection.begin(), selection.end());
        const grabtest::Outcome o = grabtest::Run(args);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_NE(o.out.find("(TW-KST-TEAK-2PE8)"), std::string::npos) << o.out;
    }
}

// The built-in machine's second board is its CoaXPress board, with a
// free-running camera: it grabs as the first board does.
TEST(GrabCoaxpress, TheDefaultMachinesSecondBoardGrabsFrames)
{
    const grabtest::Outcome o = grabtest::Run({"/usr/bin/env", "QVL_MACHINE=", GRAB_PROGRAM, "-r", "256", "-t", "60000",
                                               "-n", "5", "-b", "2", "-o", testfiles::path("last.raw")});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("grab: opened channel A of board 2 (TW-KST-TEAK-2PE8)"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find(": 0 lost, 0 repeated"), std::string::npos) << o.out;
}

// A CoaXPress board without a camera opens, and when no frame comes grab
// says that no camera is on its links, after the machine's own line.
TEST(GrabCoaxpress, ABoardWithoutCameraSaysSoWithoutATriggerHint)
{
    const std::string machine = testfiles::path("no_camera.ini");
    std::ofstream(machine) << "[board0]\nfamily = 2\nmodel = TW-KST-TEAK-2PE8\n";
    const grabtest::Outcome o =
        grabtest::Run({GRAB_PROGRAM, "-n", "2", "-t", "300", "-m", machine, "-o", testfiles::path("none.raw")});
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.out.find("grab: opened channel A of board 1 (TW-KST-TEAK-2PE8)"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("[board0] channel 0 (A) has no camera"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("no camera is connected to the board's CoaXPress links"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("--trigger"), std::string::npos) << o.err;
}

} // namespace
