// QVK timers: a one-shot software event through the device layer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "board_fixture.h"
#include "device_control_observer.h"
#include "common/qvk.h"

namespace {

// One event as the device layer received it: slot, command, and the first two words of the data.
struct Injection {
    u32 slot;
    u32 command;
    u32 value;
    u32 second;
};

// Records the events timers inject; can hold a callback until released.
class InjectionLog {
public:
    InjectionLog()
    {
        // Runs on the timer's callback thread. It marks entry, waits while hold_ is set, and only
        // then records the event. The data is read as at least two u32 words.
        SetDeviceControlObserver([this](u32 slot, u32 command, void* data) {
            const u32* words = static_cast<const u32*>(data);
            std::unique_lock<std::mutex> lock(lock_);
            entered_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !hold_; });
            injections_.push_back({slot, command, words[0], words[1]});
            changed_.notify_all();
            return 0u;
        });
    }
    // Cleared because the observer captures this.
    ~InjectionLog() { SetDeviceControlObserver({}); }

    // Holding keeps a callback blocked in the observer, between entry and recording, until
    // Hold(false).
    void Hold(bool hold)
    {
        std::lock_guard<std::mutex> lock(lock_);
        hold_ = hold;
        changed_.notify_all();
    }
    void WaitEntered()
    {
        std::unique_lock<std::mutex> lock(lock_);
        changed_.wait(lock, [this] { return entered_; });
    }
    // Bounded at 10 seconds, so a timer that never fires fails the test instead of hanging it.
    bool WaitCount(size_t count)
    {
        std::unique_lock<std::mutex> lock(lock_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return injections_.size() >= count; });
    }
    std::vector<Injection> Injections()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return injections_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool hold_ = false;
    bool entered_ = false;
    std::vector<Injection> injections_;
};

// log_ is a member built before SetUp, so the observer is in place before any timer starts.
class QvkTimerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(QVL_ErrInfoCreate(&info_, nullptr), QVL_OK);
        ASSERT_EQ(QVK_TimerCreate(&timer_, info_), QVL_OK);
        EXPECT_EQ(timer_->hTimer, nullptr);
        EXPECT_EQ(timer_->dwPeriod, 0u);
    }
    void TearDown() override
    {
        // Only a timer still holding a handle is stopped, since Stop on a stopped timer reports an
        // error. Destroy refuses a running timer.
        if (timer_ != nullptr && timer_->hTimer != nullptr) {
            QVK_TimerStop(timer_, nullptr);
        }
        EXPECT_EQ(QVK_TimerDestroy(&timer_, info_), QVL_OK);
        QVL_ErrInfoDestroy(&info_);
    }

    // Sets the slot, the period and the event word injected when the timer fires.
    void Arm(u32 period)
    {
        timer_->dwDevice = 5;
        timer_->dwPeriod = period;
        timer_->dwValue = QVL_INTRPT_TIMEOUT;
    }

    InjectionLog log_;
    ErrInfo* info_ = nullptr;
    QvkTimerInfo* timer_ = nullptr;
};

TEST_F(QvkTimerTest, FiringInjectsTheEventWord)
{
    // After firing once, the timer keeps its handle. A second start is refused until a stop
    // deletes the handle, and then it can be started again.
    Arm(1);
    ASSERT_EQ(QVK_TimerStart(timer_, info_), QVL_OK);
    ASSERT_TRUE(log_.WaitCount(1));
    auto injections = log_.Injections();
    EXPECT_EQ(injections[0].slot, 5u);
    EXPECT_EQ(injections[0].command, CDA_CTRL_EVENT_PUT);
    EXPECT_EQ(injections[0].value, QVL_INTRPT_TIMEOUT);
    EXPECT_EQ(injections[0].second, 0u);
    // A fired timer keeps its handle until it is stopped.
    EXPECT_NE(timer_->hTimer, nullptr);
    EXPECT_EQ(QVK_TimerStart(timer_, info_), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError(info_).second.find("Timer already started"), std::string::npos);
    EXPECT_EQ(QVK_TimerStop(timer_, info_), QVL_OK);
    // Stopped, it may be started again.
    ASSERT_EQ(QVK_TimerStart(timer_, info_), QVL_OK);
    ASSERT_TRUE(log_.WaitCount(2));
    EXPECT_EQ(QVK_TimerStop(timer_, info_), QVL_OK);
}

TEST_F(QvkTimerTest, PeriodZeroNeverStarts)
{
    // A period of 0 makes start return OK without creating a timer, so the stop that follows finds
    // nothing to stop.
    Arm(0);
    EXPECT_EQ(QVK_TimerStart(timer_, info_), QVL_OK);
    EXPECT_EQ(timer_->hTimer, nullptr);
    EXPECT_EQ(QVK_TimerStop(timer_, info_), QVL_ERR_INTERNAL);
    EXPECT_NE(LastError(info_).second.find("Timer already stopped"), std::string::npos);
}

TEST_F(QvkTimerTest, DestroyRefusesARunningTimer)
{
    // The long period keeps the timer running, so destroy refuses it and leaves the pointer set.
    Arm(60000);
    ASSERT_EQ(QVK_TimerStart(timer_, info_), QVL_OK);
    EXPECT_EQ(QVK_TimerDestroy(&timer_, info_), QVL_ERR_INTERNAL);
    EXPECT_NE(timer_, nullptr);
    EXPECT_NE(LastError(info_).second.find("Timer still running"), std::string::npos);
    EXPECT_EQ(QVK_TimerStop(timer_, info_), QVL_OK);
}

TEST_F(QvkTimerTest, StopDeletesAStartedTimerWhosePeriodWasCleared)
{
    // Stop goes by the handle, not the period, so clearing the period after the start does not
    // keep Stop from deleting the timer.
    Arm(60000);
    ASSERT_EQ(QVK_TimerStart(timer_, info_), QVL_OK);
    timer_->dwPeriod = 0;
    EXPECT_EQ(QVK_TimerStop(timer_, info_), QVL_OK);
    EXPECT_EQ(timer_->hTimer, nullptr);
}

TEST_F(QvkTimerTest, StopWaitsForARunningCallback)
{
    // The callback is held inside the observer. Stop on another thread must block until the
    // callback finishes, so after 50 ms it has not returned. Once released, exactly one injection
    // is recorded by the time Stop returns.
    log_.Hold(true);
    Arm(1);
    ASSERT_EQ(QVK_TimerStart(timer_, info_), QVL_OK);
    log_.WaitEntered();
    std::atomic<bool> stopped{false};
    size_t injectedWhenStopped = 0;
    std::thread stopper([&] {
        EXPECT_EQ(QVK_TimerStop(timer_, nullptr), QVL_OK);
        injectedWhenStopped = log_.Injections().size();
        stopped = true;
    });
    // Give a stop that does not wait the chance to return early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopped.load());
    log_.Hold(false);
    stopper.join();
    EXPECT_EQ(injectedWhenStopped, 1u);
}

TEST(QvkTimer, BadArguments)
{
    QvkTimerInfo* timer = nullptr;
    QvkTimerInfo* notNull = reinterpret_cast<QvkTimerInfo*>(0x10);
    EXPECT_EQ(QVK_TimerCreate(nullptr, nullptr), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVK_TimerCreate(&notNull, nullptr), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVK_TimerDestroy(nullptr, nullptr), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVK_TimerDestroy(&timer, nullptr), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVK_TimerStart(nullptr, nullptr), QVL_ERR_INTERNAL);
    EXPECT_EQ(QVK_TimerStop(nullptr, nullptr), QVL_ERR_INTERNAL);
}

} // namespace
