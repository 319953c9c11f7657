// The update cycle against the board's write log: write order, only what
// changed, full rewrites after failures, options, read-back, timers, and two
// channels applied from two threads.
#include "params_fixture.h"

#include <thread>

namespace {

using UpdateCycle = ParamsBoard;

// Each search starts where the previous offset was found, so the test fixes the relative order of
// the listed registers while letting other writes fall between them.
TEST_F(UpdateCycle, FirstApplyWritesEveryRegisterInOrder)
{
    regs->ClearWrites();
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    std::vector<u32> offsets = WrittenOffsets();
    // registers of the phase in the fixed order, with the timer and LUT steps between
    const u32 before[] = {0x10,     0x0C,     0x2C, 0x13C, 0x280018, 0x128, 0x24, 0x38, 0x280008,
                          0x28002C, 0x28000C, 0x14, 0x18,  0x480220, 0x28,  0x04, 0x00};
    const u32 after[] = {0x280000, 0x280004, 0x20, 0x34, 0x08};
    auto at = offsets.begin();
    for (u32 offset : before) {
        at = std::find(at, offsets.end(), offset);
        ASSERT_NE(at, offsets.end()) << std::hex << offset;
    }
    // The first write at or above 0x800000 after the last listed register marks the LUT step; the
    // registers of after are searched for only from there on.
    auto lut = std::find_if(at, offsets.end(), [](u32 o) { return o >= 0x800000; });
    ASSERT_NE(lut, offsets.end()) << "the whole LUT memory is written once";
    EXPECT_EQ(regs->LutWrites(), 262144u);
    at = lut;
    for (u32 offset : after) {
        at = std::find(at, offsets.end(), offset);
        ASSERT_NE(at, offsets.end()) << std::hex << offset;
    }
}

// With image and shadow equal after the first apply, a second apply writes nothing; one changed
// parameter then costs exactly one register write, 0x08, where the test expects the new value as
// bit 10.
TEST_F(UpdateCycle, AnApplyThatChangesNothingWritesNothing)
{
    ASSERT_EQ(Apply(), QVL_OK);
    regs->ClearWrites();
    ASSERT_EQ(Apply(), QVL_OK);
    EXPECT_TRUE(WrittenOffsets().empty()) << WrittenOffsets().size();
    ASSERT_EQ(SetValue(QVL_CAM_CLOCK_POLARITY | QVL_PARAM_APPLY, 0xC0020E02), QVL_OK);
    EXPECT_EQ(WrittenOffsets(), std::vector<u32>{0x08});
    EXPECT_EQ(regs->Written(0x08) & (1u << 10), 1u << 10);
}

TEST_F(UpdateCycle, AFailedApplyMakesTheNextWriteEverything)
{
    ASSERT_EQ(Apply(), QVL_OK);
    ASSERT_EQ(SetValue(QVL_CAM_CLOCK_POLARITY, 0xC0020E02), QVL_OK);
    // The armed Request fault makes this apply fail; the channel then holds fWriteAll, so the
    // following apply also rewrites registers whose images did not change.
    qvl::sim::ArmFault(qvl::sim::Fault::Request, 1);
    EXPECT_NE(Apply(), QVL_OK);
    qvl::sim::ClearFaults();
    EXPECT_EQ(chans[0]->sSettings.fWriteAll, 1u);
    regs->ClearWrites();
    ASSERT_EQ(Apply(), QVL_OK);
    EXPECT_EQ(Count(0x10), 1u) << "unchanged registers are written again";
    EXPECT_EQ(Count(0x38), 1u);
    EXPECT_EQ(Count(0x1C), 2u) << "first with the LUT machine stopped, then as imaged";
}

TEST_F(UpdateCycle, OptionsAreChecked)
{
    // The first options word is refused and leaves that text in channel A's error record; the
    // second is accepted.
    EXPECT_EQ(QVD_UpdateQvd(chans[0], 0x40010001), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError().find("QVD_UpdateQvd called with illegal options"), std::string::npos);
    regs->ClearWrites();
    EXPECT_EQ(QVD_UpdateQvd(chans[0], 0x50010003), QVL_OK);
    EXPECT_EQ(Count(0x10), 1u) << "map and write once";
}

// Expected counts from the table: on revision 0x00080000 the raw 0xFFFFFFF6 reads as 10 and
// 0xFFFFFFFF as 1, while on 0x00090000 0xFFFFFFFF reads as 0 and on 0x000A0000 0xFFFFFFF6 reads as
// 9; a raw 0 reads as 0.
TEST_F(UpdateCycle, EventCountersCountDownFromZero)
{
    chans[1]->dwState = 4;
    // Each channel reads its own counters (block 0x180000 + 0x100 c); the
    // other channel's read 0xFFFFFFF0 meanwhile.
    struct Case {
        u32 channel, revision, raw, count;
    } cases[] = {{0, 0x000A0000, 0, 0},           {0, 0x00080000, 0xFFFFFFFF, 1}, {0, 0x00090000, 0xFFFFFFFF, 0},
                 {0, 0x00080000, 0xFFFFFFF6, 10}, {0, 0x000A0000, 0xFFFFFFF6, 9}, {1, 0x00080000, 0xFFFFFFF6, 10},
                 {1, 0x000A0000, 0xFFFFFFF6, 9},  {1, 0x000A0000, 0, 0}};
    for (const Case& c : cases) {
        // Only register 0x100 changes per case, so the counts follow the revision read from the
        // board, not board.sReadBack.
        machine->Boards()[0]->Family1()->Write(0x100, 4, c.revision);
        // Both counters of the channel under test hold raw, and both parameters are expected to
        // give the same count.
        for (u32 channel : {0u, 1u})
            for (u32 counter : {0x18000Cu, 0x18001Cu})
                regs->SetReadValue(counter + 0x100 * channel, channel == c.channel ? c.raw : 0xFFFFFFF0);
        EXPECT_EQ(Get(QVL_EVENTCOUNT, c.channel), c.count)
            << c.channel << " " << std::hex << c.revision << " " << c.raw;
        EXPECT_EQ(Get(QVL_EVENTCOUNT_AT_GATE, c.channel), c.count) << c.channel;
    }
}

TEST_F(UpdateCycle, ReadBackOfEachChannelComesFromItsOwnRegisters)
{
    chans[1]->dwState = QVD_CHAN_ACQUISITION;
    // Channel B's read-back comes from A's offsets plus 0x100 (0x24 to 0x124, 0x480220 to
    // 0x480320), except the opto inputs, which share 0x128 by halves: 0x00030001 gives A 0x1 and B
    // 0x3.
    regs->SetReadValue(0x124, 0x5);           // channel B CC inputs
    regs->SetReadValue(0x108, 0x1);           // channel B waiting
    // Only the low byte 0xA5 of 0x1A5 is expected back, both in the log and through QVL_IO_TTL.
    regs->SetReadValue(0x480320, 0x1A5);      // channel B TTL inputs
    regs->SetReadValue(0x128, 0x00030001);    // opto inputs A low half, B high half
    // With 640 bytes per line set in the log below, a fill of 3 x 640 x 480 is expected to read as
    // 3 buffers.
    regs->SetReadValue(0x130, 3 * 640 * 480); // channel B FIFO fill
    ASSERT_EQ(SetValue(QVL_ROI_XLENGTH, 640, 1), QVL_OK);
    Set(chans[1]).adwLog[L_HW_DST_LINE_LENGTH] = 640;
    EXPECT_EQ(Get(QVL_STATUS, 1), 0xC0025F01u) << "the engine is not enabled";
    EXPECT_EQ(Log(L_CC_INPUTS, 1), 0x5u);
    EXPECT_EQ(Log(L_TTL_INPUTS, 1), 0xA5u);
    EXPECT_EQ(Log(L_OPTO_INPUTS, 1), 0x3u) << "both opto lines";
    EXPECT_EQ(Log(L_OPTO_INPUTS, 0), 0x1u);
    EXPECT_EQ(Get(QVL_FIFO_BUFFER_COUNT, 1), 3u);
    EXPECT_EQ(Get(QVL_IO_TTL, 1), 0xA5u);
}

// With the engine disabled the state is 0xC0025F01 whatever the status; enabled, status 0x1 gives
// 0xC0025F02, while 0xD and 0x4, both with bit 0x4 set, give 0xC0025F03.
TEST_F(UpdateCycle, AcquisitionStateFromEngineAndStatusBits)
{
    struct Case {
        u32 enable, status, state;
    } cases[] = {{0, 0xD, 0xC0025F01}, {1, 0x1, 0xC0025F02}, {1, 0xD, 0xC0025F03}, {1, 0x4, 0xC0025F03}};
    for (const Case& c : cases) {
        Set(chans[0]).adwReadBack[RB_ACQ_ENABLE] = c.enable;
        Set(chans[0]).adwReadBack[RB_STATUS] = c.status;
        ASSERT_EQ(QVD_MapRegToLog(chans[0]), QVL_OK);
        EXPECT_EQ(Log(L_STATUS), c.state) << c.enable << " " << c.status;
    }
}

TEST_F(UpdateCycle, LineTimerLoadsWithoutStartingAndIoTimersRestart)
{
    ASSERT_EQ(Apply(), QVL_OK);
    regs->ClearWrites();
    Set(chans[0]).adwReg[CR_TIMER_LINE] = 77; // the line timer is stopped (mode 02)
    ASSERT_EQ(QVD_UpdateQvd(chans[0], QVD_UPDATE_WRITE), QVL_OK);
    auto writes = regs->Writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[0].offset, 0x30u);
    EXPECT_EQ(writes[1].offset, 0x180000u);
    EXPECT_EQ(writes[1].value, 77u);
    EXPECT_EQ(Count(0x30), 1u) << "not started again";
    regs->ClearWrites();
    // An I/O timer change stops the timers, loads both I/O timer registers 0x180004 and 0x180014
    // even though only period 1 changed, then writes 0x30 again.
    ASSERT_EQ(SetValue(QVL_IO_TIMER_1_PERIOD | QVL_PARAM_APPLY, 500), QVL_OK);
    std::vector<u32> expected = {0x30, 0x180004, 0x180014, 0x30};
    std::vector<u32> offsets = WrittenOffsets();
    EXPECT_EQ(offsets, expected);
    u32 last = 0;
    ASSERT_TRUE(LastWrite(0x30, last));
    EXPECT_EQ(last & 0x2, 0x2u) << "the I/O timers run again";
    EXPECT_EQ(regs->Written(0x180004), 500u);
}

