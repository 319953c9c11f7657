// The on-board RAM test: walking ones and zeros, then a pseudo-random fill
// of every word, at the width and depth the model's capability record gives.
#include "selftest_fixture.h"

#include <vector>

namespace selftest {
namespace {

// The fill's generator.
uint32_t Lcg(uint32_t& state)
{
    // The state wraps modulo 2^32 and bits 16 to 30 are returned, so values run from 0 to 0x7FFF;
    // from state 0 the state becomes 2531011 and the first value is 38.
    state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFF;
}

class RamTest : public SelfTest { };

TEST_F(RamTest, EveryWordHoldsTheFillAtTheModelsWidthAndDepth)
{
    struct Case {
        const char* model;
        uint32_t bits, words;
    } cases[] = {{"TW-QVL-DOGWOOD-PE4", 32, 0x40000}, {"TW-QVL-DOGWOOD-PE1", 16, 0x40000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_NO_FATAL_FAILURE(Start(Machine(c.model)));
        ASSERT_EQ(Parts().RamWidthBits(), c.bits);
        const uint32_t control = Board().Read(0x1C, 4);
        EXPECT_EQ(Test(QVL_TEST_ZBT), QVL_OK);
        EXPECT_EQ(QvlMessageBoxCount(), 0u);
        EXPECT_EQ(Board().Read(0x1C, 4), control) << "the port control as the register image has it";
        // The generator is replayed from state 0 in word order; the first word that differs is
        // reported and the loop stops instead of flooding failures.
        uint32_t state = 0;
        for (uint32_t n = 0; n < c.words; ++n) {
            const uint32_t want = Lcg(state);
            if (Parts().RamWord(n) != want) {
                ADD_FAILURE() << "word " << n;
                break;
            }
        }
        // The machine is torn down so that the next case can boot its own.
        TearDown();
    }
}

TEST_F(RamTest, AWordThatReadsWrongOnceAndRightAfterPasses)
{
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-DOGWOOD-PE4")));
    // Word 0x1234 reads wrong only once; the test reads again and passes.
    Parts().SetRamReadFault(0x1234, 1);
    EXPECT_EQ(Test(QVL_TEST_ZBT), QVL_OK);
    Parts().SetRamReadFault(0, 1); // the data-bus walks read word 0
    EXPECT_EQ(Test(QVL_TEST_ZBT), QVL_OK);
}

TEST_F(RamTest, AWordThatReadsWrongTwiceFailsItsPhase)
{
    struct Case {
        uint32_t word;
        const char* message;
    } cases[] = {{0, "QVD_TestZbt: ZBT data bus walking ones test failed"},
                 {0x3FFFF, "QVD_TestZbt: ZBT address bus pseudo-random data test failed"}};
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-DOGWOOD-PE4")));
    const uint32_t control = Board().Read(0x1C, 4);
    for (const Case& c : cases) {
        Parts().SetRamReadFault(c.word, 2);
        EXPECT_EQ(Test(QVL_TEST_ZBT), QVL_ERR_OUT_OF_RANGE);
        EXPECT_EQ(LastBox(), c.message);
        // The port control is restored on the failing path too.
        EXPECT_EQ(Board().Read(0x1C, 4), control);
    }
}

TEST_F(RamTest, AFailedReadEndsTheTestWithItsStatusAndPutsThePortBack)
{
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-DOGWOOD-PE4")));
    const uint32_t control = Board().Read(0x1C, 4);
    // A register access fault is armed so a read fails mid-test; its status must come back rather
    // than the comparison failure.
    qvl::sim::ArmFault(qvl::sim::Fault::RegisterAccess, 500);
    eStat status = Test(QVL_TEST_ZBT);
    EXPECT_NE(status, QVL_OK);
    EXPECT_NE(status, QVL_ERR_OUT_OF_RANGE);
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
    EXPECT_EQ(Board().Read(0x1C, 4), control);
}

// The test's patterns go through the memory the LUT is loaded into: the next
// apply writes the whole LUT again, and the curves are what they were.
TEST_F(RamTest, TheNextApplyLoadsTheLutAgain)
{
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-DOGWOOD-PE4")));
    // Forces an apply of the internal destination while the clock ticks, then samples every 97th
    // of the 0x40000 LUT entries.
    auto applyAndRead = [&] {
        u32 internal = QVL_DST_PTR_INTERNAL;
        EXPECT_EQ(qvltest::WhileTicking([&] {
                      return QVL_ParameterSet(camera_, QVL_DST_PTR_TYPE | QVL_PARAM_APPLY | QVL_PARAM_FORCE, &internal);
                  }),
                  QVL_OK)
            << Reports::Last();
        std::vector<uint16_t> entries;
        for (uint32_t n = 0; n < 0x40000; n += 97) entries.push_back(Parts().Lut().Entry(n));
        return entries;
    };
    const std::vector<uint16_t> loaded = applyAndRead();
    ASSERT_EQ(Test(QVL_TEST_ZBT), QVL_OK);
    // The entries after the RAM test overwrote the memory must equal those loaded before it.
    EXPECT_EQ(applyAndRead(), loaded);
}

} // namespace
} // namespace selftest
