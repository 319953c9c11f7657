// The display library's exception barrier: a call whose internals fail to
// allocate answers QVL_ERR_MALLOC_FAILED, and the report names the call and
// what was caught (a call without a display reports to the debugger output).
#include <gtest/gtest.h>

#include <string>

#include "operator_new_fault.h"
#include "platform_debug_output.h"
#include "qvs.h"

namespace {

TEST(DisplayBarrier, TheDefaultHandlerThatCannotAllocateReportsAndReturns)
{
    // The handler copies the message: a long one is the call's one large
    // allocation.
    const std::string message(1 << 20, 'm');
    QvlDebugOutputReset();
    qvl::test::FailNextAllocation(message.size());
    QVS_ErrHandlerDefault("QVS_DisplayInit", QVL_ERR_DIRECTDRAW_INIT_FAILED, message.c_str());
    ASSERT_FALSE(qvl::test::AllocationFaultMissed());
    const std::string output = QvlDebugOutput();
    EXPECT_NE(output.find("QVS_ErrHandlerDefault: Exception caught"), std::string::npos) << output;
    EXPECT_NE(output.find("0x0000000e"), std::string::npos) << output;
}

} // namespace
