// The core library with the real first-family board libraries that the build
// puts beside it.
#include <unistd.h>

#include "corelib_fixture.h"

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
