// grab run as a user runs it, on simulated machines with mono, RGB, Bayer
// and triggered cameras: its verdict on the frame counters, its exit status,
// its messages, and the files it writes as the standard tools read them.
#include "grab_test_support.h"
#include "width_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <regex>
#include <thread>

namespace {

using grabtest::Outcome;
using qvl::sim::CameraColour;
using qvl::sim::CameraConfig;

const std::string kFiles = GRAB_FILES_DIR; // the example's machines and configurations

class GrabJob : public ::testing::Test {
protected:
    static std::string Path(const std::string& name) { return testfiles::path(name); }

    static std::string WriteFile(const std::string& name, const std::string& text)
    {
        files::writeBytes(Path(name), std::vector<uint8_t>(text.begin(), text.end()));
        return Path(name);
    }

    static Outcome Grab(std::vector<std::string> args)
    {
        args.insert(args.begin(), GRAB_PROGRAM);
        // A ring of two and a half seconds of a 100-frame/s camera, and a
        // minute's wait for a frame: a busy machine's pauses must neither
        // overflow the ring nor end the run.
        if (std::find(args.begin(), args.end(), "-r") == args.end()) args.insert(args.begin() + 1, {"-r", "256"});
        if (std::find(args.begin(), args.end(), "-t") == args.end()) args.insert(args.begin() + 1, {"-t", "60000"});
        return grabtest::Run(args);
    }

    // ImageMagick's reading of a file as PNM ("pgm" or "ppm"); stops the
    // test when convert fails.
    static void Magick(const std::string& file, const std::string& pnm, files::Pnm* picture, int depth = 8)
    {
        const std::string out = Path("magick." + pnm);
        ASSERT_TOOL_RUNS({"convert", file, "-depth", std::to_string(depth), pnm + ":" + out});
        ASSERT_TRUE(files::readPnm(out, *picture)) << file;
    }

    // Whether an outside program is there; says so when it is not.
    static bool Have(const std::string& tool)
    {
        const std::string why = outside::unavailable(tool);
        if (!why.empty()) std::printf("%s: not checked with it\n", why.c_str());
        return why.empty();
    }
};

// "frame counters A..B: L lost, R repeated" of grab's output.
struct Counters {
    bool found = false;
    uint32_t first = 0, last = 0;
    uint64_t lost = 0, repeated = 0;
};

Counters CountersOf(const std::string& out)
{
    std::smatch m;
    Counters c;
    if (std::regex_search(out, m, std::regex("frame counters (\\d+)\\.\\.(\\d+): (\\d+) lost, (\\d+) repeated"))) {
        c.found = true;
        c.first = uint32_t(std::stoul(m[1]));
        c.last = uint32_t(std::stoul(m[2]));
        c.lost = std::stoull(m[3]);
        c.repeated = std::stoull(m[4]);
    }
    return c;
}

const CameraConfig kMono8{640, 480, 8, CameraColour::Mono};
const CameraConfig kMono16{640, 480, 16, CameraColour::Mono};
const CameraConfig kRgb8{320, 240, 8, CameraColour::Rgb};

// The FIFO overflow events of grab's summary ("N FIFO overflow and M DMA
// time-out events"), 0 when it names none.
uint64_t OverflowsOf(const std::string& out)
{
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("(\\d+) FIFO overflow and \\d+ DMA time-out events"))) return 0;
    return std::stoull(m[1]);
}

// The camera runs free on the real clock of grab's own process. A host so
// loaded that the simulated camera's clock comes more than its FIFO's
// window late loses frames as a board does, with the board's overflow
// events: grab then counts them lost and says so in its status. Nothing is
// lost otherwise, and nothing is ever repeated.
TEST_F(GrabJob, AFreeRunningMonoCameraLosesNothingAndItsTiffReadsInLibtiffAndImageMagick)
{
    const Outcome o = Grab({"-q", "-n", "40", "-m", kFiles + "/grab_machine.ini", "-o", Path("last.tif")});
    const Counters c = CountersOf(o.out);
    ASSERT_TRUE(c.found) << o.out << o.err;
    if (c.lost == 0) {
        ASSERT_EQ(o.status, 0) << o.out << o.err;
    } else {
        EXPECT_NE(OverflowsOf(o.out), 0u) << "frames lost without the board's overflow:\n" << o.out;
        ASSERT_EQ(o.status, 3) << o.out << o.err;
    }
    EXPECT_EQ(c.last - c.first + 1, 40u + c.lost);
    EXPECT_EQ(c.repeated, 0u);
    EXPECT_TRUE(o.err.empty()) << o.err;
    if (Have("tiffinfo")) {
        ASSERT_TOOL_RUNS({"tiffinfo", "-D", Path("last.tif")});
    }
    if (Have("tiffdump")) {
        ASSERT_TOOL_RUNS({"tiffdump", Path("last.tif")});
    }
    REQUIRE_TOOL("convert");
    files::Pnm p;
    ASSERT_NO_FATAL_FAILURE(Magick(Path("last.tif"), "pgm", &p));
    EXPECT_EQ(grabtest::CounterOf(p), c.last); // the last frame was written
    EXPECT_EQ(grabtest::Difference(p, kMono8, c.last), "");
}

