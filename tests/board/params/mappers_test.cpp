// Register images of the camera, trigger, event, exposure, I/O line and
// serial mappers, read from the board after an apply.
#include "params_fixture.h"

#include "serial/comms.h"
#include "sim/family1_parts.h"

namespace {

using Mappers = ParamsBoard;

// Sets parameters with QVL_PARAM_APPLY through the shared ParamsBoard fixture and checks the
// register image the simulated board received. regs->Written gives the last value of a register,
// LastWrite and Count examine the write log, and Log and Get read back the stored settings. Each
// test drives one mapper: trigger source selectors, camera type bits, event enables, input
// configuration, exposure and line trigger timers, I/O lines, and the UART divisor. One test
// reaches the 16C752 UART of channel B through its register banks.
TEST_F(Mappers, TriggerSourceSelectorsPerChannel)
{
    chans[1]->dwState = QVD_CHAN_ACQUISITION;
    struct Case {
        u32 source, channel;
        eStat status;
        u32 selector;
    } cases[] = {{0xC0020405, 1, QVL_ERR_NOT_SUPPORTED, 0}, {0xC0020405, 0, QVL_OK, 1 << 9},
                 {0xC0020413, 0, QVL_OK, 8 << 9},           {0xC0020413, 1, QVL_OK, 10 << 9},
                 {0xC002041C, 0, QVL_OK, 1 << 16},          {0xC0020408, 0, QVL_ERR_NOT_SUPPORTED, 0}};
    for (const Case& c : cases) {
        // Channel B's registers sit 0x100 above channel A's; the selector field is masked with
        // 0x11E00, which is bits 9 to 12 and bit 16.
        EXPECT_EQ(SetValue(QVL_ACQTRIG_SRC | QVL_PARAM_APPLY, c.source, c.channel), c.status) << std::hex << c.source;
        if (c.status == QVL_OK) {
            EXPECT_EQ(regs->Written(0x10 + 0x100 * c.channel) & 0x11E00, c.selector) << std::hex << c.source;
        } else {
            EXPECT_NE(LastError(c.channel).find("Trigger source not supported in this release"), std::string::npos);
            // An accepted source is stored again after each refusal, so a refused source does not
            // carry into the next case.
            ASSERT_EQ(SetValue(QVL_ACQTRIG_SRC, 0xC0020401, c.channel), QVL_OK);
        }
    }
}

TEST_F(Mappers, TriggerTypeAndCameraType)
{
    ASSERT_EQ(Apply(), QVL_OK);
    // With the default trigger type, bit 0 of register 0x10 is clear.
    EXPECT_EQ(regs->Written(0x10) & 1, 0u) << "no trigger";
    ASSERT_EQ(SetValue(QVL_ACQTRIG_TYPE | QVL_PARAM_APPLY, 0xC0020503), QVL_OK);
    EXPECT_EQ(regs->Written(0x10) & 0x3D, 0x21u);
    ASSERT_EQ(SetValue(QVL_CAM_TYPE | QVL_PARAM_APPLY, 0xC0021901), QVL_OK);
    // Changing the camera type alters bits in two registers, 0x08 and 0x10.
    EXPECT_EQ(regs->Written(0x08) & 0x3020, 0x3020u);
    EXPECT_EQ(regs->Written(0x10) & 0x180, 0x180u);
}

TEST_F(Mappers, BayerPhaseAndHorizontalScale)
{
    ASSERT_EQ(SetValue(QVL_CAM_SRC_COL, 0xC0021203), QVL_OK);
    ASSERT_EQ(SetValue(QVL_ACQ_HSCALE, 0x40003), QVL_OK);
    // QVL_DUMMY_PARAM carries no value; with APPLY and FORCE it pushes the two stored settings to
    // the board.
    ASSERT_EQ(SetValue(QVL_DUMMY_PARAM | QVL_PARAM_APPLY | QVL_PARAM_FORCE, 0), QVL_OK) << LastError();
    EXPECT_EQ((regs->Written(0x20) >> 28) & 3, 2u);
    EXPECT_EQ(regs->Written(0x20) & 0x40, 0x40u);
    // Scale 0x10001 clears bit 6 of register 0x20, which 0x40003 had set.
    ASSERT_EQ(SetValue(QVL_ACQ_HSCALE | QVL_PARAM_APPLY, 0x10001), QVL_OK);
    EXPECT_EQ(regs->Written(0x20) & 0x40, 0u);
}

TEST_F(Mappers, EventEnablesClearStaleStatusOnce)
{
    // Buffer ready starts disabled, so enabling it below is a change.
    ASSERT_EQ(SetValue(QVL_INTRPT_CLR | QVL_PARAM_APPLY, QVL_INTRPT_BUFFER_READY), QVL_OK);
    regs->ClearWrites();
    ASSERT_EQ(SetValue(QVL_INTRPT_SET | QVL_PARAM_APPLY, QVL_INTRPT_BUFFER_READY), QVL_OK);
    u32 clear = 0;
    ASSERT_TRUE(LastWrite(0x04, clear));
    // Enabling an event writes its bit to the status clear register 0x04, which drops a stale
    // status.
    EXPECT_EQ(clear & 0x2, 0x2u);
    u32 enables = 0;
    ASSERT_TRUE(LastWrite(0x00, enables));
    EXPECT_EQ(enables & 0xC002, 0xC002u);
    regs->ClearWrites();
    ASSERT_EQ(SetValue(QVL_INTRPT_SET | QVL_PARAM_APPLY, QVL_INTRPT_BUFFER_READY), QVL_OK);
    EXPECT_EQ(Count(0x04), 0u) << "no change, no clear";
    // The test event bit is pulsed: it is written in register 0x00 but not kept in the stored
    // mask.
    ASSERT_EQ(SetValue(QVL_INTRPT_SET | QVL_PARAM_APPLY, QVL_INTRPT_TEST), QVL_OK);
    ASSERT_TRUE(LastWrite(0x00, enables));
    EXPECT_EQ(enables & 1, 1u) << "the test event for one write";
    EXPECT_EQ(Get(QVL_INTRPT_SET) & 1, 0u);
    regs->ClearWrites();
    ASSERT_EQ(SetValue(QVL_CAM_CLOCK_POLARITY | QVL_PARAM_APPLY, 0xC0020E02), QVL_OK);
    EXPECT_EQ(Count(0x00), 0u) << "image and shadow both drop the pulse bit";
}

TEST_F(Mappers, InputConfigurationByInputBits)
{
    // per-tap width 24 in the fixture; a 64-bit bus carries eight packed taps
    board.sReadBack.dwBusStatus |= 0x8u;
    struct Case {
        u32 depth, taps;
        eStat status;
        u32 bits; // 6, 7 and 10 of 0x38
    } cases[] = {{12, 2, QVL_OK, 0},
                 {10, 3, QVL_OK, 1u << 6},
                 {12, 4, QVL_OK, 1u << 6},
                 {16, 4, QVL_OK, 1u << 10},
                 {14, 8, QVL_ERR_INTERNAL, 0}};
    for (const Case& c : cases) {
        // Depth, taps, tap type and bypass are set without apply, and Apply() below pushes them
        // together.
        ASSERT_EQ(SetValue(QVL_CAM_SRC_DEPTH, c.depth), QVL_OK);
        ASSERT_EQ(SetValue(QVL_CAM_HTAP_NUM, c.taps), QVL_OK);
        ASSERT_EQ(SetValue(QVL_CAM_HTAP_TYPE, 0xC0021401), QVL_OK);
        ASSERT_EQ(SetValue(QVL_LUT_BYPASS, 1), QVL_OK);
        // All combinations but 14 bits by 8 taps fit the bus.
        EXPECT_EQ(Apply(), c.status) << c.depth << "x" << c.taps << LastError();
        if (c.status == QVL_OK) {
            u32 config = 0;
            ASSERT_TRUE(LastWrite(0x38, config));
            // Only bits 6, 7 and 10 of register 0x38 are compared.
            EXPECT_EQ(config & 0x4C0, c.bits) << c.depth << "x" << c.taps;
        } else {
            EXPECT_NE(LastError().find("Not enough input bits"), std::string::npos);
        }
    }
}

TEST_F(Mappers, ExposureFollowsTheLineTrigger)
{
    ASSERT_EQ(SetValue(QVL_EXPTRIG_SRC | QVL_PARAM_APPLY, 0xC0027201), QVL_OK) << LastError();
    // The value read back is not the one set, so the store replaces the requested source.
    EXPECT_EQ(Get(QVL_EXPTRIG_SRC), 0xC0027209u);
    EXPECT_EQ(regs->Written(0x0C) & 0x2F1, 0x201u);
}

TEST_F(Mappers, LineTriggerPeriodInClocks)
{
    ASSERT_EQ(SetValue(QVL_LINETRIG_TIMER_PERIOD, 1000), QVL_OK);
    ASSERT_EQ(SetValue(QVL_LINETRIG_TIMER_CTRL | QVL_PARAM_APPLY, 0xC0027001), QVL_OK);
    // The period register receives half the value: 1000 becomes 500.
    EXPECT_EQ(regs->Written(0x180000), 500u);
    EXPECT_EQ(regs->Written(0x30) & 0x11, 0x11u);
    // The largest period gives 0x7FFFFFFF, not a wrapped small value.
    ASSERT_EQ(SetValue(QVL_LINETRIG_TIMER_PERIOD | QVL_PARAM_APPLY, 0xFFFFFFFF), QVL_OK);
    EXPECT_EQ(regs->Written(0x180000), 0x7FFFFFFFu) << "limited, not wrapped";
}

TEST_F(Mappers, CcLinesOptoLinesAndTtl)
{
    ASSERT_EQ(SetValue(QVL_IO_CCIO, 0x09000001), QVL_OK);
    ASSERT_EQ(SetValue(QVL_IO_CCIO, 0x06000004), QVL_OK);
    ASSERT_EQ(SetValue(QVL_IO_OPTO, 0x08000002), QVL_OK);
    ASSERT_EQ(SetValue(QVL_IO_CCIO_OUT, 1), QVL_OK);
    ASSERT_EQ(SetValue(QVL_IO_TTL | QVL_PARAM_APPLY, 0x5A), QVL_OK) << LastError();
    EXPECT_EQ(regs->Written(0x24), (1u << 0) | (1u << 10) | (1u << 18)) << "Camera Link: no bit 31";
    EXPECT_EQ(regs->Written(0x128), 1u << 9);
    EXPECT_EQ(regs->Written(0x480220), 0x5Au);
}

TEST_F(Mappers, UartDivisorFromTheCrystal)
{
    BoardUartLink link(board, chans[0]);
    struct Case {
        u32 rate, divisor, stored;
    } cases[] = {{9600, 96, 9600}, {115200, 8, 115200}, {1200, 768, 1200}, {10000, 92, 10017}};
    for (const Case& c : cases) {
        ASSERT_EQ(SetValue(QVL_COMMS_SPEED | QVL_PARAM_APPLY, c.rate), QVL_OK) << LastError();
        // The 16-bit divisor is split into a low byte DLL and a high byte DLH; for 768 these are 0
        // and 3.
        EXPECT_EQ(chans[0]->sSettings.adwReg[CR_UART_DLL], c.divisor & 0xFF);
        EXPECT_EQ(chans[0]->sSettings.adwReg[CR_UART_DLH], c.divisor >> 8);
        EXPECT_EQ(Log(L_COMMS_SPEED), c.stored);
    }
}

TEST_F(Mappers, BoardUartOfChannelBIsProgrammedThroughItsBanks)
{
    BoardUartLink link(board, chans[1]);
    chans[1]->dwState = QVD_CHAN_ACQUISITION;
    // Set on channel B without apply; the apply below programs the UART with both flow control and
    // speed.
    ASSERT_EQ(SetValue(QVL_COMMS_FLOW, QVL_COMMS_FLOW + 3, 1), QVL_OK); // XON/XOFF
    ASSERT_EQ(SetValue(QVL_COMMS_SPEED | QVL_PARAM_APPLY, 1200, 1), QVL_OK) << LastError(1);
    const qvl::sim::Uart16c752& b = qvl::sim::Family1PartsOf(*machine->Boards()[0])->Uart(1);
    EXPECT_EQ(b.dll, 0u);
    EXPECT_EQ(b.dlm, 3u) << "divisor 768";
    EXPECT_EQ(b.efr, 0x0Au) << "in-band flow control, enhanced access closed again";
    EXPECT_EQ(b.xon1, 0x11u);
    EXPECT_EQ(b.xoff1, 0x13u);
    EXPECT_EQ(b.tlr, 0x8Fu);
    EXPECT_EQ(b.ier, 3u);
    EXPECT_EQ(b.fcr, 1u);
    EXPECT_EQ(b.mcr, 0x0Cu);
    EXPECT_EQ(b.lcr, 0x03u) << "eight data bits, back in the general bank";
    const qvl::sim::Uart16c752& a = qvl::sim::Family1PartsOf(*machine->Boards()[0])->Uart(0);
    // Channel A's UART keeps zero divisor and XON values, so only channel B's device was
    // programmed.
    EXPECT_EQ(a.dlm, 0u) << "channel A's UART is not touched";
    EXPECT_EQ(a.xon1, 0u);
}

} // namespace
