// QVK mutex records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "board_fixture.h"
#include "capture/acquire.h"
#include "capture/buffer_lock.h"
#include "capture/copy_buffers.h"
#include "capture/events.h"
#include "capture/post_process.h"
#include "common/qvk.h"
#include "selftest/self_test.h"
#include "serial/comms.h"

namespace {

// Each test gets a fresh error record and a mutex named "QVD Mutex", and the error texts checked
// below quote that name in brackets.
class QvkMutexTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QVL_ErrInfoCreate(&info_, nullptr), QVL_OK);
        ASSERT_EQ(QVK_MutexCreate(&mutex_, "QVD Mutex", info_), QVL_OK);
    }
    // The destroy is skipped when SetUp failed before creating the mutex and left the pointer
    // null. The error record is destroyed either way.
    void TearDown() override
    {
        if (mutex_ != nullptr) {
            EXPECT_EQ(QVK_MutexDestroy(&mutex_, info_), QVL_OK);
        }
        QVL_ErrInfoDestroy(&info_);
    }

    // Runs f on another thread and returns its status.
    template <typename F> static eStat OnOtherThread(F f)
    {
        eStat status = 0xFFFFFFFF;
        // The thread is joined at once, so the lambda's reference to status stays valid. The value
        // f wrote can be read after the join.
        std::thread([&] { status = f(); }).join();
        return status;
    }

    // Whether another thread can take and release the lock at once.
    bool FreeForOtherThreads()
    {
        // Passing nullptr as the info keeps this probe from writing into info_, whose last error
        // the tests check. If the acquire fails, its status is returned instead of a release.
        return OnOtherThread([&] {
                   eStat status = QVK_MutexAcquire(mutex_, 0, nullptr);
                   return status == QVL_OK ? QVK_MutexRelease(mutex_, nullptr) : status;
               }) == QVL_OK;
    }

    // Error record shared by every call in the fixture; LastError reads its latest code and text.
    ErrInfo* info_ = nullptr;
    // Created by SetUp and destroyed by TearDown; the tests read dwCount through it directly.
    QvkMutexInfo* mutex_ = nullptr;
};

// The mutex is not recursive: a second acquire by the holder is refused with QVL_ERR_INTERNAL
// rather than counted. A single release then leaves it free.
TEST_F(QvkMutexTest, HolderAskingAgainGets8AndOneReleaseFreesIt)
{
    ASSERT_EQ(QVK_MutexAcquire(mutex_, 100, info_), QVL_OK);
    EXPECT_EQ(QVK_MutexAcquire(mutex_, 100, info_), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError(info_).second.find("pMutexInfo [QVD Mutex] count is not 0"), std::string::npos);
    EXPECT_EQ(QVK_MutexRelease(mutex_, info_), QVL_OK);
    EXPECT_TRUE(FreeForOtherThreads());
}

TEST_F(QvkMutexTest, TimeoutReturns8000AndNamesTheLock)
{
    ASSERT_EQ(QVK_MutexAcquire(mutex_, 100, info_), QVL_OK);
    // The other thread waits only 10 and fails while this thread holds the lock. It writes its
    // timeout into the shared info_, which the next lines read.
    EXPECT_EQ(OnOtherThread([&] { return QVK_MutexAcquire(mutex_, 10, info_); }), QVL_ERR_TIMEOUT);
    auto [code, text] = LastError(info_);
    EXPECT_EQ(code, QVL_ERR_TIMEOUT);
    EXPECT_NE(text.find("Failed to Acquire Mutex due to Timeout - [QVD Mutex]"), std::string::npos);
    EXPECT_EQ(QVK_MutexRelease(mutex_, info_), QVL_OK);
}

