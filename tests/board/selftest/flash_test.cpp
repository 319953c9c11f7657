// The flash test: sums of the factory and user regions read through the
// paged flash window, against the sums listed for the board's model, with
// the port control put back on every path.
#include "selftest_fixture.h"

#include <cstdio>
#include <numeric>

namespace selftest {
namespace {

constexpr uint32_t kCedarFactory = 0x03AE94E1, kCedarUser = 0x02F7DB70;

class FlashTest : public SelfTest {
protected:
    // n bytes summing to sum.
    static std::vector<uint8_t> Summing(uint32_t n, uint32_t sum)
    {
        // Each byte starts at sum / n, and the first sum % n bytes get one more, so the total is
        // exactly sum: n = 4 and sum = 10 give 3, 3, 2, 2; this works only while sum / n + 1 fits
        // in a byte.
        std::vector<uint8_t> bytes(n, static_cast<uint8_t>(sum / n));
        for (uint32_t k = 0; k < sum % n; ++k) ++bytes[k];
        return bytes;
    }
    static uint32_t SumOf(uint32_t address, uint32_t length)
    {
        std::vector<uint8_t> bytes = Parts().Flash().Dump(address, length);
        // The 0u start value makes the sum a uint32_t, so it adds up the same way as the 32-bit
        // sums the boxes print.
        return std::accumulate(bytes.begin(), bytes.end(), 0u);
    }
    static std::string Hex(uint32_t v)
    {
        char text[16];
        // Eight lowercase hex digits after 0x, the form the boxes use, such as 0x00abcdef.
        std::snprintf(text, sizeof(text), "0x%08x", v);
        return text;
    }
    // Runs the test with the boxes' texts captured.
    eStat RunCaptured(std::string* boxes)
    {
        // Boxes are unquieted before stderr capture starts so their texts land in the capture,
        // then quieted again so later tests stay silent.
        QvlMessageBoxQuiet(FALSE);
        testing::internal::CaptureStderr();
        eStat status = Test(QVL_TEST_FLASH);
        *boxes = testing::internal::GetCapturedStderr();
        QvlMessageBoxQuiet(TRUE);
        return status;
    }
};

TEST_F(FlashTest, ListedSumsPassAndThePortControlIsPutBack)
{
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-CEDAR-PCI32")));
    Parts().Flash().Load(0, Summing(0x80000, kCedarFactory));
    Parts().Flash().Load(0x80000, Summing(0x80000, kCedarUser));
    // The port control is read before the run and compared after it, so a test that leaves the
    // paged window switched is caught.
    const uint32_t control = Board().Read(0x1C, 4);
    EXPECT_EQ(Test(QVL_TEST_FLASH), QVL_OK);
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
    EXPECT_EQ(Board().Read(0x1C, 4), control);
}

TEST_F(FlashTest, EachRegionIsCheckedAgainstItsOwnSum)
{
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-CEDAR-PCI32")));
    std::string boxes;
    // As the factory left the simulated flash: both sums differ, the factory one is named.
    EXPECT_EQ(RunCaptured(&boxes), QVL_ERR_OUT_OF_RANGE);
    // The expected read sum is taken from the same simulated flash, so the exact message can be
    // matched without knowing the factory contents.
    EXPECT_NE(
        boxes.find("Factory checksum failed : Expected " + Hex(kCedarFactory) + ", Read " + Hex(SumOf(0, 0x80000))),
        std::string::npos)
        << boxes;
    EXPECT_EQ(LastBox(), "QVD_TestFlash: Flash test failed");
    // With only the factory region corrected, the second run gets past it and must fail on the
    // user region, which shows that each region is compared with its own sum.
    Parts().Flash().Load(0, Summing(0x80000, kCedarFactory));
    EXPECT_EQ(RunCaptured(&boxes), QVL_ERR_OUT_OF_RANGE);
    EXPECT_NE(
        boxes.find("User checksum failed : Expected " + Hex(kCedarUser) + ", Read " + Hex(SumOf(0x80000, 0x80000))),
        std::string::npos)
        << boxes;
}

TEST_F(FlashTest, AModelWithoutReferenceSumsShowsItsSumsWithoutFailing)
{
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-BIRCH-PCI32")));
    // Three bytes written into the user region change its sum; with no reference sums the run
    // still returns QVL_OK and only reports both sums.
    Parts().Flash().Load(0x80000 + 0x1234, {1, 2, 3});
    std::string boxes;
    EXPECT_EQ(RunCaptured(&boxes), QVL_OK);
    EXPECT_EQ(LastBox(), "QVD_TestFlash: No reference sum for TW-QVL-BIRCH-PCI32 : Factory " + Hex(SumOf(0, 0x80000)) +
                             ", User " + Hex(SumOf(0x80000, 0x80000)));
}

TEST_F(FlashTest, TheUserRegionOfLargeFlashesIsReadThroughTheSecondPage)
{
    // Here each region is 0x200000 bytes and the user region starts at 0x200000; the two sums
    // differ, so the box would show them swapped if the second page were read for the factory
    // region.
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-CEDAR-PCI64", "bus_status = 0xA\n")));
    Parts().Flash().Load(0x200000, Summing(0x200000, 0x01234567));
    Parts().Flash().Load(0, Summing(0x200000, 0x00ABCDEF));
    EXPECT_EQ(Test(QVL_TEST_FLASH), QVL_OK);
    EXPECT_EQ(LastBox(),
              "QVD_TestFlash: No reference sum for TW-QVL-CEDAR-PCI64 : Factory 0x00abcdef, User 0x01234567");
}

TEST_F(FlashTest, AnUnlistedModelFails)
{
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-DOGWOOD-PE4")));
    std::string boxes;
    EXPECT_EQ(RunCaptured(&boxes), QVL_ERR_OUT_OF_RANGE);
    EXPECT_NE(boxes.find("Unknown Quorvel Model TW-QVL-DOGWOOD-PE4"), std::string::npos) << boxes;
    EXPECT_EQ(LastBox(), "QVD_TestFlash: Flash test failed");
}

TEST_F(FlashTest, AFailedReadIsReportedAndThePortControlIsPutBack)
{
    ASSERT_NO_FATAL_FAILURE(Start(Machine("TW-QVL-CEDAR-PCI32")));
    const uint32_t control = Board().Read(0x1C, 4);
    // A register access fault is armed so that a read fails partway through; the status must be
    // that failure, the port control must still be put back, and no box is shown.
    qvl::sim::ArmFault(qvl::sim::Fault::RegisterAccess, 1000);
    EXPECT_EQ(Test(QVL_TEST_FLASH), QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_EQ(Reports::Last(), "CDA_RegRead : failed to read ui32");
    EXPECT_EQ(Board().Read(0x1C, 4), control);
    EXPECT_EQ(QvlMessageBoxCount(), 0u);
}

} // namespace
} // namespace selftest
