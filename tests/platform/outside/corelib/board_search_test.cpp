// Choosing and loading the board library: one model, "any" board across both
// families, libraries missing or incompatible.
#include "corelib_fixture.h"

TEST_F(CoreLibTest, AnyTriesTheFirstFamilyFirst)
{
    hQvl h = Open(QVL_BOARD_TYPE_ANY);
    EXPECT_EQ(Calls(first, "Open").size(), 1u);
    EXPECT_EQ(Calls(second, "Open").size(), 0u);
    EXPECT_TRUE(Reports().empty());
    // The channel reports to the user's handler from now on.
    EXPECT_EQ(first->handler(), &CoreLibTest::Handler);
    u32 value = 1;
    ASSERT_EQ(QVL_ParameterSet(h, QVL_ACQ_CONTINUOUS, &value), QVL_OK);
    EXPECT_EQ(LastCall(first).handle, 0xDA000011u);
}

TEST_F(CoreLibTest, AnyReachesTheSecondFamilyWithoutReportingTheMisses)
{
    first->setOpenStatus(QVL_ERR_BAD_PARAMETER);
    hQvl h = Open(QVL_BOARD_TYPE_ANY);
    ASSERT_EQ(Calls(second, "Open").size(), 1u);
    EXPECT_EQ(Calls(second, "Open")[0].a, kTeakType); // a word of the CoaXPress library's own models
    EXPECT_TRUE(Reports().empty());                   // the first family's miss went to no one
    EXPECT_EQ(second->handler(), &CoreLibTest::Handler);
    u32 value = 0;
    ASSERT_EQ(QVL_ParameterGet(h, QVL_ROI_XLENGTH, &value), QVL_OK);
    EXPECT_STREQ(LastCall(second).op, "ParameterGet");
}

TEST_F(CoreLibTest, AnyWithNoBoardReportsOnceNamingTheLastLibrary)
{
    first->setOpenStatus(QVL_ERR_BAD_PARAMETER);
    second->setOpenStatus(QVL_ERR_NO_QVL_BOARDS);
    hQvl h = Create();
    EXPECT_EQ(QVL_Open(h), QVL_ERR_NO_QVL_BOARDS);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0].function, "QVL_Open");
    EXPECT_NE(Reports()[0].message.find(widthnames::Of("qvlks02")), std::string::npos) << Reports()[0].message;
    EXPECT_NE(Reports()[0].message.find("No board answers"), std::string::npos) << Reports()[0].message;
}

TEST_F(CoreLibTest, MissingLibraryAndBadTableAreClearFailures)
{
    hQvl h = Create();
    u32 type = kOakType; // the Camera Link board's library is not installed here
    ASSERT_EQ(QVL_ParameterSet(h, QVL_BOARD_TYPE, &type), QVL_OK);
    EXPECT_EQ(QVL_Open(h), QVL_ERR_OPEN_FAILED);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_NE(Reports()[0].message.find("0xC0015009"), std::string::npos) << Reports()[0].message;

    type = kCedarTypePE1; // its library's table has the wrong size
    ASSERT_EQ(QVL_ParameterSet(h, QVL_BOARD_TYPE, &type), QVL_OK);
    EXPECT_EQ(QVL_Open(h), QVL_ERR_LIBRARY_INCOMPATIBLE);
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_NE(Reports()[1].message.find(widthnames::File("", "qvl0140").substr(1)), std::string::npos)
        << Reports()[1].message;

    setenv("QVL_LIBRARY_PATH", "/nonexistent-dir", 1);
    type = QVL_BOARD_TYPE_ANY;
    ASSERT_EQ(QVL_ParameterSet(h, QVL_BOARD_TYPE, &type), QVL_OK);
    EXPECT_EQ(QVL_Open(h), QVL_ERR_OPEN_FAILED);
    ASSERT_EQ(Reports().size(), 3u);
    EXPECT_NE(Reports()[2].message.find("/nonexistent-dir"), std::string::npos) << Reports()[2].message;
}

TEST_F(CoreLibTest, UnsetLibraryPathSearchesBesideTheCoreLibrary)
{
    // The build puts every library into one folder; the test boards are not there.
    unsetenv("QVL_LIBRARY_PATH");
    hQvl h = Create();
    u32 type = kOakType;
    ASSERT_EQ(QVL_ParameterSet(h, QVL_BOARD_TYPE, &type), QVL_OK);
    EXPECT_NE(QVL_Open(h), QVL_OK);
    EXPECT_EQ(first->callCount(), 0);
    EXPECT_EQ(second->callCount(), 0);
}

TEST_F(CoreLibTest, AnyReopensWithTheUserHandlerWhenTheBoardRefusesIt)
{
    first->failParameter(QVL_ERROR_HANDLER, QVL_ERR_INVALID_POINTER);
    Open(QVL_BOARD_TYPE_ANY);
    EXPECT_EQ(Calls(first, "Open").size(), 2u);
    EXPECT_EQ(Calls(first, "CameraRelease").size(), 1u);
    EXPECT_EQ(first->handler(), &CoreLibTest::Handler);
    EXPECT_TRUE(Reports().empty());
}