// Channel B's timers sit at 0x180100, and its run bits are A's shifted up by 16 (0x2 to 0x20000,
// 0x4 to 0x40000); a change to either I/O word reloads both I/O timer registers.
TEST_F(UpdateCycle, EachChannelLoadsItsOwnTimersAndRunBits)
{
    chans[1]->dwState = 4;
    ASSERT_EQ(Apply(0), QVL_OK);
    ASSERT_EQ(Apply(1), QVL_OK);
    // A changed timer word: its timers stop (the channel's bit of 0x30),
    // load and run again; the line timer, stopped here, only loads.
    struct Case {
        u32 channel;
        QvdChanReg word;
        std::vector<u32> offsets;
        u32 loaded; // the register the word goes to
        u32 runBit; // 0: the 0x30 image keeps its timer stopped
    } cases[] = {
        {0, CR_TIMER_IO1, {0x30, 0x180004, 0x180014, 0x30}, 0x180004, 0x2},
        {1, CR_TIMER_IO1, {0x30, 0x180104, 0x180114, 0x30}, 0x180104, 0x20000},
        {1, CR_TIMER_IO2, {0x30, 0x180104, 0x180114, 0x30}, 0x180114, 0x20000},
        {0, CR_TIMER_DELAY, {0x30, 0x180008, 0x30}, 0x180008, 0x4},
        {1, CR_TIMER_DELAY, {0x30, 0x180108, 0x30}, 0x180108, 0x40000},
        {0, CR_TIMER_LINE, {0x30, 0x180000}, 0x180000, 0},
        {1, CR_TIMER_LINE, {0x30, 0x180100}, 0x180100, 0},
    };
    // value is incremented before each case, so every word gets a new value that differs from its
    // shadow, which makes it count as changed.
    u32 value = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.channel) + " " + std::to_string(c.word));
        regs->ClearWrites();
        Set(chans[c.channel]).adwReg[c.word] = ++value;
        ASSERT_EQ(QVD_UpdateQvd(chans[c.channel], QVD_UPDATE_WRITE), QVL_OK) << LastError(c.channel);
        EXPECT_EQ(WrittenOffsets(), c.offsets);
        EXPECT_EQ(regs->Written(c.loaded), value);
        u32 control = 0;
        ASSERT_TRUE(LastWrite(0x30, control));
        if (c.runBit != 0) {
            EXPECT_EQ(control & c.runBit, c.runBit) << "running again";
        }
    }
}

