// Calls on a channel while another thread closes and reopens it: every call
// either runs on the open channel or is refused, none touches a freed record,
// and release never waits forever on a call, not even on one that waits for
// an event or one that the event thread makes from a client callback.
#include <atomic>
#include <thread>
#include <vector>

#include "board_open_fixture.h"
#include "common/qvd_memory.h"

namespace {

constexpr u32 kWord = kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelA;
constexpr u32 kIdle = 0xC0025F01; // QVL_STATUS of a channel that does not acquire

const QvdOperationTable& Ops() { return *QVD_OperationTable(); }

// Calls made by the event thread from the client's callback.
std::atomic<int> g_callbackCalls{0};

void EventCallback(hQvl handle, u32, void*)
{
    u32 value = 0;
    Ops().pfnParameterGet(handle & ~0x00FFFF00u, QVL_STATUS, &value);
    ++g_callbackCalls;
}

class Lifetime : public BoardOpenTest {
protected:
    eStat OpenChannel()
    {
        hQvl h = 0;
        ErrInfo* info = nullptr;
        eStat status = Ops().pfnOpen(&h, kWord, &info, nullptr);
        if (status == QVL_OK) {
            handle_ = h;
        }
        return status;
    }

    // A small ring and a started acquisition whose events reach the client's
    // callback, as an application sets it up after each open.
    void StartCapture()
    {
        const std::pair<u32, u32> settings[] = {{QVL_ROI_XLENGTH, 64},
                                                {QVL_ROI_YLENGTH, 12},
                                                {QVL_ACQ_NUM_IMAGES, 2},
                                                {QVL_INTRPT_SET, QVL_INTRPT_BUFFER_READY | QVL_INTRPT_GLOBAL_ENABLE}};
        for (auto [param, value] : settings) {
            Ops().pfnParameterSet(handle_, param, &value);
        }
        Ops().pfnAcquire(handle_, QVL_START, reinterpret_cast<void*>(&EventCallback));
    }

    // Runs body(handle) on a thread until the test stops it; counts the calls
    // that succeeded.
    void Worker(std::atomic<int>& succeeded, eStat (*body)(hQvl))
    {
        workers_.emplace_back([this, &succeeded, body] {
            while (!done_) {
                if (body(handle_) == QVL_OK) {
                    ++succeeded;
                }
            }
        });
    }

    void StopWorkers()
    {
        for (std::thread& t : workers_) {
            t.join();
        }
    }

