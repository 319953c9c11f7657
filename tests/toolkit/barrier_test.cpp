// The toolkit's exception barrier: a piece whose container cannot grow
// answers IMK_ERR_NO_MEMORY and the installed handler hears the call.
#include "operator_new_fault.h"
#include "toolkit_fixture.h"

namespace {

class ToolkitBarrier : public ToolkitTest {};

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

} // namespace