TEST_F(UpdateCycle, ChannelBWritesItsOwnBlockAndHalf)
{
    chans[1]->dwState = QVD_CHAN_ACQUISITION;
    ASSERT_EQ(Apply(1), QVL_OK) << LastError(1);
    regs->ClearWrites();
    // Channel B's TTL output is the upper half of the shared register 0x28: value 1 lands as bit
    // 16, and no other register is written.
    ASSERT_EQ(SetValue(QVL_IO_TTL_OUT | QVL_PARAM_APPLY, 1, 1), QVL_OK);
    EXPECT_EQ(WrittenOffsets(), std::vector<u32>{0x28});
    EXPECT_EQ(regs->Written(0x28), 1u << 16);
}

TEST_F(UpdateCycle, PulseBitsAreWrittenOnceAndDropFromTheImages)
{
    chans[1]->dwState = QVD_CHAN_ACQUISITION;
    ASSERT_EQ(Apply(1), QVL_OK) << LastError(1);
    // Channel B writes: the test events of both halves, event clears of both
    // halves, its abort, release and expose strobes beside steady bits.
    BoardReg(chans[1])[BR_EVENT_ENABLE] |= 0x00010001u;
    BoardReg(chans[1])[BR_EVENT_CLEAR] = 0x00030003u;
    u32* reg = Set(chans[1]).adwReg;
    reg[CR_DMA_ABORT] = 0x00010003u;
    reg[CR_BUFFER_RELEASE] = 0x8u;
    reg[CR_EXPOSURE_CONTROL] |= 0x100u | 0x1u;
    regs->ClearWrites();
    ASSERT_EQ(QVD_UpdateQvd(chans[1], QVD_UPDATE_WRITE), QVL_OK) << LastError(1);
    struct Case {
        u32 offset, written;
    } writes[] = {{0x00, 0x00010001}, {0x04, 0x00030003}, {0x280100, 0x00010003}, {0x280108, 0x8}, {0x10C, 0x101}};
    // The first write of each: the test events raise an interrupt whose
    // handling may write the event status after the phase.
    auto log = regs->Writes();
    for (const Case& c : writes) {
        auto first = std::find_if(log.begin(), log.end(), [&](const auto& w) { return w.offset == c.offset; });
        ASSERT_NE(first, log.end()) << std::hex << c.offset;
        EXPECT_EQ(first->value & c.written, c.written) << std::hex << c.offset;
    }
    // Each strobe is expected gone from the image: bit 16 of the event enable while A's bit 0
    // stays, every event clear, bits 0 and 16 of the abort leaving 0x2, the release, and bit 8 of
    // exposure control leaving bit 0.
    EXPECT_EQ(BoardReg(chans[1])[BR_EVENT_ENABLE] & 0x00010001u, 0x1u) << "only channel B's test event drops";
    EXPECT_EQ(BoardReg(chans[1])[BR_EVENT_CLEAR], 0u);
    EXPECT_EQ(reg[CR_DMA_ABORT], 0x2u);
    EXPECT_EQ(reg[CR_BUFFER_RELEASE], 0u);
    EXPECT_EQ(reg[CR_EXPOSURE_CONTROL] & 0x101u, 0x1u);
    regs->ClearWrites();
    // With image and shadow both cleared of the strobes, a second write finds nothing to send.
    ASSERT_EQ(QVD_UpdateQvd(chans[1], QVD_UPDATE_WRITE), QVL_OK);
    EXPECT_EQ(Count(0x280108), 0u) << "the shadow dropped the strobe too";
    EXPECT_EQ(Count(0x10C), 0u);
}

