// The application library's exception barrier: a call whose internals fail
// to allocate answers QVL_ERR_MALLOC_FAILED and the camera's handler hears
// which call and what was caught.
#include <string>
#include <vector>

#include "operator_new_fault.h"
#include "applib_fixture.h"

namespace applib_test {
namespace {

class Barrier : public AppLib { };

TEST_F(Barrier, AFailedAllocationOfAListIsReportedToTheCamerasHandler)
{
    Scene s;
    hQvl camera = 0;
    ASSERT_NO_FATAL_FAILURE(OpenQva(0, s, &camera));
    u32 user = QVL_USER_FORMAT | 0x11;
    ASSERT_EQ(QVA_ParameterSet(camera, QVL_USER_FORMAT, &user), QVL_OK) << e2e::ErrorLog::All();
    // A long list: the library's own pairs for it are the one large
    // allocation of the call.
    std::vector<uint8_t> memory(64);
    std::vector<tQvlBufferEntry> list(20000, tQvlBufferEntry{memory.data(), nullptr});
    list.push_back({nullptr, nullptr});
    e2e::ErrorLog::Clear();
    qvl::test::FailNextAllocation(256 * 1024);
    EXPECT_EQ(QVA_ParameterSet(camera, QVL_DST_PTRS_VIRT, list.data()), QVL_ERR_MALLOC_FAILED);
    ASSERT_FALSE(qvl::test::AllocationFaultMissed());
    const std::string log = e2e::ErrorLog::All();
    EXPECT_NE(log.find("QVA_ParameterSet 14: Exception caught"), std::string::npos) << log;
}

} // namespace
} // namespace applib_test
