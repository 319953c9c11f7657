// The one-shot white balance on a channel: it measures an image of its own
// start, never one left from before, and gives the client's callback and
// event semaphore back as they were.
#include "acquire_fixture.h"

#include "params/lut.h"
#include "base/value_words.h"

namespace {

// Does nothing; only its address matters, which the test registers and then compares with the
// channel's callback after the white balance.
void ClientCallback(hQvl, u32, void*) { }

// Adds to the fixture a run of the white balance against a camera that keeps sending frames, and a
// read of a record's post state that takes the same lock as the event handling.
class WhiteBalance : public AcquireBoard {
protected:
    // Runs the white balance while another thread sends frames.
    eStat Run()
    {
        // Atomic because the frame thread reads the flag while the test thread sets it.
        std::atomic<bool> done{false};
        std::thread frames([&] {
            while (!done) {
                // The outcome of each push is ignored; frames keep coming at about one every 2 ms
                // until the white balance returns.
                dma->PushFrame(0);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        // The frame thread is stopped and joined after the white balance returns, whatever its
        // status, so it never outlives the fixture's DMA and board.
        eStat status = Acquire(QVL_AUTO_WHITE_BALANCE);
        done = true;
        frames.join();
        return status;
    }
    // A record's post state, read under the ring's lock as the event
    // handling writes it.
    u32 PostState(const QvkBuffInfo* b)
    {
        u32 state = 0;
        // The lambda runs with the ring's lock held and returns OK, since the read itself cannot
        // fail.
        QVD_UnderBufferLock(chan, [&] {
            state = b->dwPostState;
            return eStat{QVL_OK};
        });
        return state;
    }
};

TEST_F(WhiteBalance, TheClientsCallbackComesBackAndNoSignalIsLeft)
{
    // The default ring: three library buffers of 12 lines of 64 bytes.
    BuildRing({});
    ASSERT_EQ(SetValue(QVL_CAM_SRC_COL, QVD_COL_BAYER_RGGB), QVL_OK) << LastError();
    ASSERT_EQ(SetValue(QVL_DST_FORMAT, QVL_DST_FORMAT_BAYER8), QVL_OK) << LastError();
    // The apply carries the Bayer source and 8-bit Bayer destination to the channel before the
    // acquisition starts.
    ASSERT_EQ(QVD_ParameterSet(handle, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr), QVL_OK) << LastError();
    QvkBuffInfo* first = chan->psQvkBufferFirst;
    // An acquisition before leaves a filled buffer and its buffer-ready
    // signal: neither is what the white balance measures.
    ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
    ASSERT_EQ(dma->PushFrame(0), qvl::sim::BoardDma::FrameOutcome::Completed);
    // The event handling marks the buffer filled on its own, so this polls at 1 ms for up to 2000
    // tries, about two seconds.
    for (int i = 0; i < 2000 && PostState(first) != QVK_POST_FILLED; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(PostState(first), QVK_POST_FILLED);
    // The abort leaves the filled buffer and its pending buffer-ready signal behind for the white
    // balance to pass over.
    ASSERT_EQ(Acquire(QVL_ABORT), QVL_OK) << LastError();
    // The stale image's frame counter, for the check that a newer frame was measured.
    const u32 before = FrameIn(first);
    auto callback = reinterpret_cast<void*>(&ClientCallback);
    ASSERT_EQ(Acquire(QVL_REGISTER_CALLBACK, callback), QVL_OK);
    ASSERT_EQ(Run(), QVL_OK) << LastError();
    // A counter above before shows the channel's next record holds a frame sent after the abort.
    EXPECT_GT(FrameIn(chan->psQvkBufferNext), before) << "a frame of the white balance's own start";
    EXPECT_EQ(reinterpret_cast<void*>(chan->pfnEventCallback), callback);
    // A zero-timeout wait that times out shows the event semaphore holds no signal for the client
    // to pick up.
    EXPECT_EQ(QVK_SemaphoreWaitWithTimeout(chan->psEventSem, 0, nullptr), QVL_ERR_TIMEOUT) << "no signal left";
    u32 status = 0;
    ASSERT_EQ(QVD_ParameterGet(handle, QVL_STATUS, &status), QVL_OK);
    EXPECT_EQ(status, QVD_STATUS_IDLE);
}

TEST_F(WhiteBalance, AChannelThatPollsMeasuresItsOwnImageToo)
{
    BuildRing({});
    ASSERT_EQ(SetValue(QVL_CAM_SRC_COL, QVD_COL_BAYER_RGGB), QVL_OK) << LastError();
    ASSERT_EQ(SetValue(QVL_DST_FORMAT, QVL_DST_FORMAT_BAYER8), QVL_OK) << LastError();
    // Clearing the global enable makes the channel poll, so the white balance must find its events
    // by reading the board.
    ASSERT_EQ(SetValue(QVL_INTRPT_CLR | QVL_PARAM_APPLY, QVL_INTRPT_GLOBAL_ENABLE), QVL_OK) << LastError();
    const u32 framesBefore = dma->CameraOf(0).FramesSent();
    ASSERT_EQ(Run(), QVL_OK) << LastError();
    // More frames sent than before shows the camera fed this run.
    EXPECT_GT(dma->CameraOf(0).FramesSent(), framesBefore);
    EXPECT_EQ(PostState(chan->psQvkBufferNext), QVK_POST_FILLED);
}

TEST_F(WhiteBalance, AGreyDestinationWithOneLutIsRefused)
{
    BuildRing({});
    ASSERT_EQ(SetValue(QVL_CAM_SRC_COL, QVD_COL_BAYER_RGGB), QVL_OK) << LastError();
    ASSERT_EQ(SetValue(QVL_DST_FORMAT, QVL_DST_FORMAT_MONO8), QVL_OK) << LastError();
    // A Bayer source with a mono destination is refused before anything is measured.
    EXPECT_EQ(Run(), QVL_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(Reported("needs a LUT per colour")) << LastError();
    QvdLutInfo info{};
    ASSERT_EQ(QVD_ParameterGet(handle, QVL_LUT_INFO, &info), QVL_OK);
    // A gain of 100 in band 0 means the refusal left the LUT as it was.
    EXPECT_EQ(info.dwGain, 100u) << "band 0 left at the identity";
}

TEST_F(WhiteBalance, ARunningAcquisitionIsRefusedAndGoesOn)
{
    BuildRing({});
    ASSERT_EQ(SetValue(QVL_CAM_SRC_COL, QVD_COL_BAYER_RGGB), QVL_OK) << LastError();
    ASSERT_EQ(Acquire(QVL_START), QVL_OK) << LastError();
    EXPECT_EQ(Acquire(QVL_AUTO_WHITE_BALANCE), QVL_ERR_ACQUISITION_IN_PROGRESS);
    EXPECT_TRUE(Reported("Cannot perform auto white balancing while acquisition is in progress")) << LastError();
    u32 status = 0;
    ASSERT_EQ(QVD_ParameterGet(handle, QVL_STATUS, &status), QVL_OK);
    // The refusal does not stop the acquisition: the status stays non-idle.
    EXPECT_NE(status, QVD_STATUS_IDLE);
}

} // namespace
