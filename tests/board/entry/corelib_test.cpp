// End to end through the core library: an application creates cameras, sets
// the open parameters, opens first-family channels of the simulated machine
// and closes them; the board library is the Dogwood PE4 build.
#include "board_open_fixture.h"

#include <cstdlib>
#include "corelib_open.h"

namespace {

class CoreLibraryTest : public BoardOpenTest {
protected:
    void SetUp() override
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        BoardOpenTest::SetUp();
    }
    void TearDown() override
    {
        for (hQvl& camera : cameras_)
            if (camera != 0) {
                QVL_Close(&camera);
                QVL_Destroy(&camera);
            }
        BoardOpenTest::TearDown();
        unsetenv("QVL_LIBRARY_PATH");
    }
    // Creates a camera with the open parameters; returns the status of the open.
    eStat OpenCamera(u32 channel, u32 mode, hQvl* out = nullptr)
    {
        hQvl camera = 0;
        EXPECT_EQ(QVL_Create(&camera, HandlerLog::Handler), QVL_OK);
        EXPECT_TRUE(qvltest::SetOpenWords(camera, kDogwoodPe4, channel, mode));
        eStat status = QVL_Open(camera);
        cameras_.push_back(camera);
        if (out != nullptr) *out = camera;
        return status;
    }
    std::vector<hQvl> cameras_;
};

TEST_F(CoreLibraryTest, BothChannelsOpenIdentifyAndLoadTheBoardAndClose)
{
    hQvl a = 0, b = 0;
    ASSERT_EQ(OpenCamera(QVL_CHANNEL_A, QVL_MODE_ACQ_ONLY, &a), QVL_OK);
    EXPECT_EQ(Parts(0).ReloadCount(), 1u); // the catalogue's design, loaded into RAM
    EXPECT_EQ(Parts(0).HwRevision(), 0x111005u);
    ASSERT_EQ(OpenCamera(QVL_CHANNEL_B, QVL_MODE_ACQ_ONLY, &b), QVL_OK);
    EXPECT_NE(OpenCamera(QVL_CHANNEL_A, QVL_MODE_ACQ_ONLY), QVL_OK); // already in use
    EXPECT_TRUE(HandlerLog::Has("This Board & Channel are already in use"));
    EXPECT_EQ(QVL_Close(&a), QVL_OK);
    EXPECT_EQ(QVL_Destroy(&a), QVL_OK);
    EXPECT_EQ(QVL_Close(&b), QVL_OK);
    EXPECT_EQ(QVL_Destroy(&b), QVL_OK);
    cameras_.clear();
    // The board was released: a new open loads the design again.
    ASSERT_EQ(OpenCamera(QVL_CHANNEL_A, QVL_MODE_ACQ_ONLY), QVL_OK);
    EXPECT_EQ(Parts(0).ReloadCount(), 2u);
}

TEST_F(CoreLibraryTest, AChannelOfAMissingBoardFailsToOpen)
{
    Boot("");
    EXPECT_NE(OpenCamera(QVL_CHANNEL_A, QVL_MODE_ACQ_ONLY), QVL_OK);
    EXPECT_TRUE(HandlerLog::Has("CDA_Open : failed to open CDA device"));
}

} // namespace
