// Selectors, the bus walk through the test register pair, the operator's
// bus questions and the bus facts.
#include "selftest_fixture.h"

namespace selftest {
namespace {

// Every case starts on a freshly booted DOGWOOD-PE4 machine.
class PciTest : public SelfTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-DOGWOOD-PE4"))); }
    // Writes of the bus test word since the start.
    static std::vector<uint32_t> BusTestWrites()
    {
        std::vector<uint32_t> words;
        for (const qvl::sim::RegisterWrite& w : qvl::sim::RegistersOf(Board())->Writes())
            if (w.offset == 0x280010) words.push_back(w.value);
        return words;
    }
};

TEST_F(PciTest, SelectorsOutsideTheTableAreRefused)
{
    // Each selector is near valid ones but not in the table; the report is cleared before each, so
    // a message left from an earlier selector cannot pass the check.
    for (eTest gap : {0xC0050500u, 0xC0050900u, 0xC0050D00u, 0xC0050000u, 0xC0051000u, 0xC0050101u}) {
        Reports::Last().clear();
        EXPECT_EQ(Test(gap), QVL_ERR_INTERNAL) << std::hex << gap;
        EXPECT_EQ(Reports::Last(), "Unrecognised eTest value") << std::hex << gap;
    }
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
}

TEST_F(PciTest, WalkingOnesPassesOnTheComplementPair)
{
    qvl::sim::RegistersOf(Board())->ClearWrites();
    EXPECT_EQ(Test(QVL_TEST_PCI_WALK), QVL_OK);
    std::vector<uint32_t> expected;
    // One set bit walking from bit 31 down to bit 0: 32 writes, all made when every read back is
    // the complement.
    for (uint32_t bit = 0x80000000u; bit != 0; bit >>= 1) expected.push_back(bit);
    EXPECT_EQ(BusTestWrites(), expected);
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
}

TEST_F(PciTest, ARegisterThatEchoesFailsTheWalkAtItsFirstStep)
{
    // With echo on, the read back equals the written word, so the first comparison fails and only
    // 0x80000000 is ever written.
    Parts().SetBusTestEcho(true);
    qvl::sim::RegistersOf(Board())->ClearWrites();
    EXPECT_EQ(Test(QVL_TEST_PCI_WALK), QVL_ERR_OUT_OF_RANGE);
    EXPECT_EQ(BusTestWrites(), std::vector<uint32_t>{0x80000000u});
    EXPECT_EQ(LastBox(), "QVD_TestPciWalk: PCI bus walking ones test failed");
}

TEST_F(PciTest, AFailedReadEndsTheWalkWithItsStatus)
{
    qvl::sim::ArmFault(qvl::sim::Fault::RegisterAccess, 2); // the first read back
    eStat status = Test(QVL_TEST_PCI_WALK);
    // The status must be the read's own failure, neither a pass nor the comparison failure, and no
    // box is shown.
    EXPECT_NE(status, QVL_OK);
    EXPECT_NE(status, QVL_ERR_OUT_OF_RANGE);
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
}

TEST_F(PciTest, BusQuestionsFollowTheStatusBitAndTheOperatorsAnswer)
{
    struct Case {
        eTest test;
        uint32_t bit;
        const char* caption;
        const char* whenSet;
        const char* whenClear;
        const char* failed;
    } cases[] = {
        {QVL_TEST_PCI_CLOCK, 0x1, "QVD_TestPciClock",
         "The board has detected a 66MHz capable PCI bus. Is this correct?",
         "The board has detected a 33MHz capable PCI bus. Is this correct?", "PCI clock test failed"},
        {QVL_TEST_PCI_VIO, 0x2, "QVD_TestPciVio", "The board has detected a 3V3 signalling PCI bus. Is this correct?",
         "The board has detected a 5V signalling PCI bus. Is this correct?", "PCI voltage level test failed"},
        {QVL_TEST_PCI_WIDTH, 0x8, "QVD_TestPciWidth", "The board has detected a 64 bit PCI bus. Is this correct?",
         "The board has detected a 32 bit PCI bus. Is this correct?", "PCI bus width test failed"},
        {QVL_TEST_CHAIN_JUMP, 0x4, "QVD_TestChainJump", "The M S jumper is set to Master. Is this correct?",
         "The M S jumper is set to Slave. Is this correct?", "Master/Slave chaining jumper test failed"},
    };
    for (const Case& c : cases)
        for (bool set : {false, true}) {
            // Every other bit set the other way, so that only this one decides.
            Parts().SetBusStatus(set ? c.bit : (0xF & ~c.bit));
            std::string question = std::string(c.caption) + ": " + (set ? c.whenSet : c.whenClear);
            QvlMessageBoxReset();
            // A yes answer passes with exactly one box, the question; the reset clears the count
            // between answers.
            QvlMessageBoxScript(IDYES);
            EXPECT_EQ(Test(c.test), QVL_OK) << question;
            EXPECT_EQ(LastBox(), question);
            EXPECT_EQ(QvlMessageBoxCount(), 1u);
            QvlMessageBoxReset();
            // A no answer fails, and a second box naming the failure follows the question, so the
            // count is 2.
            QvlMessageBoxScript(IDNO);
            EXPECT_EQ(Test(c.test), QVL_ERR_OUT_OF_RANGE) << question;
            EXPECT_EQ(LastBox(), std::string(c.caption) + ": " + c.failed);
            EXPECT_EQ(QvlMessageBoxCount(), 2u);
        }
}

TEST_F(PciTest, BusFactsArePackedFromTheStatusBits)
{
    // Each status bit lands on its own fact bit: 0x1 gives 0x8, 0x2 gives 0x1, 0x4 stays 0x4 and
    // 0x8 gives 0x2; 0x1F gives the same 0xF as 0xF, so bits above the low four are ignored.
    const std::pair<uint32_t, u32> cases[] = {{0x0, 0x0}, {0x1, 0x8}, {0x2, 0x1}, {0x4, 0x4},
                                              {0x8, 0x2}, {0xF, 0xF}, {0x1F, 0xF}};
    for (auto [status, facts] : cases) {
        Parts().SetBusStatus(status);
        // A sentinel that matches none of the expected facts shows that the result was written.
        u32 result = 0xDEAD;
        EXPECT_EQ(Test(QVL_TEST_PCI_GET, &result), QVL_OK);
        EXPECT_EQ(result, facts) << std::hex << status;
    }
    Reports::Last().clear();
    // Without a result pointer the call is refused with an internal error and a message.
    EXPECT_EQ(Test(QVL_TEST_PCI_GET, nullptr), QVL_ERR_INTERNAL);
    EXPECT_EQ(Reports::Last(), "NULL result pointer");
}

} // namespace
} // namespace selftest