TEST_F(QvkMutexTest, ReleaseByAnotherThreadLeavesTheHolderAlone)
{
    ASSERT_EQ(QVK_MutexAcquire(mutex_, 100, info_), QVL_OK);
    // A release from a thread that does not hold the lock fails as a system call failure. It
    // leaves dwCount at 1, so the real holder can still release.
    EXPECT_EQ(OnOtherThread([&] { return QVK_MutexRelease(mutex_, info_); }), QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_EQ(mutex_->dwCount.load(), 1u);
    // The holder still releases normally, and the lock is free afterwards.
    EXPECT_EQ(QVK_MutexRelease(mutex_, info_), QVL_OK);
    EXPECT_TRUE(FreeForOtherThreads());
}

TEST_F(QvkMutexTest, AbandonedLockIsReportedAndLeftUsable)
{
    // The thread takes the lock and ends without releasing it. The join makes sure it has exited
    // before the main thread asks.
    std::thread([&] { ASSERT_EQ(QVK_MutexAcquire(mutex_, 100, nullptr), QVL_OK); }).join();
    // Taking an abandoned lock is reported as a failure, yet the lock is not left held afterwards:
    // count 0, and other threads can take it. The caller therefore has to acquire again, as the
    // last two lines do.
    EXPECT_EQ(QVK_MutexAcquire(mutex_, 100, info_), QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_NE(LastError(info_).second.find("Got Ownership of Abandoned Mutex"), std::string::npos);
    EXPECT_EQ(mutex_->dwCount.load(), 0u);
    EXPECT_TRUE(FreeForOtherThreads());
    EXPECT_EQ(QVK_MutexAcquire(mutex_, 100, info_), QVL_OK);
    EXPECT_EQ(QVK_MutexRelease(mutex_, info_), QVL_OK);
}

TEST_F(QvkMutexTest, ReleaseOfAFreeLockGets8)
{
    // Releasing a lock nobody holds is refused because the count is 0, not 1.
    EXPECT_EQ(QVK_MutexRelease(mutex_, info_), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError(info_).second.find("pMutexInfo [QVD Mutex] count is not 1"), std::string::npos);
}

// counter is a plain int guarded only by the QVK mutex. With two threads each adding 1000, any
// lost update would leave it below 2000. The long 5000 time-out keeps contention from failing the
// acquire.
TEST_F(QvkMutexTest, LockHeldAcrossThreadsSerialises)
{
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 1000; ++i) {
            ASSERT_EQ(QVK_MutexAcquire(mutex_, 5000, nullptr), QVL_OK);
            ++counter;
            ASSERT_EQ(QVK_MutexRelease(mutex_, nullptr), QVL_OK);
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 2000);
}

// Destroy first takes the lock itself. From another thread it times out while this thread holds
// the lock, and the pointer is left as it was, so the holder can still release it.
TEST_F(QvkMutexTest, DestroyOfAHeldLockFails)
{
    ASSERT_EQ(QVK_MutexAcquire(mutex_, 100, info_), QVL_OK);
    EXPECT_EQ(OnOtherThread([&] { return QVK_MutexDestroy(&mutex_, info_); }), QVL_ERR_TIMEOUT);
    EXPECT_NE(mutex_, nullptr);
    EXPECT_NE(LastError(info_).second.find("Failed to acquire mutex"), std::string::npos);
    EXPECT_EQ(QVK_MutexRelease(mutex_, info_), QVL_OK);
}

// The stored name keeps at most 15 characters plus its terminator. For example, the 19-character
// name keeps its first 15, and a null name is stored as "". A new mutex starts with count 0, and a
// successful destroy nulls the caller's pointer.
TEST(QvkMutex, NameKeepsFifteenCharactersAndATerminator)
{
    const std::pair<const char*, const char*> cases[] = {
        {"UART A Mutex", "UART A Mutex"},
        {"123456789012345", "123456789012345"},
        {"1234567890123456789", "123456789012345"},
        {nullptr, ""},
    };
    for (const auto& [name, kept] : cases) {
        QvkMutexInfo* mutex = nullptr;
        ASSERT_EQ(QVK_MutexCreate(&mutex, name, nullptr), QVL_OK);
        EXPECT_STREQ(mutex->szName, kept);
        EXPECT_EQ(mutex->dwCount.load(), 0u);
        EXPECT_EQ(QVK_MutexDestroy(&mutex, nullptr), QVL_OK);
        EXPECT_EQ(mutex, nullptr);
    }
}

TEST(QvkMutex, BadArguments)
{
    ErrInfo* info = nullptr;
    ASSERT_EQ(QVL_ErrInfoCreate(&info, nullptr), QVL_OK);
    QvkMutexInfo* mutex = nullptr;
    // A non-null pointer that is never dereferenced; create must refuse it because the slot it
    // would fill is already set.
    QvkMutexInfo* notNull = reinterpret_cast<QvkMutexInfo*>(0x10);
    const std::pair<std::function<eStat()>, const char*> cases[] = {
        {[&] { return QVK_MutexCreate(nullptr, "x", info); }, "ppMutexInfo is NULL"},
        {[&] { return QVK_MutexCreate(&notNull, "x", info); }, "*ppMutexInfo is NOT NULL"},
        {[&] { return QVK_MutexAcquire(nullptr, 0, info); }, "pMutexInfo is NULL"},
        {[&] { return QVK_MutexRelease(nullptr, info); }, "pMutexInfo is NULL"},
        {[&] { return QVK_MutexDestroy(nullptr, info); }, "ppMutexInfo is NULL"},
        {[&] { return QVK_MutexDestroy(&mutex, info); }, "*ppMutexInfo is NULL"},
    };
    for (const auto& [call, message] : cases) {
        EXPECT_EQ(call(), QVL_ERR_INTERNAL) << message;
        // The error text quotes the failed check in double quotes, so the search includes them.
        EXPECT_NE(LastError(info).second.find(std::string("\"") + message + "\""), std::string::npos) << message;
    }
    QVL_ErrInfoDestroy(&info);
}

// The lock order: the checks are switched on for these tests whatever the
// build. A mutex of an earlier rank taken while a later one is held stops
// the process, naming both; taking them in order, or an unranked mutex, does
// not; a lock required but not held stops it too.
class QvkLockOrderTest : public ::testing::Test {
protected:
    // With the "threadsafe" death-test style, gtest re-runs the test program for each death
    // statement instead of forking the current process. This suits tests that start threads.
    void SetUp() override
    {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // The program-wide setting is saved and restored in TearDown, so the later tests see it
        // unchanged.
        wasOn_ = QVK_LockChecksEnabled();
        QVK_LockChecksEnable(true);
        // The names pick the ranks: "QVD Mutex" before "QvkBuffer Mutex" before "CDA Mutex".
        // "Serial Mutex" has rank 0, that is, no rank.
        for (auto& [mutex, name] : {std::pair{&board_, "QVD Mutex"}, std::pair{&ring_, "QvkBuffer Mutex"},
                                    std::pair{&registers_, "CDA Mutex"}, std::pair{&other_, "Serial Mutex"}}) {
            ASSERT_EQ(QVK_MutexCreate(mutex, name, nullptr), QVL_OK);
        }
    }
    void TearDown() override
    {
        // Statuses are ignored. A mutex SetUp failed to create is null here, and destroying it
        // only reports an error.
        for (QvkMutexInfo** mutex : {&board_, &ring_, &registers_, &other_}) {
            QVK_MutexDestroy(mutex, nullptr);
        }
        QVK_LockChecksEnable(wasOn_);
    }
    bool wasOn_ = false;
    QvkMutexInfo* board_ = nullptr;
    QvkMutexInfo* ring_ = nullptr;
    QvkMutexInfo* registers_ = nullptr;
    QvkMutexInfo* other_ = nullptr;
};

// Every test program's main switches the checks on for the whole run,
// whatever the build (QVL_LOCK_CHECKS=1, read on the first lock).
TEST(QvkLockChecks, TheTestProgramsRunWithThemOn)
{
    // The test program's main sets this variable, and the checks read it on the first lock.
    ASSERT_STREQ(std::getenv("QVL_LOCK_CHECKS"), "1");
    EXPECT_TRUE(QVK_LockChecksEnabled());
}

TEST_F(QvkLockOrderTest, RanksFollowTheWrittenOrder)
{
    EXPECT_LT(QVK_MutexRank("QVD Mutex"), QVK_MutexRank("QvkBuffer Mutex"));
    EXPECT_LT(QVK_MutexRank("QvkBuffer Mutex"), QVK_MutexRank("Merge Mutex"));
    EXPECT_LT(QVK_MutexRank("Merge Mutex"), QVK_MutexRank("CDA Mutex"));
    EXPECT_LT(QVK_MutexRank("CDA Mutex"), QVK_MutexRank("ErrorMutex"));
    // Rank 0 marks a name outside the order; such mutexes are exempt from the check.
    EXPECT_EQ(QVK_MutexRank("Serial Mutex"), 0u);
}

TEST_F(QvkLockOrderTest, InOrderAndUnrankedAcquisitionsPass)
{
    // Guards take their mutexes in rank order and release them in reverse when the scope ends. The
    // unranked mutex may come last, after the highest rank.
    QvkMutexGuard board(board_, 100, nullptr);
    QvkMutexGuard ring(ring_, 100, nullptr);
    QvkMutexGuard registers(registers_, 100, nullptr);
    QvkMutexGuard other(other_, 100, nullptr);
    EXPECT_EQ(board.Status(), QVL_OK);
    EXPECT_EQ(ring.Status(), QVL_OK);
    EXPECT_EQ(registers.Status(), QVL_OK);
    EXPECT_EQ(other.Status(), QVL_OK);
    QVK_MutexAssertHeld(ring_);
}

TEST_F(QvkLockOrderTest, AnEarlierRankTakenWhileALaterIsHeldStops)
{
    // The death statement runs in a child. Holding CDA Mutex and then taking the earlier-ranked
    // QVD Mutex stops it with a message naming both; the brackets are escaped for the regular
    // expression.
    EXPECT_DEATH(
        {
            QvkMutexGuard registers(registers_, 100, nullptr);
            QvkMutexGuard board(board_, 100, nullptr);
        },
        "taken against the order \\[QVD Mutex\\] while holding \\[CDA Mutex\\]");
}

// The held set is updated on release, so after registers_ is given back, taking board_ no longer
// counts as out of order.
TEST_F(QvkLockOrderTest, AReleasedLockNoLongerCounts)
{
    {
        QvkMutexGuard registers(registers_, 100, nullptr);
        ASSERT_EQ(registers.Status(), QVL_OK);
    }
    QvkMutexGuard board(board_, 100, nullptr);
    EXPECT_EQ(board.Status(), QVL_OK);
}

TEST_F(QvkLockOrderTest, ALockRequiredButNotHeldStops)
{
    // A required lock that is not held stops the process, naming it. A null mutex pointer passes
    // quietly.
    EXPECT_DEATH(QVK_MutexAssertHeld(registers_), "not held by this thread where it must be \\[CDA Mutex\\]");
    QvkMutexInfo* none = nullptr;
    QVK_MutexAssertHeld(none); // not yet created: nothing to hold
}

TEST_F(QvkLockOrderTest, AGuardThatFailsToTakeTheLockGivesNothingBack)
{
    QvkMutexGuard held(board_, 100, nullptr);
    ASSERT_EQ(held.Status(), QVL_OK);
    // The holder's second request is refused as in the non-guarded case. Because this guard holds
    // nothing, its end does not release the lock taken by held.
    QvkMutexGuard again(board_, 0, nullptr); // the holder asking again is refused
    EXPECT_EQ(again.Status(), QVL_ERR_INTERNAL);
}

// The guard's forms: a mutex not yet created guards nothing when asked
// IfCreated and is the primitive's failure otherwise; UnlessHeld leaves a
// mutex this thread holds to its holder; a try (time-out 0) of a mutex
// another thread holds fails and holds nothing.
TEST_F(QvkLockOrderTest, GuardFormsTakeWhatTheyShould)
{
    // A null mutex gives OK and holds nothing when asked IfCreated or UnlessHeld. The plain form
    // passes on the primitive's QVL_ERR_INTERNAL.
    EXPECT_EQ(QvkMutexGuard(nullptr, 0, nullptr, QvkTakeWhen::IfCreated).Status(), QVL_OK);
    EXPECT_FALSE(QvkMutexGuard(nullptr, 0, nullptr, QvkTakeWhen::UnlessHeld).Held());
    EXPECT_EQ(QvkMutexGuard(nullptr, 0, nullptr).Status(), QVL_ERR_INTERNAL);
    {
        QvkMutexGuard outer(board_, 100, nullptr, QvkTakeWhen::UnlessHeld);
        ASSERT_TRUE(outer.Held());
        {
            // This thread already holds board_, so the inner guard reports OK without taking it.
            // Its end therefore does not release the outer guard's lock.
            QvkMutexGuard inner(board_, 100, nullptr, QvkTakeWhen::UnlessHeld);
            EXPECT_EQ(inner.Status(), QVL_OK);
            EXPECT_FALSE(inner.Held());
        }
        QVK_MutexAssertHeld(board_); // the inner guard gave back nothing
        // This starts true and becomes false only if the attempt held nothing and timed out. A
        // thread that never ran its lambda would leave the test failing.
        bool tried = true;
        std::thread([&] {
            QvkMutexGuard attempt(board_, 0, nullptr);
            tried = attempt.Held() || attempt.Status() != QVL_ERR_TIMEOUT;
        }).join();
        EXPECT_FALSE(tried);
    }
    // The outer guard has ended, so a try with time-out 0 now succeeds.
    QvkMutexGuard after(board_, 0, nullptr);
    EXPECT_TRUE(after.Held());
}

// Release gives the mutex back before the scope ends, once: the guard's end
// and a second release leave it alone.
TEST_F(QvkLockOrderTest, AnEarlyReleaseGivesTheMutexBackOnce)
{
    QvkMutexGuard guard(ring_, 100, nullptr);
    ASSERT_TRUE(guard.Held());
    // Releases the mutex once; the second Release returns OK without releasing again. The guard's
    // end also gives nothing back.
    EXPECT_EQ(guard.Release(), QVL_OK);
    EXPECT_FALSE(guard.Held());
    EXPECT_EQ(guard.Release(), QVL_OK);
    // After the early release, the assertion that ring_ is held stops the child.
    EXPECT_DEATH(QVK_MutexAssertHeld(ring_), "\\[QvkBuffer Mutex\\]");
    QvkMutexGuard again(ring_, 0, nullptr);
    EXPECT_TRUE(again.Held());
}

// The library's code that must run under the board lock or a channel's ring
// lock stops when it runs without it.
TEST_F(QvkLockOrderTest, CodeThatNeedsABoardOrRingLockStopsWithoutIt)
{
    FakeBoard fake(3);
    QvdChan* channel = &fake.Channel(0);
    // The test mutexes are wired into the fake board and channel so these functions check them.
    // None of them is held, so every call must stop, naming the lock it needs.
    channel->psQvdBoard->psMutex = board_;
    channel->psBuffMutex = ring_;
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { QVD_DmaTimerStartLocked(channel); }, "QvkBuffer Mutex"},
        {[&] { QVD_DmaTimerStopLocked(channel); }, "QvkBuffer Mutex"},
        {[&] { QVK_CopyCompletion(channel, nullptr); }, "QvkBuffer Mutex"},
        {[&] { QVD_BufferPostProcess(channel, nullptr); }, "QvkBuffer Mutex"},
        {[&] { QVD_CommsUartEventEnable(channel); }, "QVD Mutex"},
        {[&] { QVD_TestPortRestore(channel); }, "QVD Mutex"},
    };
    for (const auto& [call, lock] : cases) {
        EXPECT_DEATH(call(), std::string("not held by this thread where it must be \\[") + lock + "\\]") << lock;
    }
    // The fake's pointers are cleared so it no longer refers to mutexes TearDown destroys.
    channel->psQvdBoard->psMutex = nullptr;
    channel->psBuffMutex = nullptr;
}

} // namespace
