// The second-family board's acquisition registers, driven as the board
// library drives them: the register map's storage and read-back, the
// engine word, the firmware word, and power over the cable by firmware
// version (status layouts, the trip and its one-shot reset).
#include "family2_fixture.h"

namespace family2test {
namespace {

class Family2Registers : public Family2Machine { };

TEST_F(Family2Registers, ChannelRegistersKeepWhatTheUpdateCycleWritesPerChannel)
{
    BootBoard("model = TW-KST-TEAK-2PE8\n");
    // The update cycle's write order, channel A then B; every word distinct.
    const uint32_t order[] = {
        Family2Acquisition::kRoiSize,     Family2Acquisition::kRoiStart,   Family2Acquisition::kTimer1,
        Family2Acquisition::kLineTimer,   Family2Acquisition::kTimer2,     Family2Acquisition::kDataSource,
        Family2Acquisition::kProgramHigh, Family2Acquisition::kProgramLow, Family2Acquisition::kLineControl};
    for (uint32_t base : {0u, 0x100u})
        for (uint32_t offset : order) Write(base + offset, 0xA0000000u | base << 12 | offset);
    for (uint32_t base : {0u, 0x100u})
        for (uint32_t offset : order)
            EXPECT_EQ(Read(base + offset), 0xA0000000u | base << 12 | offset) << std::hex << base + offset;
}

TEST_F(Family2Registers, EngineWordStartsOnItsRunBitAndKeepsTheBitsThatChangeNothing)
{
    BootBoard("model = TW-KST-TEAK-2PE8\n");
    for (uint32_t channel : {0u, 1u}) {
        SCOPED_TRACE(channel);
        const uint32_t engine = channel * 0x100 + Family2Acquisition::kEngine;
        Write(engine, 0x18); // blocking and data-rate test: stored, no start
        EXPECT_EQ(Read(engine), 0x18u);
        EXPECT_FALSE(Acq().Running(channel));
        Write(engine, 0x19);
        EXPECT_TRUE(Acq().Running(channel));
        EXPECT_EQ(Read(engine), 0x19u);
        Write(engine, 0x1D); // stop bit
        EXPECT_FALSE(Acq().Running(channel));
        EXPECT_EQ(Read(engine), 0x1Cu) << "the run bit reads the engine, not the word";
        Write(engine, 0x19);
        EXPECT_FALSE(Acq().Running(channel)) << "a start needs the run bit to go from 0 to 1";
        Write(engine, 0);
        Write(engine, 1);
        EXPECT_TRUE(Acq().Running(channel));
    }
    EXPECT_TRUE(Acq().Running(0) && Acq().Running(1));
}

TEST_F(Family2Registers, FirmwareWordAndLinksFollowTheModel)
{
    struct Case {
        const char* keys;
        uint32_t firmware;
        uint32_t discovered;
    } cases[] = {
        {"model = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\ncamera0_links = 0, 1, 2, 3\n", 0xB0107, 0x1F},
        {"model = TW-KST-SPRUCE-2PE8\ncamera0_interface = coaxpress\ncamera0_links = 0, 2\n", 0xB0107, 0x15},
        {"model = TW-KST-ROWAN-2PE8\ncamera0_interface = coaxpress\n", 0xB0107, 0x11},
        {"camera0_interface = coaxpress\ncamera0_links = 3\n", 0xB0107, 0x88}, // subsystem 0xD302: four links
        {"model = TW-KST-TEAK-2PE8\n", 0xB0107, 0},                            // no camera
        {"model = TW-KST-OAK-2PE8\ncamera0_width = 64\n", 0xA1700, 0},         // Camera Link
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        BootBoard(c.keys);
        EXPECT_EQ(Read(Family2Acquisition::kFirmwareVersion), c.firmware);
        EXPECT_EQ(Discovered(), c.discovered);
    }
}

TEST_F(Family2Registers, PowerStatusFollowsTheFirmwareLayout)
{
    // A cable on link 0 only; link 1 has none.
    BootBoard("model = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\n");
    struct Case {
        uint32_t firmware;
        unsigned link;
        uint32_t control;
        uint32_t status;
    } cases[] = {
        // Older firmware: no power registers; the power is on.
        {0xB0007, 0, 0, 0},
        {0xB0007, 0, 0x4000000, 0},
        // 0xB0100 and 0xB0101: bit 24 on, bit 26 off, bit 24 written forces on.
        {0xB0100, 0, 0, 1u << 24},
        {0xB0101, 0, 0x4000000, 0},
        {0xB0101, 1, 0, 0},
        {0xB0101, 1, 0x1000000, 1u << 24},
        // 0xB0102 and later: code 1 on in bits 25-24; bit 1 off, bit 2 force on.
        {0xB0102, 0, 0, 1u << 24},
        {0xB0107, 0, 0x2, 0},
        {0xB0107, 1, 0, 0},
        {0xB0107, 1, 0x4, 1u << 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.firmware << " link " << c.link << " control " << c.control);
        Write(Family2Acquisition::kFirmwareVersion, c.firmware);
        Write(PowerControl(c.link), c.control);
        EXPECT_EQ(Read(PowerStatus(c.link)), c.status);
        EXPECT_EQ(Read(PowerControl(c.link)), c.control);
        Write(PowerControl(c.link), 0);
    }
}

TEST_F(Family2Registers, TripHoldsThePowerOffUntilItsOneShotReset)
{
    struct Case {
        uint32_t firmware;
        uint32_t tripped; // power status while tripped
        uint32_t reset;   // the trip-reset bit
    } cases[] = {{0xB0101, 1u << 25, 0x2000000}, {0xB0102, 2u << 24, 0x1}, {0xB0107, 2u << 24, 0x1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.firmware);
        BootBoard("model = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\n");
        Write(Family2Acquisition::kFirmwareVersion, c.firmware);
        ASSERT_EQ(Discovered(), 0x11u);
        ASSERT_EQ(WriteConnectionConfig(1, kCxpRate6), 0u);
        {
            std::lock_guard<std::mutex> hold(Acq().CxpLock());
            Acq().Links().TripPower(0);
        }
        EXPECT_EQ(Read(PowerStatus(0)), c.tripped);
        EXPECT_EQ(Discovered(), 0u) << "the camera, powered over link 0, is off";
        Write(PowerControl(0), 0); // a write without the reset leaves the trip
        EXPECT_EQ(Read(PowerStatus(0)), c.tripped);
        Write(PowerControl(0), c.reset);
        EXPECT_EQ(Read(PowerStatus(0)), 1u << 24);
        EXPECT_EQ(Read(PowerControl(0)), 0u) << "the reset is a pulse, not kept";
        EXPECT_EQ(Discovered(), 0x11u);
        EXPECT_EQ(ConnectionConfig(), 0x00010000u | kCxpRate3) << "the camera came back as it started";
    }
}

TEST_F(Family2Registers, PowerBlockAnswersAtChannelBsBaseAndMeasuresTheSupply)
{
    BootBoard("model = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\ncamera0_links = 0, 1\n");
    Write(Family2Acquisition::kFirmwareVersion, 0xB0102);
    Write(PowerControl(1) + 0x100, 0x2); // channel B's address rule
    EXPECT_EQ(Read(PowerStatus(1)), 0u);
    EXPECT_EQ(Read(PowerStatus(1) + 0x100), 0u);
    EXPECT_EQ(Read(PowerControl(1)), 0x2u);
    EXPECT_EQ(Read(PowerStatus(0) + 0x100), 1u << 24);
    EXPECT_EQ(Read(CxpLinks::kPowerMeasure), CxpLinks::kSupplyDefault);
    {
        std::lock_guard<std::mutex> hold(Acq().CxpLock());
        Acq().Links().SetSupply(0, 599);
    }
    EXPECT_EQ(Read(CxpLinks::kPowerMeasure), 599u);
    Write(Family2Acquisition::kFirmwareVersion, 0xB0101);
    EXPECT_EQ(Read(CxpLinks::kPowerMeasure), 0u) << "no measurement before 0xB0102";
    // Teardown's words are kept.
    Write(CxpLinks::kPowerSetting + 3 * CxpLinks::kLinkStride, 0x1F81D8);
    EXPECT_EQ(Read(CxpLinks::kPowerSetting + 3 * CxpLinks::kLinkStride), 0x1F81D8u);
}

TEST_F(Family2Registers, CameraPoweredByItsOwnSupplyIgnoresThePower)
{
    BootBoard("model = TW-KST-ROWAN-2PE8\ncamera0_interface = coaxpress\ncamera0_power = own\n");
    Write(PowerControl(0), 0x2);
    EXPECT_EQ(Read(PowerStatus(0)), 0u);
    EXPECT_EQ(Discovered(), 0x11u);
}

} // namespace
} // namespace family2test
