// Flash routines on the simulated chip: block walks, erase, program and
// verify with the chip's status bits, the write-protect jumper, a busy chip,
// the design write into flash, and the FPGA reload with the UARTs restored.
#include "board_open_fixture.h"

#include "common/err_info.h"
#include "flash/firmware_catalogue.h"
#include "flash/flash.h"
#include "flash/fpga.h"
#include "sim/faults.h"
#include "error_report.h"

namespace {

// The table entry is dereferenced without a check, so the id must be one the table knows; an
// unknown id gives nullptr, as the end of the next test shows.
const FlashDeviceRow& Row(u16 id) { return *QVD_FlashDeviceFind(id); }

TEST(FlashBlocks, NewBlockFollowsEachLayoutWithAWalkOfItsOwn)
{
    struct Step {
        u32 address, isNew, size;
    };
    struct Case {
        u16 id;
        std::vector<Step> steps;
    } cases[] = {
        // Bottom parameter blocks: 8 KiB blocks inside main block 0 of the boot-block part.
        {0x89D1, {{0x0, 1, 0x2000}, {0x1FFF, 0, 0}, {0x2000, 1, 0x2000}, {0x10000, 1, 0x10000}, {0x1FFFF, 0, 0}}},
        // Top parameter blocks: the walk from the last undivided block into the divided one.
        {0x89D0, {{0x1EFFFF, 1, 0x10000}, {0x1F0000, 1, 0x2000}, {0x1F1FFF, 0, 0}, {0x1F2000, 1, 0x2000}}},
        // Uniform 128 KiB blocks.
        {0x8917, {{0x20000, 1, 0x20000}, {0x3FFFF, 0, 0}, {0x40000, 1, 0x20000}}},
    };
    // Each case gets a fresh walk, because the walk remembers the block it is in. A step returns 1
    // with the block's size when it enters a new block, and 0 while it stays inside the current
    // one.
    for (const Case& c : cases) {
        FlashBlockWalk walk;
        for (const Step& s : c.steps) {
            u32 size = 0;
            // For 0x89D1, 0x1FFF is still inside the first 8 KiB block, and 0x10000 starts a 64
            // KiB main block.
            EXPECT_EQ(NewBlock(walk, s.address, &size, &Row(c.id)), s.isNew) << std::hex << c.id << " " << s.address;
            if (s.isNew) {
                EXPECT_EQ(size, s.size) << std::hex << c.id << " " << s.address;
            }
        }
    }
    // A row with layout 3 is outside the known layouts, so NewBlock returns QVL_ERR_INTERNAL
    // through the same u32 it uses for 1 and 0.
    FlashDeviceRow bad = Row(0x8917);
    bad.dwLayout = 3;
    FlashBlockWalk walk;
    u32 size = 0;
    EXPECT_EQ(NewBlock(walk, 0, &size, &bad), static_cast<u32>(QVL_ERR_INTERNAL));
    EXPECT_EQ(QVD_FlashDeviceFind(0x899A), nullptr);
}

class FlashTest : public BoardOpenTest {
protected:
    void SetUp() override
    {
        BoardOpenTest::SetUp();
        // Every flash test runs on channel A of board 0, opened with load-if-different.
        OpenBoard();
    }
    void OpenBoard()
    {
        ASSERT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelA, &handle), QVL_OK);
        channel = Channel(handle);
    }
    qvl::sim::FlashChip& Chip() { return Parts(0).Flash(); }
    // Byte k is seed + 7 * k modulo 256, so seed 3 gives 3, 10, 17 and so on.
    static std::vector<u8> Pattern(u32 length, u8 seed)
    {
        std::vector<u8> data(length);
        for (u32 k = 0; k < length; ++k) data[k] = static_cast<u8>(seed + 7 * k);
        return data;
    }

    hQvl handle = 0;
    QvdChan* channel = nullptr;
    // The row for 0x891A, the id that the simulated board's chip reports, as the first test
    // checks.
    const FlashDeviceRow* row = &Row(0x891A);
};

TEST_F(FlashTest, TheBoardsChipIsIdentified)
{
    u16 id = 0;
    ASSERT_EQ(QVD_FlashReadID(channel, &id), QVL_OK);
    EXPECT_EQ(id, 0x891A);
    // The chip is left reading its array, not its identifier codes.
    Chip().Load(0, {0x5A});
    u8 first = 0;
    ASSERT_EQ(QVD_FlashReadUi8(channel, 0, &first), QVL_OK);
    EXPECT_EQ(first, 0x5A);
}