// fWriteAll forces every board register, and every channel B register at 0x100 plus its offset, to
// be written; fCommsChanged is set with a UART link installed, which link keeps valid for the
// update.
TEST_F(UpdateCycle, AFullWriteReachesEveryImageWordAtItsListedOffset)
{
    chans[1]->dwState = QVD_CHAN_ACQUISITION;
    BoardUartLink link(board, chans[1]);
    QvdChanSettings& s = Set(chans[1]);
    s.fWriteAll = 1;
    s.fCommsChanged = 1;
    // timer words are loaded when they change, whatever the write-all flag
    for (QvdChanReg timer : {CR_TIMER_LINE, CR_TIMER_IO1, CR_TIMER_IO2, CR_TIMER_DELAY}) {
        s.adwReg[timer] = s.adwRegShadow[timer] + 1;
    }
    regs->ClearWrites();
    ASSERT_EQ(QVD_UpdateQvd(chans[1], QVD_UPDATE_WRITE), QVL_OK) << LastError(1);
    for (u32 reg = 0; reg < BR_COUNT; ++reg) {
        QvdBoardReg slot = static_cast<QvdBoardReg>(reg);
        EXPECT_GE(Count(QVD_RegOffset(slot)), 1u) << QVD_RegName(slot);
    }
    for (u32 reg = 0; reg < CR_COUNT; ++reg) {
        QvdChanReg slot = static_cast<QvdChanReg>(reg);
        EXPECT_GE(Count(0x100 + QVD_RegOffset(slot)), 1u) << QVD_RegName(slot) << " of channel B";
    }
}