TEST_F(GrabJob, EveryOutputKindHoldsTheLastFrame)
{
    struct Case {
        const char* file;
        const char* tool; // the reader that must know the file
    };
    const Case cases[] = {
        {"last.bmp", "convert"}, {"last.jpg", "djpeg"}, {"last.eps", "gs"}, {"last.raw", ""}, {"LAST.TIFF", "convert"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.file);
        const Outcome o = Grab({"-q", "-n", "5", "-m", kFiles + "/grab_machine.ini", "-o", Path(k.file)});
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        const Counters c = CountersOf(o.out);
        ASSERT_TRUE(c.found) << o.out;
        const std::string file = Path(k.file), kind = grabtest::fs::path(file).extension().string();
        if (kind == ".raw") {
            // The frame as delivered: 640 bytes a line, the counter first.
            std::vector<uint8_t> bytes = files::readBytes(file);
            ASSERT_EQ(bytes.size(), 640u * 480u);
            files::Pnm p{640, 480, 1, 255, std::vector<uint32_t>(bytes.begin(), bytes.end())};
            EXPECT_EQ(grabtest::Difference(p, kMono8, c.last), "");
        } else if (kind == ".jpg") {
            if (Have("djpeg")) {
                ASSERT_TOOL_RUNS({"djpeg", "-pnm", "-outfile", Path("d.pgm"), file});
                files::Pnm p;
                ASSERT_TRUE(files::readPnm(Path("d.pgm"), p));
                ASSERT_EQ(p.width, 640u);
                ASSERT_EQ(p.height, 480u);
                // Lossy: close to the frame on the whole.
                double error = 0;
                for (uint32_t y = 0; y < 480; ++y)
                    for (uint32_t x = 0; x < 640; ++x)
                        error += std::abs(int(p.at(x, y)) - int(grabtest::Expected(kMono8, x, y, 0, c.last)));
                EXPECT_LT(error / (640 * 480), 6.0);
            }
            if (Have("identify")) {
                ASSERT_TOOL_RUNS({"identify", file});
            }
        } else if (kind == ".eps") {
            if (!Have("gs")) continue;
            ASSERT_TOOL_RUNS({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pgmraw", "-r36",
                              "-sOutputFile=" + Path("page.pgm"), file});
            files::Pnm page;
            ASSERT_TRUE(files::readPnm(Path("page.pgm"), page));
            uint64_t dark = 0;
            for (uint32_t s : page.samples) dark += s < 128;
            EXPECT_GT(dark, 0u) << "a blank page";
        } else {
            if (!Have("convert")) continue;
            files::Pnm p;
            ASSERT_NO_FATAL_FAILURE(Magick(file, "pgm", &p));
            EXPECT_EQ(grabtest::Difference(p, kMono8, c.last), "");
        }
    }
}

TEST_F(GrabJob, AnRgbCameraLosesNothingAndItsColoursReachTheFile)
{
    for (const char* name : {"last.tif", "last.bmp"}) {
        SCOPED_TRACE(name);
        const Outcome o = Grab({"-q", "-n", "30", "-m", kFiles + "/rgb_machine.ini", "-c", kFiles + "/rgb8_320x240.qcf",
                                "-o", Path(name)});
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        const Counters c = CountersOf(o.out);
        ASSERT_TRUE(c.found) << o.out;
        EXPECT_EQ(c.lost, 0u);
        EXPECT_EQ(c.repeated, 0u);
        REQUIRE_TOOL("convert");
        files::Pnm p;
        ASSERT_NO_FATAL_FAILURE(Magick(Path(name), "ppm", &p));
        EXPECT_EQ(grabtest::CounterOf(p), c.last);
        EXPECT_EQ(grabtest::Difference(p, kRgb8, c.last), "");
    }
}

