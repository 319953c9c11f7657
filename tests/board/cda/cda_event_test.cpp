// The event thread: software and board events reach the installed
// callback; device control; closing with requests pending.
#include "cda_fixture.h"

#include <condition_variable>
#include <cstring>
#include <thread>

#include "device_io.h"

namespace {

// Collects delivered events; can hold the event thread inside the callback.
class EventLog {
public:
    // Stores the event under the lock and wakes WaitCount, then blocks while hold_ is set, so a
    // test can keep the event thread inside the callback until Hold(false); context must be the
    // EventLog that was installed with the callback.
    static void Callback(u32 slot, u32 word0, u32 word1, void* context)
    {
        auto* log = static_cast<EventLog*>(context);
        std::unique_lock<std::mutex> l(log->lock_);
        log->events_.push_back({slot, word0, word1});
        log->changed_.notify_all();
        // The wait releases lock_ while it blocks, so WaitCount, Hold and Events can still run
        // from the test thread during the hold.
        log->changed_.wait(l, [&] { return !log->hold_; });
    }
    // Returns false if fewer than n events have arrived after ten seconds, so a lost event fails
    // the ASSERT instead of hanging the test.
    bool WaitCount(size_t n)
    {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, std::chrono::seconds(10), [&] { return events_.size() >= n; });
    }
    // notify_all is needed so that a callback already blocked on hold_ rechecks it and returns.
    void Hold(bool hold)
    {
        std::lock_guard<std::mutex> l(lock_);
        hold_ = hold;
        changed_.notify_all();
    }
    // Returns a copy taken under the lock, so the caller can index it while the event thread keeps
    // appending.
    std::vector<std::array<u32, 3>> Events()
    {
        std::lock_guard<std::mutex> l(lock_);
        return events_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::array<u32, 3>> events_;
    bool hold_ = false;
};

// Every test here starts with board 1 open and this fixture's log installed as the callback
// context.
class CdaEvents : public CdaMachine {
protected:
    void SetUp() override
    {
        CdaMachine::SetUp();
        ASSERT_EQ(Open(Request(1), slot), 0u);
        ASSERT_EQ(CDA_EventHandlerInstall(slot, &EventLog::Callback, &log), 0u);
        // Interrupts of both channels for every event but the test event.
        ASSERT_EQ(CDA_RegWrite(slot, CDA_OP_UI32, 0x000, 0xFFFEFFFE), 0u);
        // The flush sends the queued interrupt-enable write, so the board can raise interrupts
        // before the first test step.
        ASSERT_EQ(CDA_RegFlush(slot), 0u);
    }
    // Only the first of the two words carries the value; tests then see it as word0 of a delivered
    // event, with word1 zero.
    u32 Put(u32 value)
    {
        u32 words[2] = {value, 0};
        return CDA_DeviceControl(slot, CDA_CTRL_EVENT_PUT, words);
    }
    u32 slot = 0;
    EventLog log;
};

// Each WaitCount completes before the next event is raised, which fixes the delivery order the
// three checks expect.
TEST_F(CdaEvents, SoftwareAndBoardEventsReachTheCallbackInOrder)
{
    ASSERT_EQ(Put(0x800), 0u);
    ASSERT_TRUE(log.WaitCount(1));
    BoardModel(0).RaiseEvents(0x00020002);
    ASSERT_TRUE(log.WaitCount(2));
    ASSERT_EQ(Put(0x08000000), 0u);
    ASSERT_TRUE(log.WaitCount(3));
    auto events = log.Events();
    EXPECT_EQ(events[0], (std::array<u32, 3>{slot, 0x800, 0}));
    EXPECT_EQ(events[1], (std::array<u32, 3>{slot, 0x00020002, 0}));
    EXPECT_EQ(events[2], (std::array<u32, 3>{slot, 0x08000000, 0}));
}

// The fault is armed while the thread is held in the callback, so the thread's next request, made
// after Hold(false), is the one that fails; AwaitEventRequests then waits for the retried request
// to be parked before Put runs.
TEST_F(CdaEvents, AFailedEventRequestIsIssuedAgain)
{
    log.Hold(true);
    ASSERT_EQ(Put(0x1), 0u);
    ASSERT_TRUE(log.WaitCount(1)); // the thread is inside the callback
    qvl::sim::ArmFault(qvl::sim::Fault::Request, 1);
    log.Hold(false); // its next request fails; it pauses and asks again
    AwaitEventRequests(1);
    ASSERT_EQ(Put(0x2), 0u) << "the armed fault struck the event thread's request";
    ASSERT_TRUE(log.WaitCount(2));
    EXPECT_EQ(log.Events()[1][1], 0x2u);
}

// Both events are raised against the same board: 0x40 while disabled and 0x20 after enabling
// arrive together as a single event word 0x60.
TEST_F(CdaEvents, DisabledEventsWaitOnTheBoardUntilEnabled)
{
    u32 off = 0, on = 1;
    ASSERT_EQ(CDA_DeviceControl(slot, CDA_CTRL_EVENT_ENABLE, &off), 0u);
    BoardModel(0).RaiseEvents(0x40);
    machine->DrainInterrupts();
    ASSERT_EQ(CDA_DeviceControl(slot, CDA_CTRL_EVENT_ENABLE, &on), 0u);
    BoardModel(0).RaiseEvents(0x20);
    ASSERT_TRUE(log.WaitCount(1));
    EXPECT_EQ(log.Events()[0][1], 0x60u) << "the interrupt was not taken while disabled";
}

// The first four cases are refused with CDA_ERR_BAD_PARAM and must each log their message;
// CONFIG_RESTORE succeeds with a null data pointer but is refused with a non-null one.
TEST_F(CdaEvents, DeviceControlChecksItsArguments)
{
    struct Case {
        u32 command;
        void* data;
        u32 status;
        const char* message;
    } cases[] = {
        {0xCD060001, nullptr, CDA_ERR_BAD_PARAM, "Incorrect setting/parameter (failed 'magic number' check)"},
        {0xCD050002, nullptr, CDA_ERR_BAD_PARAM, "Invalid DeviceControl command)"},
        {CDA_CTRL_CONFIG_RESTORE, &slot, CDA_ERR_BAD_PARAM, "Invalid data ptr)"},
        {CDA_CTRL_EVENT_PUT, nullptr, CDA_ERR_BAD_PARAM, "Invalid data ptr)"},
        {CDA_CTRL_CONFIG_RESTORE, nullptr, 0, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CDA_DeviceControl(slot, c.command, c.data), c.status) << std::hex << c.command;
        if (c.message != nullptr) {
            // Has compares whole messages, so each expected string has to match the logged text
            // character for character.
            EXPECT_TRUE(ReportLog::Get().Has(c.message)) << c.message;
        }
    }
    qvl::sim::ArmFault(qvl::sim::Fault::Request, 1);
    // With a request fault armed, the same call that succeeded in the last case fails with
    // CDA_ERR_SYSTEM.
    EXPECT_EQ(CDA_DeviceControl(slot, CDA_CTRL_CONFIG_RESTORE, nullptr), CDA_ERR_SYSTEM);
    EXPECT_TRUE(ReportLog::Get().Has("Driver call failed (DeviceControl ioctl)"));
}

TEST_F(CdaEvents, ComPortNamesComeFromTheDriver)
{
    uint16_t names[128] = {128};
    ASSERT_EQ(CDA_DeviceControl(slot, CDA_CTRL_COMM_PORTS, names), 0u);
    // The fixture configures board0 as "COM3, COM4", and the driver returns them as COM4 then
    // COM3, each ending in 0, with one more 0 after the last name.
    const uint16_t expected[] = {'C', 'O', 'M', '4', 0, 'C', 'O', 'M', '3', 0, 0};
    EXPECT_EQ(std::memcmp(names, expected, sizeof expected), 0);
}

TEST_F(CdaEvents, CloseEndsTheEventThreadAndReleasesTheDevice)
{
    size_t files = qvl::dev::OpenFileCount();
    HANDLE thread = Record(slot)->hEventThread;
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(GetThreadPriority(thread), THREAD_PRIORITY_HIGHEST);
    // Close must end the event thread in time; afterwards the open-file count drops by exactly one
    // and the same board can be opened again.
    ASSERT_EQ(Close(slot), 0u) << "the parked request is cancelled and the thread ends in time";
    EXPECT_EQ(qvl::dev::OpenFileCount(), files - 1);
    u32 again = 0;
    EXPECT_EQ(Open(Request(1), again), 0u);
}

TEST_F(CdaEvents, ACloseThatOutwaitsTheCallbackReportsTheTermination)
{
    log.Hold(true);
    ASSERT_EQ(Put(0x1), 0u);
    ASSERT_TRUE(log.WaitCount(1)); // the event thread is inside the callback
    // The close fails with CDA_ERR_SYSTEM while the event thread is held inside the callback.
    EXPECT_EQ(Close(slot), CDA_ERR_SYSTEM);
    log.Hold(false); // the thread goes on, finds its device closed and ends
    u32 again = 0;
    ASSERT_EQ(Open(Request(1), again), 0u);
    ASSERT_EQ(CDA_EventHandlerInstall(again, &EventLog::Callback, &log), 0u);
    // slot is switched to the new open so that Put talks to the new device; the old slot has
    // already left the tear-down list through Close.
    slot = again;
    ASSERT_EQ(Put(0x3), 0u);
    ASSERT_TRUE(log.WaitCount(2));
    EXPECT_EQ(log.Events()[1], (std::array<u32, 3>{again, 0x3, 0}));
    EXPECT_EQ(log.Events().size(), 2u) << "only the new thread delivers";
}

} // namespace