TEST_F(FlashTest, RangeEraseOfOneBlockThenProgramAndVerify)
{
    const u32 start = 0x300000;
    Chip().Load(start - 1, {0x12});
    Chip().Load(start + 0x10000, {0x34});
    uint64_t erases = Chip().EraseCount();
    // The end address is exclusive: the bytes just before start and at start + 0x10000 survive,
    // and the erase count rises by exactly one.
    ASSERT_EQ(QVD_DeviceErase(channel, start, start + 0x10000, row), QVL_OK);
    EXPECT_EQ(Chip().EraseCount(), erases + 1);
    EXPECT_EQ(Chip().Dump(start - 1, 1)[0], 0x12); // blocks outside the range stay
    EXPECT_EQ(Chip().Dump(start + 0x10000, 1)[0], 0x34);
    EXPECT_FALSE(Chip().BlockLocked(start)); // the row asks for an unlock first

    std::vector<u8> data = Pattern(100, 3); // three buffered chunks and a short one
    // 100 bytes split as 3 * 32 + 4.
    ASSERT_EQ(QVD_DeviceProgram(channel, data.data(), start + 5, 100, row), QVL_OK);
    EXPECT_EQ(Chip().Dump(start + 5, 100), data);
    EXPECT_EQ(QVD_DeviceVerify(channel, data.data(), start + 5, 100), QVL_OK);
    // Byte 40 of the data sits at start + 5 + 40 = 0x30002D, the offset the verify message names.
    data[40] ^= 0xFF;
    EXPECT_EQ(QVD_DeviceVerify(channel, data.data(), start + 5, 100), QVL_ERR_HARDWARE_PROBLEM);
    const std::string text = qvltest::LastError(channel->psErrInfo).second;
    EXPECT_NE(text.find("Error : wrote 0x"), std::string::npos) << text;
    EXPECT_NE(text.find("at offset 0x0030002d"), std::string::npos) << text;
}

TEST_F(FlashTest, ChunksOfOneByteAndOfMoreThan32)
{
    const u32 at = 0x320000;
    ASSERT_EQ(QVD_DeviceErase(channel, at, at + 1, row), QVL_OK);
    u8 bytes[33] = {0x5A};
    u32 count = 1;
    // A one-byte chunk is programmed and then waited on with QVD_FlashStatusWait before the byte
    // is read back.
    ASSERT_EQ(QVD_ProgramFlashByte(channel, bytes, at, &count), QVL_OK);
    u32 status = 0;
    ASSERT_EQ(QVD_FlashStatusWait(channel, 1000, &status), QVL_OK);
    EXPECT_EQ(Chip().Dump(at, 1)[0], 0x5A);
    count = 33;
    // 33 bytes is more than one chunk takes and fails as a hardware problem; 0 bytes is a bad
    // parameter.
    EXPECT_EQ(QVD_ProgramFlashByte(channel, bytes, at, &count), QVL_ERR_HARDWARE_PROBLEM);
    count = 0;
    EXPECT_EQ(QVD_ProgramFlashByte(channel, bytes, at, &count), QVL_ERR_BAD_PARAMETER);
}

TEST_F(FlashTest, WithoutTheJumperEraseAndProgramFail)
{
    const u32 at = 0x340000;
    Chip().SetJumper(false);
    EXPECT_EQ(QVD_BlockErase(channel, at, row), QVL_ERR_HARDWARE_PROBLEM);
    std::vector<u8> data = Pattern(64, 1);
    EXPECT_EQ(QVD_DeviceProgram(channel, data.data(), at, 64, row), QVL_ERR_HARDWARE_PROBLEM);
    // After 0 bytes means the very first chunk already failed.
    EXPECT_TRUE(HandlerLog::Has("Failed at address 0x00340000 after 0 bytes"));
    EXPECT_EQ(QVD_FlashEraseBlock(channel, at, row), QVL_ERR_HARDWARE_PROBLEM);
    EXPECT_TRUE(HandlerLog::Has("Failed to erase flash block - is the flash jumper fitted?"));
}

TEST_F(FlashTest, ALockedBlockFailsAnEraseWithoutUnlock)
{
    FlashDeviceRow noUnlock = *row;
    noUnlock.dwUnlockBeforeErase = 0;
    // The block at 0x360000 starts locked; a copy of the row without the unlock step shows the
    // erase failing on it.
    ASSERT_TRUE(Chip().BlockLocked(0x360000));
    EXPECT_EQ(QVD_BlockErase(channel, 0x360000, &noUnlock), QVL_ERR_HARDWARE_PROBLEM);
    EXPECT_EQ(QVD_FlashEraseBlock(channel, 0x360000, row), QVL_OK); // the design write unlocks
    EXPECT_FALSE(Chip().BlockLocked(0x360000));
}

TEST_F(FlashTest, ABusyChipIsGivenUp)
{
    const u32 at = 0x380000;
    ASSERT_EQ(QVD_DeviceErase(channel, at, at + 1, row), QVL_OK);
    Chip().SetBusyPolls(5000, 5); // longer than the program wait's 1000 polls
    std::vector<u8> data = Pattern(32, 9);
    // The busy chip fails the first chunk, as the message's 0 bytes shows.
    EXPECT_EQ(QVD_DeviceProgram(channel, data.data(), at, 32, row), QVL_ERR_HARDWARE_PROBLEM);
    EXPECT_TRUE(HandlerLog::Has("Failed at address 0x00380000 after 0 bytes"));
    Chip().SetStuckBusy(true);
    EXPECT_EQ(QVD_IntelWaitNotBusy(channel), QVL_ERR_TIMEOUT); // by the clock, not forever
    // Cleared so that the chip answers again before the fixture releases the channel.
    Chip().SetStuckBusy(false);
}