// The two threads set opposite values, swapping each round: round 0 sends 2 to A and 1 to B and
// expects 0x28 to read 0x10000, round 1 expects 0x1, so a lost update to either half of the shared
// register shows as a wrong value.
TEST_F(UpdateCycle, TwoThreadsApplyingTwoChannelsLeaveBothImagesWritten)
{
    chans[1]->dwState = QVD_CHAN_ACQUISITION;
    ASSERT_EQ(Apply(0), QVL_OK);
    ASSERT_EQ(Apply(1), QVL_OK);
    for (int round = 0; round < 20; ++round) {
        u32 a = round % 2 ? 1u : 2u, b = round % 2 ? 2u : 1u;
        eStat sa = QVL_ERR_INTERNAL, sb = QVL_ERR_INTERNAL;
        std::thread ta([&] { sa = SetValue(QVL_IO_TTL_OUT | QVL_PARAM_APPLY, a, 0); });
        std::thread tb([&] { sb = SetValue(QVL_IO_TTL_OUT | QVL_PARAM_APPLY, b, 1); });
        ta.join();
        tb.join();
        ASSERT_EQ(sa, QVL_OK);
        ASSERT_EQ(sb, QVL_OK);
        u32 expected = (a == 1 ? 1u : 0u) | (b == 1 ? 1u << 16 : 0u);
        ASSERT_EQ(regs->Written(0x28), expected) << "round " << round;
        // Equal shadow and image of the shared TTL enable mean that no change from either channel
        // is left unwritten.
        ASSERT_EQ(board.sRegShadow[BR_TTL_OUT_ENABLE], board.sReg[BR_TTL_OUT_ENABLE]);
    }
}

} // namespace
