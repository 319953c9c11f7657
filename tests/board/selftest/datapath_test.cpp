// The data-path test against the test box's camera: every destination
// format the depth and the bus allow, taken one image each and compared
// with the pattern as the format stores it.
#include "selftest_fixture.h"
#include "settled_clock.h"

#include <sstream>

namespace selftest {
namespace {

std::string TestBox(uint32_t bits, const std::string& keys = "")
{
    return "camera0_width = 512\ncamera0_height = 385\ncamera0_bits = " + std::to_string(bits) +
           "\ncamera0_scene = testbox\ncamera0_fps = 200\n" + keys;
}

// The lines of the result box, label and outcome.
std::vector<std::string> ResultLines(const std::string& box)
{
    std::vector<std::string> lines;
    std::istringstream in(box.substr(box.find(": ") + 2));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class DataPathTest : public SelfTest {
protected:
    // The data-path test of the board opened (one listener), its camera's
    // frames coming on the settled clock.
    eStat TestDataPath()
    {
        SettledClock clock(1);
        const eStat status = Test(QVL_TEST_DATA_PATH);
        EXPECT_EQ(clock.Unsettled(), 0u);
        return status;
    }
};

TEST_F(DataPathTest, TheFormatsTestedFollowTheDepthAndTheBusWidth)
{
    struct Case {
        const char* model;
        uint32_t bits;
        const char* busStatus;
        std::vector<std::string> formats;
    } cases[] = {
        // A base-configuration Camera Link board: 8-bit data.
        {"TW-QVL-ALDER-PE1",
         8,
         "0",
         {"RGB15", "BGR15", "RGB16", "BGR16", "RGB24", "BGR24", "XBGR32", "BGRX32", "XRGB32", "RGBX32"}},
        // 12-bit data on a 32-bit bus, then on a 64-bit bus.
        {"TW-QVL-DOGWOOD-PE4",
         12,
         "0",
         {"RGB15", "BGR15", "RGB16", "BGR16", "RGB24", "BGR24", "RGB32", "BGR32", "XBGR32", "BGRX32", "XRGB32",
          "RGBX32"}},
        {"TW-QVL-DOGWOOD-PE4",
         12,
         "8",
         {"RGB15", "BGR15", "RGB16", "BGR16", "RGB24", "BGR24", "RGB32", "BGR32", "XBGR32", "BGRX32", "XRGB32",
          "RGBX32", "RGB48", "BGR48"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " bus status " + c.busStatus);
        ASSERT_NO_FATAL_FAILURE(
            Start(Machine(c.model, TestBox(c.bits, std::string("bus_status = ") + c.busStatus + "\n"))));
        EXPECT_EQ(TestDataPath(), QVL_OK) << Reports::Last();
        std::vector<std::string> expected;
        for (const std::string& f : c.formats)
            expected.push_back("RGB " + std::to_string(c.bits) + " " + f + "\tPassed :-)");
        EXPECT_EQ(ResultLines(LastBox()), expected);
        TearDown();
    }
}

TEST_F(DataPathTest, TheChannelKeepsNoCallbackOfTheTest)
{
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-DOGWOOD-PE4", TestBox(12))));
    SettledClock clock(1);
    ASSERT_EQ(Test(QVL_TEST_DATA_PATH), QVL_OK) << Reports::Last();
    const DWORD boxes = QvlMessageBoxCount();
    // A restart keeps the channel's callback: without one, the next image
    // is counted on the channel's event semaphore.
    ASSERT_EQ(QVL_Acquire(camera_, QVL_ABORT_AND_RESTART, nullptr), QVL_OK) << Reports::Last();
    u32 events = 0;
    for (int polls = 0; polls < 5000 && !(events & QVL_INTRPT_BUFFER_READY); ++polls) {
        ASSERT_EQ(QVL_Acquire(camera_, QVL_CHECK_AND_RETURN, &events), QVL_OK) << Reports::Last();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(events & QVL_INTRPT_BUFFER_READY);
    EXPECT_EQ(QvlMessageBoxCount(), boxes) << LastBox();
    EXPECT_EQ(clock.Unsettled(), 0u);
}

TEST_F(DataPathTest, OneDataPathTestRunsAtATime)
{
    // The first board's camera sends nothing: its test waits for an image
    // on the manual clock while the second board's test is asked for.
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-DOGWOOD-PE4", TestBox(12, "camera0_timing = manual\n")) +
                                  "[board1]\nmodel = TW-QVL-DOGWOOD-PE4\n" + TestBox(12)));
    ASSERT_NO_FATAL_FAILURE(Open(&cameraB_, QVL_BOARD_NUMBER_1 + 1));
    QvlClockUseManual(QvlClockNowMs());
    eStat first = QVL_OK;
    std::thread waiting([&] { first = Test(QVL_TEST_DATA_PATH); });
    QvlClockAwaitSleepers(1);
    EXPECT_EQ(QVL_Test(cameraB_, QVL_TEST_DATA_PATH, nullptr), QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_EQ(Reports::Last(), "Failed to create QVD_EventMutex");
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            QvlClockAdvance(10);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    waiting.join();
    done = true;
    ticker.join();
    QvlClockUseReal();
    EXPECT_EQ(first, QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_EQ(Reports::Last(), "Timeout during acquisition");
}

TEST_F(DataPathTest, FormatsTheBoardRefusesAreNamedWithoutFailingTheTest)
{
    // The parallel board's 32 input bits cannot take three 12-bit samples.
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-BIRCH-PCI32", TestBox(12))));
    EXPECT_EQ(TestDataPath(), QVL_OK);
    std::vector<std::string> lines = ResultLines(LastBox());
    ASSERT_EQ(lines.size(), 12u);
    for (const std::string& line : lines) EXPECT_NE(line.find("\tMode not supported :-("), std::string::npos) << line;
    EXPECT_EQ(lines[0], "RGB 12 RGB15\tMode not supported :-(");
}

TEST_F(DataPathTest, AnImageUnlikeThePatternFailsWithTheFirstSampleThatDiffers)
{
    // The generator walks 10 bits where the board reads 12: every sample
    // arrives two bits low.
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-DOGWOOD-PE4", TestBox(10))));
    EXPECT_EQ(TestDataPath(), QVL_ERR_HARDWARE_PROBLEM);
    std::vector<std::string> lines = ResultLines(LastBox());
    ASSERT_EQ(lines.size(), 12u);
    EXPECT_EQ(lines[0], "RGB 12 RGB15\tFailed at sample[0] (1000 != 4000) :-(");
    EXPECT_EQ(lines[4], "RGB 12 RGB24\tFailed at sample[0] (200000 != 800000) :-(");
    EXPECT_EQ(lines[6], "RGB 12 RGB32\tFailed at sample[0] (20000000 != 80000000) :-(");
}

TEST_F(DataPathTest, AnImageThatNeverComesEndsTheTestAndLeavesNothingBehind)
{
    ASSERT_NO_FATAL_FAILURE(
        Start(Machine("TW-QVL-DOGWOOD-PE4", "camera0_scene = testbox\ncamera0_bits = 12\ncamera0_width = "
                                            "512\ncamera0_height = 385\ncamera0_timing = manual\n")));
    EXPECT_EQ(TestDataPath(), QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_EQ(Reports::Last(), "Timeout during acquisition");
    // The lock of the test is gone: the next run can make its own.
    EXPECT_EQ(TestDataPath(), QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_EQ(Reports::Last(), "Timeout during acquisition");
}

} // namespace
} // namespace selftest
