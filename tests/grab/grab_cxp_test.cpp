// grab on a CoaXPress board: the second family's board found as board 1 of
// a machine that has no other, its free-running CoaXPress camera's frames
// acquired in order with none lost, and the last one written as delivered.
#include "grab_test_support.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

const std::string kFiles = GRAB_FILES_DIR;
const qvl::sim::CameraConfig kMono8{640, 480, 8, qvl::sim::CameraColour::Mono};

TEST(GrabCoaxpress, ACoaxpressCameraLosesNothingAndItsLastFrameIsWritten)
{
    const std::string raw = testfiles::path("last.raw");
    const grabtest::Outcome o = grabtest::Run(
        {GRAB_PROGRAM, "-r", "64", "-q", "-n", "40", "--board", "1", "-m", kFiles + "/cxp_machine.ini", "-o", raw});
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

} // namespace
