// The toolkit's exception barrier: a piece whose container cannot grow, or
// an export whose body throws, answers IMK_ERR_NO_MEMORY and the installed
// handler hears the call.
#include "file_test_support.h"
#include "operator_new_fault.h"

namespace {

class ToolkitBarrier : public FileTest { };

TEST_F(ToolkitBarrier, AHueTableThatCannotBeAllocatedIsReported)
{
    // The table: 65536 words, the call's one allocation of that size.
    qvl::test::FailNextAllocation(65536 * sizeof(uint16_t), 65536 * sizeof(uint16_t));
    EXPECT_EQ(IMK_CK_generate_UV_to_hue_LUT(), IMK_ERR_NO_MEMORY);
    ASSERT_FALSE(qvl::test::AllocationFaultMissed());
    EXPECT_EQ(lastReport().function, "IMK_CK_generate_UV_to_hue_LUT");
    EXPECT_EQ(lastReport().code, IMK_ERR_NO_MEMORY);
    EXPECT_EQ(IMK_CK_generate_UV_to_hue_LUT(), IMK_OK); // and made once memory is there
}

TEST_F(ToolkitBarrier, AnExportWhoseBodyThrowsAnswersAndReports)
{
    // A raw file of 16-bit samples goes out through one line of width x 2
    // bytes, the call's one allocation of that size.
    constexpr uint32_t kWidth = 3001;
    const uint32_t image = makeImage(IMK_Y16, kWidth, 2, 1, 12);
    ASSERT_EQ(IMK_image_malloc_a_strip(image), 0u);
    qvl::test::FailNextAllocation(kWidth * 2, kWidth * 2);
    EXPECT_EQ(writeTo(image, "deep.raw", IMK_write_raw_data_file), IMK_ERR_NO_MEMORY);
    ASSERT_FALSE(qvl::test::AllocationFaultMissed());
    EXPECT_EQ(lastReport().function, "IMK_write_raw_data_file");
    EXPECT_EQ(lastReport().code, IMK_ERR_NO_MEMORY);
    EXPECT_EQ(writeTo(image, "deep.raw", IMK_write_raw_data_file), IMK_OK); // and written once memory is there
}

} // namespace
