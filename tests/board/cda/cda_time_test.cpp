// Time stamps and deadlines, on the manual platform clock.
#include <gtest/gtest.h>

#include "cda/cda.h"
#include "platform_clock.h"

namespace {

class CdaTime : public ::testing::Test {
protected:
    void TearDown() override { QvlClockUseReal(); }
};

TEST_F(CdaTime, TimeoutTable)
{
    struct Case {
        u32 now;
        u32 deadline;
        u32 expired;
    } cases[] = {
        {0x5000, 0x5000 - 1, 1},
        {0x5000, 0x5000 + 1, 0},
        {0x50000000, 0x50000000 - 0x40000001, 0}, // far behind: taken as wrapped ahead
        {0x50000000, 0x50000000 - 0x40000000, 1},
        {0x10, 0xFFFFFFF0, 1}, // passed across the wrap
        {0xFFFFFFF5, 0x10, 0}, // ahead across the wrap
        {0x7000, 0x7000, 1},
    };
    for (const Case& c : cases) {
        // The manual clock counts from 2^32 so that timeGetTime can show any value.
        QvlClockUseManual(0x100000000ull + c.now);
        u32 stamp = 0, expired = 7;
        ASSERT_EQ(CDA_GetTimeStamp(0, &stamp), 0u);
        ASSERT_EQ(stamp, c.now);
        ASSERT_EQ(CDA_Timeout(0, c.deadline, &expired), 0u);
        EXPECT_EQ(expired, c.expired) << std::hex << c.now << " " << c.deadline;
    }
    EXPECT_EQ(CDA_Timeout(0, 0, nullptr), CDA_ERR_BAD_PARAM);
}

} // namespace
