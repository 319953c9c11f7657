// LUT curves against their formula, placement into slices of the LUT memory,
// the entries the board receives, and the bypass.
#include "params_fixture.h"

#include <cmath>

namespace {

// Checks LUT generation and placement. Curve fills a table of 2^bits entries through
// QVK_LutCurveGenerate, and the free tests compare it with the gain, offset, gamma and min/max
// formula. The Luts fixture applies settings to the simulated board and inspects regs->LutEntry
// and the user LUT memory at board.pvLutUser, which is laid out in slices of 0x10000 entries.
// Further tests cover refused placement, the LUT bypass and the data shift chosen per destination
// format.
std::vector<u16> Curve(u32 gain, u32 offset, u32 gamma, i32 min, i32 max, u32 bits)
{
    std::vector<u16> table(1u << bits);
    EXPECT_EQ(QVK_LutCurveGenerate(table.data(), gain, offset, gamma, min, max, bits), QVL_OK);
    return table;
}

TEST(LutCurve, IdentityWithLimits)
{
    auto t = Curve(100, 100, 100, 16, 235, 8);
    // Gain, offset and gamma of 100 give the identity, then clamped: inputs up to 16 give 16, and
    // inputs above 235 give 235.
    for (u32 i = 0; i < 256; ++i) EXPECT_EQ(t[i], i <= 16 ? 16 : std::min(i, 235u)) << i;
}

TEST(LutCurve, GainOffsetAndGammaFollowTheFormula)
{
    auto gain = Curve(200, 100, 100, 0, 255, 8);
    EXPECT_EQ(gain[0], 0);
    EXPECT_EQ(gain[255], 255);
    // Gain 200 doubles the distance from the midpoint 128, so input 100 gives 2*(100-128)+128 =
    // 72. The expected value uses an exp/log round trip and int truncation so the comparison is
    // exact.
    EXPECT_EQ(gain[100], static_cast<u16>(2 * (static_cast<int>(std::exp(std::log(100.0))) - 128) + 128));
    auto offset = Curve(100, 150, 101, 0, 1023, 10);
    // At 10 bits the midpoint is 512, and input 0 sits 512 below it; offset 150 adds 200, so entry
    // 0 is 200.
    EXPECT_EQ(offset[0], 512 + (-512) + 200);
    auto gamma = Curve(100, 100, 50, 0, 255, 8);
    // Gamma 50 squares the normalised input, so 64*64/256 is 16 in exact arithmetic. The
    // floating-point result lands just below 16, and truncation gives 15.
    EXPECT_EQ(gamma[64], 15) << "truncated, not rounded";
    for (u32 i = 1; i < 256; ++i) {
        double y = std::exp(2.0 * std::log(double(i)) - std::log(256.0));
        EXPECT_EQ(gamma[i], std::min<u32>(static_cast<u32>(y), 255)) << i;
    }
    u16 table[4];
    // Gamma 0 and a null table are both refused as internal errors.
    EXPECT_EQ(QVK_LutCurveGenerate(table, 100, 100, 0, 0, 3, 2), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVK_LutCurveGenerate(nullptr, 100, 100, 100, 0, 3, 2), QVL_ERR_INTERNAL);
}

TEST(LutCurve, LargeGainsDoNotOverflow)
{
    // All-ones gain and offset must not wrap: the ends of the 16-bit table stay clamped at 0 and
    // 65535.
    auto t = Curve(0xFFFFFFFF, 0xFFFFFFFF, 100, 0, 65535, 16);
    EXPECT_EQ(t[65535], 65535);
    EXPECT_EQ(t[0], 0);
}

class Luts : public ParamsBoard {
protected:
    // The user LUT memory, indexed by slice * 0x10000 + entry.
    u16* User() { return static_cast<u16*>(board.pvLutUser); }
};

TEST_F(Luts, FirstApplyLoadsTheIdentityIntoTheBoard)
{
    ASSERT_EQ(Apply(), QVL_OK) << LastError();
    // 8-bit mono, one tap: slice 0, each entry at 256 x i, shifted up by 8
    for (u32 i : {0u, 1u, 100u, 255u}) EXPECT_EQ(regs->LutEntry(i * 256), static_cast<u16>(i << 8)) << i;
    EXPECT_EQ(regs->LutEntry(0x10000), 0) << "slice 1 is not channel A's";
}

TEST_F(Luts, ChangingOneRecordRewritesOnlyTheEntriesThatChanged)
{
    ASSERT_EQ(Apply(), QVL_OK);
    // Fields in order are LUT, colour, tap, offset, gain, gamma, min, max and table; max 127
    // clamps every input above 127.
    QvdLutInfo info{0, 0, 0, 100, 100, 100, 0, 127, nullptr};
    ASSERT_EQ(QVD_ParameterSet(Handle(0), QVL_LUT_INFO | QVL_PARAM_APPLY, &info), QVL_OK) << LastError();
    // Input 200 is clamped to 127 and stored shifted up by 8, as in the 8-bit layout.
    EXPECT_EQ(regs->LutEntry(200 * 256), 127u << 8);
    regs->ClearWrites();
    info.dwMax = 126;
    ASSERT_EQ(QVD_ParameterSet(Handle(0), QVL_LUT_INFO | QVL_PARAM_APPLY, &info), QVL_OK);
    // Lowering max from 127 to 126 changes entry 127 and the clamped entries 128..255, so 255 -
    // 127 + 1 = 129 writes.
    EXPECT_EQ(regs->LutWrites(), 129u) << "entries 127..255 only";
}

TEST_F(Luts, ClientSettingsSurviveTheFirstApply)
{
    QvdLutInfo info{0, 0, 0, 100, 100, 100, 0, 99, nullptr};
    // Set without apply, so the record must survive the identity load done by the first apply.
    ASSERT_EQ(QVD_ParameterSet(Handle(0), QVL_LUT_INFO, &info), QVL_OK);
    ASSERT_EQ(Apply(), QVL_OK);
    EXPECT_EQ(regs->LutEntry(200 * 256), 99u << 8);
}

TEST_F(Luts, SlicesOfTapsAndChannels)
{
    chans[1]->dwState = QVD_CHAN_ACQUISITION;
    ASSERT_EQ(SetValue(QVL_CAM_SRC_DEPTH, 10, 0), QVL_OK);
    ASSERT_EQ(SetValue(QVL_CAM_HTAP_NUM, 2, 0), QVL_OK);
    // Channel A at depth 10 with two taps fills slices 0 and 1; channel B, applied next, fills
    // slice 2.
    ASSERT_EQ(Apply(0), QVL_OK) << LastError();
    ASSERT_EQ(SetValue(QVL_CAM_SRC_DEPTH, 10, 1), QVL_OK);
    ASSERT_EQ(Apply(1), QVL_OK) << LastError(1);
    // depth 10: entry i at 64 x i, shifted by 6
    for (u32 slice : {0u, 1u, 2u}) EXPECT_EQ(User()[slice * 0x10000 + 64 * 5], 5u << 6) << slice;
    // Slice 3 stays 0, so nothing beyond the three slices in use was written.
    EXPECT_EQ(User()[3 * 0x10000 + 64 * 5], 0u);
}

TEST_F(Luts, PlacementBeyondTheMemoryIsRefused)
{
    // channel B, four mono taps at depth 10: slices 1 and 5
    u32* log = chans[1]->sSettings.adwLog;
    log[L_HW_DEPTH] = 10;
    log[L_HW_HTAP_NUM] = 4;
    ASSERT_EQ(QVD_CreateLutLogChannel(chans[1], 0, 0, 0), QVL_OK);
    // The memory is zeroed first, so any partial copy made before the refusal would show.
    std::fill(User(), User() + QVD_LUT_ENTRIES, 0);
    // The refusal is reported in channel B's error text, not channel A's.
    EXPECT_EQ(QVD_LutLogToPhys(chans[1], 0, 0, 0), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError(1).find("Physical LutData Overrun"), std::string::npos) << LastError(1);
    EXPECT_EQ(User()[2 * 0x10000 + 64], 0u);
}

TEST_F(Luts, HighCameraClockOnAPciBoardBypasses)
{
    ASSERT_EQ(Apply(), QVL_OK) << LastError(); // the ring, in the simulated board's own addressing
    // Conditions: no PCI Express, the high camera clock capability, and this max clock in both the
    // setting and its shadow. Under them the requested bypass value 2 reads back as 1, and bit 13
    // of control register 0x1C is set.
    board.sCaps.dwPciExpress = 0;
    board.sCaps.dwHighCameraClock = 1;
    board.sSettings.dwCamClockMax = 0xC0029702;
    board.sSettings.dwCamClockMaxShadow = 0xC0029702;
    ASSERT_EQ(SetValue(QVL_LUT_BYPASS | QVL_PARAM_APPLY, 2), QVL_OK) << LastError();
    EXPECT_EQ(Get(QVL_LUT_BYPASS), 1u);
    u32 control = 0;
    ASSERT_TRUE(LastWrite(0x1C, control));
    EXPECT_EQ(control & (1u << 13), 1u << 13);
}

TEST_F(Luts, DataShiftByDestination)
{
    struct Case {
        u32 bands, depth, dst;
        i32 shift;
        eStat status;
    } cases[] = {{1, 10, 0xC0022601, 6, QVL_OK}, {1, 12, 0xC0022602, 0, QVL_OK},
                 {1, 10, 0xC0022613, 0, QVL_OK}, {1, 10, 0xC0022615, 4, QVL_OK},
                 {3, 8, 0xC0022609, 4, QVL_OK},  {1, 8, 0xC0022609, 0, QVL_ERR_INTERNAL},
                 {3, 8, 0xC0022617, 0, QVL_OK},  {2, 8, 0xC0022601, 0, QVL_ERR_INTERNAL}};
    for (const Case& c : cases) {
        u32* log = chans[0]->sSettings.adwLog;
        // Each case writes bands, depth and destination format straight into channel A's log,
        // without an apply.
        log[L_HW_BANDS] = c.bands;
        log[L_HW_DEPTH] = c.depth;
        log[L_HW_DST_FORMAT] = c.dst;
        // -99 marks an untouched output; it is checked only for cases expected to succeed.
        i32 shift = -99;
        EXPECT_EQ(QVD_LutGetDataShift(chans[0], &shift), c.status) << std::hex << c.dst;
        if (c.status == QVL_OK) {
            EXPECT_EQ(shift, c.shift) << std::hex << c.dst;
        }
    }
}

} // namespace
