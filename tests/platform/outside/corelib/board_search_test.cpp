// Choosing and loading the board library: one model, "any" board across both
// families, libraries missing or incompatible.
#include "corelib_fixture.h"

#include <filesystem>

#include "platform_messagebox.h"
#include "test_dir.h"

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

// Every board library installed (the scripted ones copied under each
// library's name) and no board number: the library that found the board and
// could not open it leads the report, whatever its place in the search; the
// many that found none are summed up in one entry after it, each of their
// reasons once. A device open that fails has the status of any failed system
// call, so only its text tells "no board here" from a fault.
TEST_F(CoreLibTest, TheLibraryThatFoundTheBoardLeadsTheReportTheOthersAreSummedUp)
{
    const std::string folder = testfiles::path("libraries");
    std::filesystem::create_directory(folder);
    const char* stems[] = {"qvl0001", "qvl0080", "qvl0180", "qvl0120", "qvl0048", "qvl0040", "qvl0070", "qvl0050",
                           "qvl0140", "qvl0340", "qvl0110", "qvl0150", "qvl0310", "qvl0350", "qvl00c0", "qvl00f0",
                           "qvl00d0", "qvl01d0", "qvl03d0", "qvl03f0", "qvlks01", "qvlks02"};
    for (const std::string stem : stems) {
        const char* family = stem.rfind("qvlks", 0) == 0 ? "qvlks02" : "qvl0001";
        std::filesystem::copy_file(widthnames::File(CORELIB_TEST_BOARD_DIR, family), widthnames::File(folder, stem));
        Board(stem, folder)->setOpenStatus(QVL_ERR_SYSTEM_CALL_FAILED);
        Board(stem, folder)->setOpenMessage("CDA_Open : failed to open CDA device");
    }
    setenv("QVL_LIBRARY_PATH", folder.c_str(), 1);
    const std::string noDevice = "QVD_Open (0xF): CDA_Open : failed to open CDA device";
    const std::string found = widthnames::Of("qvlks01") + ": QVD_Open (0x";
    struct Case {
        eStat status;
        const char* message;
        std::string report;
    } cases[] = {
        {QVL_ERR_NOT_QVL_COM_PORT, "No QVL COM Port on this channel",
         found + "8003): No QVL COM Port on this channel; 21 other libraries that found no board (" + noDevice + ")"},
        {QVL_ERR_SYSTEM_CALL_FAILED, "CDA_EventHandlerInstall : failed to install CDA event handler",
         found +
             "F): CDA_EventHandlerInstall : failed to install CDA event handler; 21 other libraries that found no "
             "board (" +
             noDevice + ")"},
        {QVL_ERR_NO_QVL_BOARDS, "No board answers",
         "22 libraries that found no board (" + noDevice + " / QVD_Open (0x8004): No board answers)"},
    };
    struct Quiet { // the boxes are read back, not echoed
        Quiet() { QvlMessageBoxQuiet(TRUE); }
        ~Quiet() { QvlMessageBoxQuiet(FALSE); }
    } quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Board("qvlks01", folder)->setOpenStatus(c.status);
        Board("qvlks01", folder)->setOpenMessage(c.message);
        const size_t before = Reports().size();
        EXPECT_NE(QVL_Open(Create()), QVL_OK);
        ASSERT_EQ(Reports().size(), before + 1);
        const std::string report = "no installed board library opened a board (tried " + c.report + ")";
        EXPECT_EQ(Reports().back().message, report);
        // The default handler's box holds all of it.
        hQvl h = 0;
        ASSERT_EQ(QVL_Create(&h, QVL_ErrHandlerDefault), QVL_OK);
        cameras.push_back(h);
        EXPECT_NE(QVL_Open(h), QVL_OK);
        char box[4096] = "";
        ASSERT_TRUE(QvlMessageBoxLast(nullptr, 0, box, sizeof box, nullptr));
        EXPECT_NE(std::string(box).find("\"" + report + "\""), std::string::npos) << box;
    }
}
