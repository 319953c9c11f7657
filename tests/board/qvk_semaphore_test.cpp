// QVK semaphore records.
#include <gtest/gtest.h>

#include <thread>

#include "board_fixture.h"
#include "common/qvk.h"

namespace {

// The semaphore starts at count 0 with maximum 1, so a wait succeeds only after a signal.
class QvkSemaphoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QVL_ErrInfoCreate(&info_, nullptr), QVL_OK);
        ASSERT_EQ(QVK_SemaphoreCreate(&semaphore_, 0, 1, info_), QVL_OK);
    }
    void TearDown() override
    {
        // A successful destroy also nulls the fixture's pointer.
        EXPECT_EQ(QVK_SemaphoreDestroy(&semaphore_, info_), QVL_OK);
        EXPECT_EQ(semaphore_, nullptr);
        QVL_ErrInfoDestroy(&info_);
    }

    ErrInfo* info_ = nullptr;
    QvkSemInfo* semaphore_ = nullptr;
};

TEST_F(QvkSemaphoreTest, SignalThenWait)
{
    EXPECT_EQ(QVK_SemaphoreSignal(semaphore_, 1, info_), QVL_OK);
    EXPECT_EQ(QVK_SemaphoreWaitWithTimeout(semaphore_, 0, info_), QVL_OK);
}

// Signals past the maximum still return OK, but the count stays at 1. One wait succeeds, the next
// times out, and the overflow is not recorded as an error.
TEST_F(QvkSemaphoreTest, SignalBeyondMaximumCountsAsSuccessAndMerges)
{
    EXPECT_EQ(QVK_SemaphoreSignal(semaphore_, 1, info_), QVL_OK);
    EXPECT_EQ(QVK_SemaphoreSignal(semaphore_, 1, info_), QVL_OK);
    EXPECT_EQ(QVK_SemaphoreSignal(semaphore_, 5, info_), QVL_OK);
    EXPECT_EQ(QVK_SemaphoreWaitWithTimeout(semaphore_, 0, info_), QVL_OK);
    EXPECT_EQ(QVK_SemaphoreWaitWithTimeout(semaphore_, 0, info_), QVL_ERR_TIMEOUT);
    EXPECT_EQ(LastError(info_).first, QVL_OK); // nothing reported
}

TEST_F(QvkSemaphoreTest, WaitTimeoutIsNotReported)
{
    // A timed-out wait returns QVL_ERR_TIMEOUT but leaves the error record at "No Error".
    EXPECT_EQ(QVK_SemaphoreWaitWithTimeout(semaphore_, 5, info_), QVL_ERR_TIMEOUT);
    EXPECT_EQ(LastError(info_), std::make_pair(0u, std::string("No Error")));
}

TEST_F(QvkSemaphoreTest, SignalFromAnotherThreadWakesTheWaiter)
{
    // The signal may come before or after the wait begins; either way the long time-out lets the
    // wait succeed.
    std::thread signaller([&] { EXPECT_EQ(QVK_SemaphoreSignal(semaphore_, 1, nullptr), QVL_OK); });
    EXPECT_EQ(QVK_SemaphoreWaitWithTimeout(semaphore_, 10000, info_), QVL_OK);
    signaller.join();
}

TEST_F(QvkSemaphoreTest, ZeroIncrementIsRefused)
{
    // An increment of 0 is refused as an internal error.
    EXPECT_EQ(QVK_SemaphoreSignal(semaphore_, 0, info_), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError(info_).second.find("Invalid Semaphore Increment"), std::string::npos);
}

TEST(QvkSemaphore, BadArguments)
{
    QvkSemInfo* semaphore = nullptr;
    QvkSemInfo* notNull = reinterpret_cast<QvkSemInfo*>(0x10);
    EXPECT_EQ(QVK_SemaphoreCreate(nullptr, 0, 1, nullptr), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVK_SemaphoreCreate(&notNull, 0, 1, nullptr), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVK_SemaphoreDestroy(nullptr, nullptr), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVK_SemaphoreDestroy(&semaphore, nullptr), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVK_SemaphoreSignal(nullptr, 1, nullptr), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVK_SemaphoreWaitWithTimeout(nullptr, 0, nullptr), QVL_ERR_INTERNAL);
    // A maximum below the initial count is refused by the system.
    EXPECT_EQ(QVK_SemaphoreCreate(&semaphore, 2, 1, nullptr), QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_EQ(semaphore, nullptr);
}

} // namespace