// The 16-bit camera sends its counter as four samples of 0..255.
TEST_F(GrabJob, ASixteenBitCameraLosesNothingAndItsSamplesReachTheTiff)
{
    const Outcome o = Grab({"-q", "-n", "30", "-m", kFiles + "/mono16_machine.ini", "-c",
                            kFiles + "/mono16_640x480.qcf", "-o", Path("last.tif")});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const Counters c = CountersOf(o.out);
    ASSERT_TRUE(c.found) << o.out;
    EXPECT_EQ(c.lost, 0u);
    if (Have("tiffinfo")) {
        ASSERT_TOOL_RUNS({"tiffinfo", "-D", Path("last.tif")});
    }
    REQUIRE_TOOL("convert");
    files::Pnm p;
    ASSERT_NO_FATAL_FAILURE(Magick(Path("last.tif"), "pgm", &p, 16));
    EXPECT_EQ(grabtest::CounterOf(p), c.last);
    EXPECT_EQ(grabtest::Difference(p, kMono16, c.last), "");
    // An 8-bit file keeps the top 8 bits.
    ASSERT_EQ(Grab({"-q", "-n", "2", "-m", kFiles + "/mono16_machine.ini", "-c", kFiles + "/mono16_640x480.qcf", "-o",
                    Path("last.bmp")})
                  .status,
              0);
    files::Pnm eight;
    ASSERT_NO_FATAL_FAILURE(Magick(Path("last.bmp"), "pgm", &eight));
    // Another run sends other frames, and the counter's bytes have no top
    // bits: the file is the top 8 bits of some frame of the camera.
    bool found = false;
    for (uint32_t f = 0; f < 0x10000 && !found; ++f) found = grabtest::Difference(eight, kMono16, f, 8).empty();
    EXPECT_TRUE(found) << "the 8-bit file holds the top 8 bits of no frame";
}

