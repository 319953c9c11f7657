// grab's open inside the test: a failure of the open itself is named as
// what happened, even when a second open without the configuration works
// (a one-off failure of the device); only a setting the board refused is
// said to be the configuration's fault.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "grab_open.h"
#include "sim/faults.h"
#include "sim/machine.h"
#include "sim_boot.h"

namespace {

class GrabOpen : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        ASSERT_TRUE(qvltest::Booted("[board0]\nfamily = 2\nmodel = TW-KST-TEAK-2PE8\n"));
    }
    void TearDown() override
    {
        qvl::sim::ClearFaults();
        qvl::sim::Shutdown();
        unsetenv("QVL_LIBRARY_PATH");
    }

    // Opens as grab does with the settings given; the open's result and
    // what grab wrote to stderr.
    std::pair<bool, std::string> Open(const std::vector<std::string>& settings, uint32_t failedRequest)
    {
        GrabOptions options;
        options.settings = settings;
        options.quiet = true;
        GrabConfig config;
        std::string why;
        EXPECT_TRUE(config.Prepare(options, &why)) << why;
        hQvl camera = 0;
        if (failedRequest != 0) qvl::sim::ArmFault(qvl::sim::Fault::Request, failedRequest);
        testing::internal::CaptureStderr();
        const bool opened = OpenChannel(options, config, &camera);
        std::string err = testing::internal::GetCapturedStderr();
        qvl::sim::ClearFaults();
        if (opened) {
            QVL_Close(&camera);
            QVL_Destroy(&camera);
        }
        return {opened, err};
    }
};

// The open's requests fail one at a time, from the first on, until one
// fails the open (some are asked again, or their failure is borne).
TEST_F(GrabOpen, AOneOffFailureOfTheOpenIsNamedNotBlamedOnTheConfiguration)
{
    bool opened = true;
    std::string err;
    for (uint32_t nth = 1; nth <= 200 && opened; ++nth) std::tie(opened, err) = Open({}, nth);
    ASSERT_FALSE(opened) << "no failed request failed the open";
    EXPECT_EQ(err.find("configuration was refused"), std::string::npos) << err;
    EXPECT_NE(err.find("grab: cannot open channel A of board 1"), std::string::npos) << err;
    EXPECT_NE(err.find(" failed with 0x"), std::string::npos) << "the failure that happened is named\n" << err;
    EXPECT_TRUE(Open({}, 0).first) << "the channel opens once the device answers";
}

TEST_F(GrabOpen, ASettingTheBoardRefusesIsTheConfigurations)
{
    const auto [opened, err] = Open({"QVL_ROI_XLENGTH=100000"}, 0);
    ASSERT_FALSE(opened);
    EXPECT_NE(err.find("grab: the camera configuration was refused"), std::string::npos) << err;
}

} // namespace
