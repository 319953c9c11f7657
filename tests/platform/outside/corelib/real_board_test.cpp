// The core library with the real board libraries that the build puts beside
// it.
#include <unistd.h>

#include "corelib_fixture.h"
#include "sim_boot.h"

TEST_F(CoreLibTest, LoadsTheRealFirstFamilyLibraryFromItsOwnFolder)
{
    unsetenv("QVL_LIBRARY_PATH");
    std::string library = widthnames::File(CORELIB_REAL_BOARD_DIR, "qvl0310");
    if (access(library.c_str(), R_OK) != 0) GTEST_SKIP() << "no board library at " << library;

    hQvl h = Create();
    SetWord(h, QVL_BOARD_TYPE, kFirTypePE4);
    SetWord(h, QVL_BOARD_NUMBER, 0xC0010001u);
    SetWord(h, QVL_CHANNEL, QVL_CHANNEL_A);
    eStat status = QVL_Open(h);
    // The library was found, its table accepted and its open called: whatever
    // the open answers comes from the board library, not from the loading.
    EXPECT_NE(status, QVL_ERR_LIBRARY_INCOMPATIBLE);
    for (const ReportSeen& r : Reports()) {
        EXPECT_EQ(r.message.find("not installed"), std::string::npos) << r.message;
        EXPECT_EQ(r.message.find("cannot load"), std::string::npos) << r.message;
    }
    if (status == QVL_OK) {
        u32 value = 0;
        EXPECT_EQ(QVL_ParameterGet(h, QVL_ACQ_NUM_IMAGES, &value), QVL_OK);
        EXPECT_EQ(QVL_Close(&h), QVL_OK);
    }
    EXPECT_EQ(first->callCount(), 0); // the scripted libraries were not involved
}

// Every real board library, no board number, Normal mode (the camera's serial
// link wanted) on a second-family Camera Link board without COM ports: the
// report leads with its library's reason, and the libraries that found no
// board, told by what they return, are summed up after it.
TEST_F(CoreLibTest, TheRealLibrariesReportLeadsWithTheReasonOfTheOneThatFoundTheBoard)
{
    unsetenv("QVL_LIBRARY_PATH");
    if (access(widthnames::File(CORELIB_REAL_BOARD_DIR, "qvlks01").c_str(), R_OK) != 0)
        GTEST_SKIP() << "no Camera Link board library in " << CORELIB_REAL_BOARD_DIR;
    ASSERT_TRUE(qvltest::Booted("[board0]\nfamily = 2\nmodel = TW-KST-PINE-2PE8\n"));
    hQvl h = Create();
    const eStat status = QVL_Open(h);
    qvl::sim::Shutdown();
    EXPECT_NE(status, QVL_OK);
    ASSERT_EQ(Reports().size(), 1u);
    const std::string m = Reports()[0].message;
    EXPECT_EQ(m.rfind("no installed board library opened a board (tried " + widthnames::Of("qvlks01") +
                          ": QVD_CommsInit (0x8003): No QVL COM Port on this channel; ",
                      0),
              0u)
        << m;
    EXPECT_NE(
        m.find(" other libraries that found no board (QVD_DRV_Open (0xF): CDA_Open : failed to open CDA device))"),
        std::string::npos)
        << m;
}