// Whether a configuration matches its camera is not in the frames: grab
// judges only numbers that behave as a frame counter, says in one line what
// it could not check, and writes the frame it was asked for.
TEST_F(GrabJob, AConfigurationThatMayNotMatchTheCameraIsRemarkedNotJudged)
{
    const std::string black = "the last line of every frame is black: a dark scene, or a camera that sends less "
                              "than the configuration";
    const std::string noCounter = "frame counters not checked: the first samples hold no frame counter";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> remarks;
    } cases[] = {
        // The built-in 640 x 480 mono configuration on a 320 x 240 RGB camera.
        {"mono on RGB", {"-m", kFiles + "/rgb_machine.ini"}, {black, noCounter}},
        // A 16-bit mono configuration on the 8-bit RGB camera.
        {"16-bit mono on RGB",
         {"-m", kFiles + "/rgb_machine.ini", "-c", kFiles + "/mono16_640x480.qcf"},
         {black, noCounter}},
        // The RGB configuration on the 640 x 480 mono camera: three mono
        // pixels make an RGB one, which carries the counter, and the frame
        // ends before its 240 lines do.
        {"RGB on mono", {"-m", kFiles + "/grab_machine.ini", "-c", kFiles + "/rgb8_320x240.qcf"}, {black}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        grabtest::fs::remove(Path("last.raw"));
        std::vector<std::string> args = {"-q", "-n", "30", "-o", Path("last.raw")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = Grab(args);
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        for (const std::string& remark : c.remarks) EXPECT_NE(o.out.find(remark), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("does not match"), std::string::npos) << o.out;
        EXPECT_TRUE(grabtest::fs::exists(Path("last.raw")));
    }
}

// A Bayer camera on a black scene (a lens cap) and on a grey card: a black
// last line and no colour, which is nothing wrong. grab and the Bayer
// example write the picture and exit 0.
TEST_F(GrabJob, ABlackSceneAndAGreyCardAreWrittenWithoutAVerdict)
{
    for (const char* levels : {"0, 0, 0", "128, 128, 128"}) {
        SCOPED_TRACE(levels);
        const std::vector<uint8_t> bayer = files::readBytes(kFiles + "/bayer_machine.ini");
        const std::string machine =
            WriteFile("levels.ini", std::string(bayer.begin(), bayer.end()) +
                                        "camera0_scene = levels\ncamera0_levels = " + levels + "\n");
        const std::string grabbed = Path("grabbed.tif"), converted = Path("converted.tif");
        grabtest::fs::remove(grabbed);
        grabtest::fs::remove(converted);
        const Outcome o = Grab({"-q", "-n", "5", "-m", machine, "-c", kFiles + "/bayer8_640x480.qcf", "-o", grabbed});
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_TRUE(grabtest::fs::exists(grabbed));
        const Outcome b =
            grabtest::Run({BAYER_TO_RGB_PROGRAM, "-m", machine, kFiles + "/bayer8_640x480.qcf", converted});
        EXPECT_EQ(b.status, 0) << b.out << b.err;
        EXPECT_NE(b.out.find("the picture shows no colour"), std::string::npos) << b.out;
        EXPECT_TRUE(grabtest::fs::exists(converted));
        REQUIRE_TOOL("convert");
        files::Pnm p;
        ASSERT_NO_FATAL_FAILURE(Magick(converted, "ppm", &p));
        const uint32_t level = levels[0] == '0' ? 0 : 128;
        EXPECT_EQ(p.at(320, 240, 0), level);
        EXPECT_EQ(p.at(320, 240, 2), level);
    }
}

TEST_F(GrabJob, ATriggeredCameraSendsAFrameForEachSoftwareExposure)
{
    const std::string machine = kFiles + "/trigger_machine.ini";
    Outcome o = Grab({"-q", "-n", "25", "--trigger", "-m", machine, "-o", Path("last.tif")});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    const Counters c = CountersOf(o.out);
    ASSERT_TRUE(c.found) << o.out;
    EXPECT_EQ(c.first, 0u); // nothing before the first exposure
    EXPECT_EQ(c.last, 24u);
    EXPECT_EQ(c.lost, 0u);
    // Without exposures it says what the camera needs.
    o = Grab({"-q", "-n", "5", "-t", "300", "-m", machine, "-o", Path("none.tif")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("a triggered camera needs --trigger"), std::string::npos) << o.err;
    EXPECT_FALSE(grabtest::fs::exists(Path("none.tif")));
}

// Ctrl-C while grab waits for a frame that never comes (a triggered camera
// without --trigger, given an hour's time-out): the run ends at once with
// its summary and status 130, long before the time-out.
TEST_F(GrabJob, CtrlCEndsAWaitForAFrameThatNeverComes)
{
    const pid_t pid = grabtest::Start(
        {GRAB_PROGRAM, "-n", "5", "-t", "3600000", "-m", kFiles + "/trigger_machine.ini", "-o", Path("none.tif")});
    ASSERT_GT(pid, 0);
    // The line comes once Ctrl-C is caught; a minute for a busy machine.
    const auto start = std::chrono::steady_clock::now();
    while (grabtest::OutputSoFar().find("grab: acquiring") == std::string::npos &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(kill(pid, SIGINT), 0);
    const auto interrupted = std::chrono::steady_clock::now();
    const Outcome o = grabtest::Finish(pid);
    // Within a second on an idle machine; the margin is for a busy one.
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(30));
    EXPECT_EQ(o.status, 130) << o.out << o.err;
    EXPECT_NE(o.out.find("grab: interrupted after 0 frames"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("grab: 0 frames of 640 x 480"), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("no frame arrived: nothing written"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("is the camera running"), std::string::npos) << o.err;
    EXPECT_FALSE(grabtest::fs::exists(Path("none.tif")));
}

TEST_F(GrabJob, ABoardThatIsNotThereIsOneClearLine)
{
    // Machines of one and of two boards.
    struct Case {
        std::string machine;
        const char* number;
        const char* err;
    } cases[] = {
        {WriteFile("one.ini", "[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n"), "3",
         "grab: board 3 not found (1 installed)\n"},
        {WriteFile("two.ini", "[board0]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n"
                              "[board1]\nfamily = 1\nmodel = TW-QVL-DOGWOOD-PE4\n"),
         "3", "grab: board 3 not found (2 installed)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        const Outcome o = Grab({"-q", "-n", "5", "-b", c.number, "-m", c.machine});
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, c.err);
        EXPECT_TRUE(o.out.empty()) << o.out;
    }
}

// When no board opens, grab names the real cause in a few short lines after
// the machine's own: a machine file that is missing, a folder, random bytes,
// empty or of a model no library opens; a board whose firmware does not fit
// its bus; an install without the second family's libraries, or with only
// those on a machine of a first-family board. -v adds every board library's
// report.
TEST_F(GrabJob, WhenNoBoardOpensTheRealCauseIsAFewShortLines)
{
    grabtest::fs::create_directories(Path("folder.ini"));
    std::vector<uint8_t> noise(300);
    for (size_t k = 0; k < noise.size(); ++k) noise[k] = uint8_t(k * 151 + 7);
    files::writeBytes(Path("noise.ini"), noise);
    // The first family's libraries only, as an install without the second's.
    const std::string firstOnly = Path("first_only");
    grabtest::fs::create_directories(firstOnly);
    // And the second family's only.
    const std::string secondOnly = Path("second_only");
    grabtest::fs::create_directories(secondOnly);
    for (const auto& entry : grabtest::fs::directory_iterator(QVL_BOARD_LIBRARY_DIR)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("libqvl0", 0) == 0) grabtest::fs::create_symlink(entry.path(), firstOnly + "/" + name);
        if (name.rfind("libqvlks", 0) == 0) grabtest::fs::create_symlink(entry.path(), secondOnly + "/" + name);
    }
    struct Case {
        std::vector<std::string> args;
        std::string err; // the cause, in grab's or the machine's line
    } cases[] = {
        {{"-m", Path("missing.ini")}, "cannot read the QVL_MACHINE file"},
        {{"-m", Path("folder.ini")}, "is a directory"},
        {{"-m", Path("noise.ini")}, "noise.ini\", line "},
        {{"-m", WriteFile("empty.ini", "")}, "installs no board"},
        {{"-m", WriteFile("hazel.ini", "[board0]\nmodel = TW-QVL-HAZEL-PE1\n")},
         "cannot be used: no board library carries firmware for it"},
        {{"-m", WriteFile("slot.ini", "[board0]\nmodel = TW-QVL-DOGWOOD-PCI64\nbus_status = 0\n")},
         "grab: board library " + widthnames::Of("qvl0001") +
             " cannot open the board: QVD_PropertiesToFpgaBoardInfo (0xB): Failed to find "
             "firmware for Quorvel Model TW-QVL-DOGWOOD-PCI64 FpgaId=0x00080905, PCI[64Bit=0,66MHz=0,3V=0]"},
        {{"/usr/bin/env", "QVL_MACHINE=", "QVL_LIBRARY_PATH=" + firstOnly, GRAB_PROGRAM, "-b", "2"},
         "grab: no frame-grabber board found: the board is of the second family, and no board library of that "
         "family is installed in " +
             firstOnly},
        // Both libraries found no board: the count of those the core library sums up.
        {{"/usr/bin/env", "QVL_LIBRARY_PATH=" + secondOnly, GRAB_PROGRAM, "-m",
          WriteFile("first.ini", "[board0]\nmodel = TW-QVL-DOGWOOD-PE4\n")},
         "grab: no frame-grabber board found: no board answers, or its driver is not loaded (2 board libraries tried"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args = c.args;
        if (args.front() != "/usr/bin/env") args.insert(args.begin(), GRAB_PROGRAM);
        args.insert(args.end(), {"-n", "2", "-t", "60000", "-o", Path("none.raw")});
        Outcome o = grabtest::Run(args);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
        EXPECT_LE(std::count(o.err.begin(), o.err.end(), '\n'), 3) << o.err;
        EXPECT_EQ(o.err.find("CDA_Open"), std::string::npos) << "one short line, not every report: " << o.err;
        // -v: every report as well.
        args.insert(args.end() - 6, "-v");
        o = grabtest::Run(args);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("failed with 0x"), std::string::npos) << o.err;
    }
}

// A path longer than the image toolkit's name field (127 characters), and a
// name near the system's limit on one, are written in every kind of file,
// with no temporary file left beside them.
TEST_F(GrabJob, ALongOutputPathIsWrittenInEveryKind)
{
    const std::string base = testfiles::dir().string() + "/";
    const size_t fill = base.size() + 20 < 140 ? 140 - base.size() - 9 : 20; // "/last.xxx"
    const std::string folder = base + std::string(fill, 'd');
    grabtest::fs::create_directories(folder);
    std::vector<std::string> paths;
    for (const char* ext : {".tif", ".bmp", ".jpg", ".eps", ".raw"}) paths.push_back(folder + "/last" + ext);
    paths.push_back(folder + "/" + std::string(250, 'n') + ".tif");
    Counters first;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path.substr(path.size() - 12));
        ASSERT_GE(path.size(), 140u);
        const Outcome o = Grab({"-q", "-n", "3", "-m", kFiles + "/grab_machine.ini", "-o", path});
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        if (path == paths[0]) first = CountersOf(o.out);
        EXPECT_GT(grabtest::fs::file_size(path), 0u);
    }
    size_t files = 0;
    for (const auto& entry : grabtest::fs::directory_iterator(folder)) {
        EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
        ++files;
    }
    EXPECT_EQ(files, paths.size());
    // The long name holds the frame, as a short one does.
    REQUIRE_TOOL("convert");
    files::Pnm p;
    ASSERT_NO_FATAL_FAILURE(Magick(paths[0], "pgm", &p));
    EXPECT_EQ(grabtest::Difference(p, kMono8, first.last), "");
}

TEST_F(GrabJob, AnExtensionGrabDoesNotWriteIsRefusedBeforeAcquiring)
{
    for (const char* name : {"last.png", "last"}) {
        SCOPED_TRACE(name);
        const Outcome o = Grab({"-n", "5", "-m", kFiles + "/grab_machine.ini", "-o", Path(name)});
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(".tif, .tiff, .bmp, .jpg, .jpeg, .eps, .raw"), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out; // nothing acquired
        EXPECT_FALSE(grabtest::fs::exists(Path(name)));
    }
}

// What grab checks before it acquires, and what it says: an output it cannot
// write (with the system's reason), a ring larger than the machine's memory
// (the simulated machine's, however much the host has), a setting the board
// refuses (named as the user wrote it).
TEST_F(GrabJob, WhatCannotWorkIsRefusedBeforeAcquiringWithItsReason)
{
    const std::string machine = kFiles + "/grab_machine.ini";
    grabtest::fs::create_directories(Path("folder.tif"));
    const std::vector<uint8_t> example = files::readBytes(machine);
    const std::string small =
        WriteFile("small.ini", std::string(example.begin(), example.end()) + "\n[machine]\nmemory = 256 MiB\n");
    struct Case {
        std::vector<std::string> args;
        const char* err;
    } cases[] = {
        {{"-o", Path("nodir/x.tif")}, "/nodir: No such file or directory"},
        {{"-o", Path("folder.tif")}, "it is a folder"},
        {{"-o", Path(std::string(300, 'n') + ".tif")}, "File name too long"},
        {{"-s", "QVL_ROI_XLENGTH=100000"}, "setting -s \"QVL_ROI_XLENGTH=100000\": the board refused QVL_ROI_XLENGTH"},
        {{"-c", kFiles + "/mono8_640x480.qcf", "-s", "QVL_ROI_XLENGTH=8192", "-s", "QVL_ROI_YLENGTH=8192", "-s",
          "QVL_CAM_ACTIVE_XLENGTH=8192", "-s", "QVL_CAM_ACTIVE_YLENGTH=8192", "-r", "1024", "-o", Path("big.raw")},
         "does not fit in the machine's memory"},
        {{"-m", small, "-r", "1024", "-o", Path("small.raw")},
         "A ring of 1024 buffers of 307200 bytes (300 MiB) is larger than the available physical memory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args = {"-n", "5", "-m", machine};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = Grab(args);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.err.find(c.err), std::string::npos) << o.err;
        EXPECT_EQ(o.out.find("acquiring"), std::string::npos) << o.out;
        EXPECT_EQ(o.err.find("cannot open channel"), std::string::npos) << o.err;
    }
    // A bad option: one line and a hint, not the whole usage.
    const Outcome bad = Grab({"--frobnicate"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "grab: unknown option: \"--frobnicate\"\nTry 'grab --help' for the options.\n");
}

// A camera configuration is a short regular file: a device that never ends,
// a FIFO without a writer, a folder and a file past the bound are refused at
// once, unread, with the reason.
TEST_F(GrabJob, AConfigurationFileThatIsNoShortTextIsRefusedAtOnce)
{
    const std::string fifo = Path("pipe.qcf"), folder = Path("folder.qcf"), big = Path("big.qcf");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    grabtest::fs::create_directories(folder);
    {
        std::string comments(2u << 20, '#');
        for (size_t at = 79; at < comments.size(); at += 80) comments[at] = '\n';
        files::writeBytes(big, std::vector<uint8_t>(comments.begin(), comments.end()));
    }
    struct Case {
        std::string file;
        const char* err;
    } cases[] = {
        {"/dev/zero", "it is not a regular file"},
        {fifo, "it is not a regular file"},
        {folder, "it is a directory"},
        {big, "it is larger than 1 MiB"},
        {Path("missing.qcf"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Outcome o = grabtest::RunWithin({GRAB_PROGRAM, "-q", "-n", "3", "-c", c.file}, 60);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find("grab: cannot read the camera configuration file \"" + c.file + "\": " + c.err),
                  std::string::npos)
            << o.err;
    }
}

// --trigger on a camera that runs free: the frames come anyway, and grab says
// the exposures have no effect.
TEST_F(GrabJob, TriggersOnAFreeRunningCameraAreSaidToHaveNoEffect)
{
    const Outcome o = Grab({"--trigger", "-n", "10", "-m", kFiles + "/grab_machine.ini", "-o", Path("last.raw")});
    EXPECT_NE(o.out.find("the camera runs free and --trigger has no effect"), std::string::npos) << o.out << o.err;
}

TEST_F(GrabJob, SettingsOfTheCommandLineAreConfigurationLines)
{
    // Applied after the file: the ring and a smaller region. The combined
    // file grab writes goes when it ends.
    Outcome o;
    {
        const testfiles::TmpdirHere here;
        o = Grab({"-q", "-n", "10", "-m", kFiles + "/grab_machine.ini", "-c", kFiles + "/mono8_640x480.qcf", "-s",
                  "QVL_ROI_YLENGTH=100", "-s", "QVL_ACQ_NUM_IMAGES = 0x8", "-o", Path("last.raw")});
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_EQ(files::readBytes(Path("last.raw")).size(), 640u * 100u);
        for (const auto& entry : grabtest::fs::directory_iterator(testfiles::dir()))
            EXPECT_EQ(entry.path().extension(), entry.path().filename() == "last.raw" ? ".raw" : ".txt")
                << entry.path();
    }
    // A bad setting is named as the user wrote it, and nothing is acquired.
    o = Grab({"-q", "-m", kFiles + "/grab_machine.ini", "-s", "QVL_ROI_XLENGTH=640", "-s", "QVL_NO_SUCH=1"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("setting -s \"QVL_NO_SUCH=1\": unknown parameter name \"QVL_NO_SUCH\""), std::string::npos)
        << o.err;
    EXPECT_TRUE(o.out.empty()) << o.out;
    // A bad line of the user's file keeps its file and line.
    const std::string qcf = WriteFile("bad.qcf", "QVL_ROI_XLENGTH = 640\nQVL_ROI_YLENGTH = lots\n");
    o = Grab({"-q", "-m", kFiles + "/grab_machine.ini", "-c", qcf, "-s", "QVL_ACQ_NUM_IMAGES=2"});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("\"" + qcf + "\", line 2: bad value \"lots\""), std::string::npos) << o.err;
}

// The ring: -r, else the configuration's QVL_ACQ_NUM_IMAGES, else 4.
TEST_F(GrabJob, TheRingIsTheCommandLinesTheConfigurationsOrFour)
{
    const std::string plain = WriteFile("plain.qcf", "QVL_ROI_XLENGTH = 640\nQVL_ROI_YLENGTH = 480\n");
    const std::string two = WriteFile("two.qcf", "QVL_ROI_XLENGTH = 640\n  QVL_ACQ_NUM_IMAGES=2\n");
    const std::string remark = WriteFile("remark.qcf", "# QVL_ACQ_NUM_IMAGES = 2\nQVL_ROI_XLENGTH = 640\n");
    struct Case {
        std::vector<std::string> args;
        const char* ring;
    } cases[] = {
        {{"-c", plain}, "ring of 4 buffers"},
        {{"-c", two}, "ring of 2 buffers"},
        {{"-c", plain, "-s", "QVL_ACQ_NUM_IMAGES = 3"}, "ring of 3 buffers"},
        {{"-c", two, "-r", "5"}, "ring of 5 buffers"},
        {{"-c", remark}, "ring of 4 buffers"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {GRAB_PROGRAM,    "-n", "3", "-m", kFiles + "/grab_machine.ini", "-o",
                                         Path("last.raw")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome o = grabtest::Run(args);
        SCOPED_TRACE(c.ring);
        EXPECT_NE(o.out.find(c.ring), std::string::npos) << o.out << o.err;
    }
}

TEST_F(GrabJob, ProgressLinesGiveTheRateFramesLossesAndOverflows)
{
    // 130 frames of a 100-frame/s camera take over a second: one line at least.
    const Outcome o = Grab({"-n", "130", "-m", kFiles + "/grab_machine.ini", "-o", Path("last.raw")});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    std::smatch m;
    // The line's form (the counts of a real-time run on a busy machine vary).
    ASSERT_TRUE(std::regex_search(o.out, m,
                                  std::regex("\\n +[0-9.]+ s +([0-9]+) frames +[0-9.]+ frames/s +[0-9]+ lost +"
                                             "[0-9]+ overflows\\n")))
        << o.out;
    EXPECT_LT(std::stoul(m[1]), 130u);
}

TEST_F(GrabJob, HelpListsTheOptionsAndExitStatusesAndABadCommandLineIsStatus2)
{
    const Outcome o = Grab({"--help"});
    EXPECT_EQ(o.status, 0);
    for (const char* text : {"--trigger", "--bayer", "--set", "Exit status", "  3  ", "  130 "})
        EXPECT_NE(o.out.find(text), std::string::npos) << text;
    const std::vector<std::vector<std::string>> bad = {
        {"-s", "QVL_ROI_XLENGTH"}, {"-s", "=5"}, {"--bayer", "fancy"}, {"-n", "0"},
        {"--channel", "C"},        {"-b", "8"},  {"--frobnicate"},     {"-n"},
    };
    for (const std::vector<std::string>& args : bad) {
        SCOPED_TRACE(args[0]);
        const Outcome b = Grab(args);
        EXPECT_EQ(b.status, 2);
        EXPECT_NE(b.err.find("grab: "), std::string::npos) << b.err;
        EXPECT_TRUE(b.out.empty()) << b.out;
    }
}

// The usual forms of options: a long option's value after '=', short
// options grouped, a short option's value joined to it; a count of one frame
// said as such.
TEST_F(GrabJob, OptionsTakeTheirUsualFormsAndOneFrameIsOneFrame)
{
    const std::string machine = kFiles + "/grab_machine.ini";
    const std::vector<std::vector<std::string>> forms = {
        {"--frames=3", "-q"}, {"-qn", "3"}, {"-qn3"}, {"-n3", "-q"}, {"--frames", "3", "--quiet"}};
    for (const std::vector<std::string>& form : forms) {
        SCOPED_TRACE(form[0]);
        std::vector<std::string> args = {"-m", machine, "--output=" + Path("last.raw")};
        args.insert(args.end(), form.begin(), form.end());
        const Outcome o = Grab(args);
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_NE(o.out.find("grab: 3 frames of 640 x 480"), std::string::npos) << o.out;
        EXPECT_EQ(o.out.find("acquiring"), std::string::npos) << "quiet: " << o.out;
    }
    const Outcome one = Grab({"-n", "1", "-m", machine, "-o", Path("last.raw")});
    ASSERT_EQ(one.status, 0) << one.out << one.err;
    EXPECT_NE(one.out.find("grab: acquiring 1 frame of 640 x 480"), std::string::npos) << one.out;
    EXPECT_NE(one.out.find("grab: 1 frame of 640 x 480"), std::string::npos) << one.out;
    // A count beyond the limit says the limit; a group with a letter that is
    // no option is refused whole.
    const Outcome many = Grab({"-n", "100000001"});
    EXPECT_EQ(many.status, 2);
    EXPECT_NE(many.err.find("from 1 to 100000000"), std::string::npos) << many.err;
    const Outcome bad = Grab({"-qx"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown option: \"-qx\""), std::string::npos) << bad.err;
}

// The simulated Bayer camera: red at (0, 0); 8 vertical bars of equal width,
// white, yellow, cyan, green, magenta, red, blue, black; a site's sample is
// 192 << (bits - 8) where its component is on, 32 << (bits - 8) where off.
constexpr uint8_t kBars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                 {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};

uint32_t BarSample(uint32_t x, uint32_t width, uint32_t component)
{
    return kBars[x * 8 / width][component] ? 192 : 32;
}

// The component of an RGGB site.
uint32_t SiteComponent(uint32_t x, uint32_t y) { return (x & 1) == 0 && (y & 1) == 0 ? 0 : (x & 1) && (y & 1) ? 2 : 1; }

TEST_F(GrabJob, ABayerFrameIsTurnedIntoTheBarsOfTheScene)
{
    REQUIRE_TOOL("convert");
    for (const char* method : {"dup", "avg", "median"}) {
        SCOPED_TRACE(method);
        const Outcome o = Grab({"-q", "-n", "5", "-m", kFiles + "/bayer_machine.ini", "-c",
                                kFiles + "/bayer8_640x480.qcf", "--bayer", method, "-o", Path("bars.tif")});
        ASSERT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_EQ(CountersOf(o.out).lost, 0u) << o.out;
        files::Pnm p;
        ASSERT_NO_FATAL_FAILURE(Magick(Path("bars.tif"), "ppm", &p));
        ASSERT_EQ(p.width, 640u);
        ASSERT_EQ(p.height, 480u);
        // Inside each bar, away from its edges and the counter's line.
        for (uint32_t bar = 0; bar < 8; ++bar)
            for (uint32_t x = bar * 80 + 4; x < bar * 80 + 76; x += 9)
                for (uint32_t y = 4; y < 476; y += 37)
                    for (uint32_t c = 0; c < 3; ++c)
                        ASSERT_EQ(p.at(x, y, c), BarSample(x, 640, c)) << x << "," << y << " component " << c;
    }
    // Raw on request: the mosaic as grey, each site its component's sample.
    const Outcome o = Grab({"-q", "-n", "5", "-m", kFiles + "/bayer_machine.ini", "-c", kFiles + "/bayer8_640x480.qcf",
                            "--bayer", "raw", "-o", Path("mosaic.tif")});
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    files::Pnm m;
    ASSERT_NO_FATAL_FAILURE(Magick(Path("mosaic.tif"), "pgm", &m));
    ASSERT_EQ(m.width, 640u);
    EXPECT_EQ(grabtest::CounterOf(m), CountersOf(o.out).last);
    for (uint32_t y = 1; y < 480; ++y)
        for (uint32_t x = 0; x < 640; ++x)
            ASSERT_EQ(m.at(x, y), BarSample(x, 640, SiteComponent(x, y))) << x << "," << y;
}

// The Bayer example on the mono camera of the default machine: a picture
// without colour may be a grey scene as well as a camera without colour
// filters; it is written, with a line that says so.
TEST_F(GrabJob, TheBayerExampleWritesAPictureWithoutColourAndSaysSo)
{
    const std::string out = Path("grey.tif");
    const Outcome o =
        grabtest::Run({"/usr/bin/env", "QVL_MACHINE=", BAYER_TO_RGB_PROGRAM, kFiles + "/bayer8_640x480.qcf", out});
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.out.find("the picture shows no colour"), std::string::npos) << o.out;
    EXPECT_TRUE(grabtest::fs::exists(out));
}

TEST_F(GrabJob, TheBayerExampleWritesAColourTiff)
{
    const std::string out = Path("colour.tif");
    setenv("QVL_MACHINE", (kFiles + "/bayer_machine.ini").c_str(), 1);
    const Outcome o = grabtest::Run({BAYER_TO_RGB_PROGRAM, kFiles + "/bayer8_640x480.qcf", out});
    unsetenv("QVL_MACHINE");
    ASSERT_EQ(o.status, 0) << o.out << o.err;
    REQUIRE_TOOL("tiffinfo");
    ASSERT_TOOL_RUNS({"tiffinfo", out}, Path("info.txt"));
    const std::string info = grabtest::ReadText(Path("info.txt"));
    EXPECT_NE(info.find("Image Width: 640 Image Length: 480"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;
}

} // namespace