    std::atomic<hQvl> handle_{0};
    std::atomic<bool> done_{false};
    std::vector<std::thread> workers_;
};

eStat Parameters(hQvl h)
{
    u32 width = 64;
    u32 value = 0;
    eStat status = Ops().pfnParameterSet(h, QVL_ROI_XLENGTH, &width);
    if (status == QVL_OK) {
        status = Ops().pfnParameterGet(h, QVL_ROI_XLENGTH, &value);
    }
    return status == QVL_OK && value != 64 ? eStat{QVL_ERR_INTERNAL} : status;
}

eStat Acquisition(hQvl h)
{
    u32 events = 0;
    tQvlBufferEntry entry{};
    Ops().pfnAcquire(h, QVL_BUFFER_GET, &entry);
    Ops().pfnAcquire(h, QVL_ABORT, nullptr);
    Ops().pfnAcquire(h, QVL_START, reinterpret_cast<void*>(&EventCallback));
    return Ops().pfnAcquire(h, QVL_CHECK_AND_RETURN, &events);
}

// Waits for an event in semaphore mode (set up with the capture): the
// events go to the callback, so only the channel's release ends the wait.
eStat EventWait(hQvl h)
{
    u32 events = 0;
    return Ops().pfnAcquire(h, QVL_WAIT_FOR_EVENT, &events);
}

eStat Serial(hQvl h)
{
    u8 bytes[4] = {'v', '?', '\r', 0};
    u32 count = 3;
    Ops().pfnCommsTransmit(h, bytes, &count, 0);
    u32 speed = 0;
    return Ops().pfnParameterGet(h, QVL_COMMS_SPEED, &speed);
}

eStat Memory(hQvl h)
{
    void* block = nullptr;
    eStat status = Ops().pfnMemoryAlloc(h, &block, 64, 0, 0);
    if (status == QVL_OK) {
        status = Ops().pfnMemoryFree(h, &block);
    }
    QVL_FreeAndNull(&block); // the channel closed in between: the block is still the caller's
    return status;
}

TEST_F(Lifetime, CallsRacingCloseAndReopenRunOnTheOpenChannelOrAreRefused)
{
    ASSERT_EQ(OpenChannel(), QVL_OK);
    StartCapture();
    std::atomic<int> parameters{0}, acquisition{0}, waits{0}, serial{0}, memory{0};
    Worker(parameters, Parameters);
    Worker(acquisition, Acquisition);
    Worker(waits, EventWait);
    Worker(serial, Serial);
    Worker(memory, Memory);
    for (int round = 0; round < 20; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        hQvl h = handle_;
        ASSERT_EQ(Ops().pfnCameraRelease(&h), QVL_OK) << "round " << round;
        ASSERT_EQ(h, 0u);
        ASSERT_EQ(OpenBoards(), 0) << "the board goes with its only channel";
        ASSERT_EQ(OpenChannel(), QVL_OK) << "round " << round << ": the device was closed in time";
        StartCapture();
    }
    // The last release ends the wait for an event that never comes.
    done_ = true;
    hQvl h = handle_;
    ASSERT_EQ(Ops().pfnCameraRelease(&h), QVL_OK);
    StopWorkers();
    // Each kind of call ran on an open channel at some point.
    EXPECT_GT(parameters.load(), 0);
    EXPECT_GT(acquisition.load(), 0);
    EXPECT_GT(serial.load(), 0);
    EXPECT_GT(memory.load(), 0);
    // The channel works as freshly opened.
    ASSERT_EQ(OpenChannel(), QVL_OK);
    h = handle_;
    u32 state = 0;
    EXPECT_EQ(Ops().pfnAcquire(h, QVL_ABORT, nullptr), QVL_OK);
    EXPECT_EQ(Ops().pfnParameterGet(h, QVL_STATUS, &state), QVL_OK);
    EXPECT_EQ(state, kIdle);
    EXPECT_EQ(Ops().pfnCameraRelease(&h), QVL_OK);
    EXPECT_EQ(OpenBoards(), 0);
}

// A client callback that releases the channel its event came from: the
// release runs on the event thread, inside the event handling that holds the
// board, and must neither wait for itself nor free the board under it.
std::atomic<hQvl> g_releaseFromCallback{0};
std::atomic<int> g_releasedInCallback{0};

void ReleasingCallback(hQvl, u32, void*)
{
    hQvl h = g_releaseFromCallback.exchange(0);
    if (h != 0 && Ops().pfnCameraRelease(&h) == QVL_OK) {
        ++g_releasedInCallback;
    }
}

TEST_F(Lifetime, ACallbackMayReleaseItsOwnChannel)
{
    g_releasedInCallback = 0;
    for (int round = 0; round < 5; ++round) {
        ASSERT_EQ(OpenChannel(), QVL_OK);
        hQvl h = handle_;
        g_releaseFromCallback = h;
        u32 timeout = QVL_INTRPT_TIMEOUT;
        ASSERT_EQ(Ops().pfnParameterSet(h, QVL_INTRPT_SET, &timeout), QVL_OK);
        StartCapture();
        ASSERT_EQ(Ops().pfnAcquire(h, QVL_ABORT, nullptr), QVL_OK);
        ASSERT_EQ(Ops().pfnAcquire(h, QVL_START, reinterpret_cast<void*>(&ReleasingCallback)), QVL_OK);
        for (int waited = 0; g_releasedInCallback.load() <= round && waited < 10000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(g_releasedInCallback.load(), round + 1) << "no event reached the callback";
        // The board is gone once the event handling that held it returned.
        for (int waited = 0; OpenBoards() != 0 && waited < 10000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(OpenBoards(), 0);
    }
}

} // namespace
