// End to end through the core library: an application opens a channel of
// the simulated board, sets and applies parameters and reads them back; the
// registers of the board follow.
#include "board_open_fixture.h"

#include <cstdlib>

#include "sim/board_family1_registers.h"
#include "corelib_open.h"

namespace {

// Drives the core library end to end against a simulated board. SetUp points QVL_LIBRARY_PATH at
// the board library directory and starts the base fixture. It then creates a handle, sets the open
// words for channel A in acquisition-only mode, opens it, and takes the register model of the
// first simulated board. TearDown undoes these steps in reverse order. Tests change parameters
// with Set and Get, then inspect regs for the writes an apply produced.
class CoreLibraryParams : public BoardOpenTest {
protected:
    void SetUp() override
    {
        // Set with overwrite before the base fixture and QVL_Create run, and removed only at the
        // end of TearDown, so every library call in between sees it.
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        BoardOpenTest::SetUp();
        ASSERT_EQ(QVL_Create(&camera, HandlerLog::Handler), QVL_OK);
        ASSERT_TRUE(qvltest::SetOpenWords(camera, kDogwoodPe4, QVL_CHANNEL_A, QVL_MODE_ACQ_ONLY));
        ASSERT_EQ(QVL_Open(camera), QVL_OK);
        regs = qvl::sim::RegistersOf(*qvl::sim::Current()->Boards()[0]->Family1());
        ASSERT_NE(regs, nullptr);
    }
    void TearDown() override
    {
        QVL_Close(&camera);
        QVL_Destroy(&camera);
        BoardOpenTest::TearDown();
        unsetenv("QVL_LIBRARY_PATH");
    }
    // The library receives the address of this by-value parameter, so callers can pass literals.
    eStat Set(u32 param, u32 value) { return QVL_ParameterSet(camera, param, &value); }
    u32 Get(u32 param)
    {
        u32 value = 0;
        // A failed get is reported with the parameter in hex and returns 0, so the caller's
        // comparison fails as well.
        EXPECT_EQ(QVL_ParameterGet(camera, param, &value), QVL_OK) << std::hex << param;
        return value;
    }
    hQvl camera = 0;
    qvl::sim::Family1Registers* regs = nullptr;
};

TEST_F(CoreLibraryParams, SettingsReachTheRegistersOnApply)
{
    ASSERT_EQ(Set(QVL_ACQTRIG_TYPE, 0xC0020503), QVL_OK);
    ASSERT_EQ(Set(QVL_CAM_CLOCK_POLARITY, 0xC0020E02), QVL_OK);
    ASSERT_EQ(Set(QVL_IO_TTL, 0x33), QVL_OK);
    // Clearing here leaves only the writes made by the apply below.
    regs->ClearWrites();
    ASSERT_EQ(Set(QVL_DUMMY_PARAM | QVL_PARAM_APPLY, 0), QVL_OK);
    EXPECT_EQ(regs->Written(0x10) & 0x3D, 0x21u);
    EXPECT_EQ(regs->Written(0x08) & (1u << 10), 1u << 10);
    EXPECT_EQ(regs->Written(0x480220), 0x33u);
    EXPECT_EQ(Get(QVL_ACQTRIG_TYPE), 0xC0020503u);
    EXPECT_EQ(Get(QVL_STATUS), 0xC0025F01u);
    EXPECT_EQ(Get(QVL_REV_HW), 0x111005u);
    regs->ClearWrites();
    // A second apply with nothing changed must produce no register writes at all.
    ASSERT_EQ(Set(QVL_DUMMY_PARAM | QVL_PARAM_APPLY, 0), QVL_OK);
    EXPECT_TRUE(regs->Writes().empty());
}

TEST_F(CoreLibraryParams, RefusedValuesReachTheApplication)
{
    EXPECT_EQ(Set(QVL_CAM_HTAP_NUM, 5), QVL_ERR_BAD_PARAMETER_VALUE);
    // The refused value reaches the handler registered in QVL_Create, and the stored tap count
    // stays at 1.
    EXPECT_TRUE(HandlerLog::Has("Illegal Parameter Value : QVL_HTAP_NUM [5]"));
    EXPECT_EQ(Get(QVL_CAM_HTAP_NUM), 1u);
}

TEST_F(CoreLibraryParams, FirmwareUpdateRereadsThePropertiesAndKeepsTheRunningDesign)
{
    // The update reports success, and the hardware revision read afterwards is unchanged.
    EXPECT_EQ(Set(QVL_BOARD_FIRMWARE_UPDATE, 0), QVL_OK);
    EXPECT_EQ(Get(QVL_REV_HW), 0x111005u);
}

} // namespace