TEST_F(FlashTest, ADesignWrittenIntoFlashIsVerifiedAndRuns)
{
    std::vector<u8> image(256);
    QVF_ImageGenerate(image.data(), 256, 0x123456);
    // The last field, read back below as dwFlashOffset, is the board's boot offset in flash and is
    // where the image is written.
    QvfDesignRegion region{256, 0, image.data(), 0x123456, Parts(0).FlashBootOffset()};
    uint64_t reloads = Parts(0).ReloadCount();
    // QVL_ERR_FLASH_RECONFIGURATION is the expected result here: the image is in flash, one reload
    // in mode 1 followed, and the FPGA reports the new id.
    EXPECT_EQ(QVD_FpgaDesignConfig(channel, &region, 1), QVL_ERR_FLASH_RECONFIGURATION);
    EXPECT_EQ(Chip().Dump(region.dwFlashOffset, 256), image);
    EXPECT_EQ(Parts(0).ReloadCount(), reloads + 1);
    EXPECT_EQ(Parts(0).LastReloadMode(), 1u);
    EXPECT_EQ(Parts(0).HwRevision(), 0x123456u);
    // With 7 as the last argument the call is refused with QVL_ERR_INTERNAL.
    EXPECT_EQ(QVD_FpgaDesignConfig(channel, &region, 7), QVL_ERR_INTERNAL);
}

TEST_F(FlashTest, AReloadRestoresBothUartsAndTheConfigurationHeader)
{
    auto& pci = *qvl::sim::Current()->Boards()[0]->pci;
    auto header = pci.ConfigHeader();
    qvl::sim::Uart16c752 set[2];
    for (unsigned c = 0; c < 2; ++c) {
        // UART 0 gets base 0x10 and UART 1 base 0x20, with a different low nibble for each
        // register, so UART 1's dll is 0x22 and a swapped or missed register would show.
        u8 b = static_cast<u8>(0x10 * (c + 1));
        set[c].lcr = 0x1B;
        set[c].mcr = 0x0B;
        set[c].ier = 0x05;
        set[c].spr = b | 1;
        set[c].dll = b | 2;
        set[c].dlm = b | 3;
        set[c].efr = 0x0C;
        set[c].xon1 = b | 4;
        set[c].xon2 = b | 5;
        set[c].xoff1 = b | 6;
        set[c].xoff2 = b | 7;
        set[c].tcr = b | 8;
        set[c].tlr = b | 9;
        Parts(0).Uart(c) = set[c];
    }
    // The reload from flash must leave the PCI configuration header and all thirteen registers of
    // both UARTs as they were.
    ASSERT_EQ(QVD_ReconfigFpga(channel, QVD_RECONFIG_FLASH), QVL_OK);
    EXPECT_EQ(Parts(0).ReloadCount(), 1u);
    EXPECT_EQ(pci.ConfigHeader(), header);
    for (unsigned c = 0; c < 2; ++c) {
        const qvl::sim::Uart16c752& u = Parts(0).Uart(c);
        EXPECT_EQ(std::vector<u8>({u.lcr, u.mcr, u.ier, u.spr, u.dll, u.dlm, u.efr, u.xon1, u.xon2, u.xoff1, u.xoff2,
                                   u.tcr, u.tlr}),
                  std::vector<u8>({set[c].lcr, set[c].mcr, set[c].ier, set[c].spr, set[c].dll, set[c].dlm, set[c].efr,
                                   set[c].xon1, set[c].xon2, set[c].xoff1, set[c].xoff2, set[c].tcr, set[c].tlr}))
            << "UART " << c;
    }
    // Mode 3 is refused with QVL_ERR_INTERNAL.
    EXPECT_EQ(QVD_ReconfigFpga(channel, 3), QVL_ERR_INTERNAL);
}

} // namespace

namespace {

TEST_F(FlashTest, AFailedUartSaveIsReturnedAndThatUartIsNotRestored)
{
    Parts(0).Uart(0).spr = 0x11;
    Parts(0).Uart(1).spr = 0x22;
    qvl::sim::ArmFault(qvl::sim::Fault::RegisterAccess, 1); // the first read of UART 0's save
    EXPECT_EQ(QVD_ReconfigFpga(channel, QVD_RECONFIG_FLASH), QVL_ERR_SYSTEM_CALL_FAILED);
    qvl::sim::ClearFaults();
    EXPECT_EQ(Parts(0).ReloadCount(), 1u); // the reload itself went ahead
    EXPECT_EQ(Parts(0).Uart(0).spr, 0x00); // as the reload left it
    // UART 1's save was not hit, so its value comes back.
    EXPECT_EQ(Parts(0).Uart(1).spr, 0x22);
}

} // namespace
