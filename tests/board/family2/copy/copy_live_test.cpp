// Copy mode end to end, as an application sees it through the core library
// on the simulated machine: frames of a CoaXPress camera reach library and
// caller buffers whole and in order, a client that never hands a buffer back
// keeps it while later frames are dropped, and ten thousand frames go
// through a ring of four with none lost or misattributed.
#include "live_machine.h"
#include "corelib_open.h"

namespace copylive {
namespace {

using e2e::ErrorLog;
using e2e::Recorder;
using e2e::Scene;

constexpr u32 kTeak = 0xC001500Au;

class CopyLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(live_.Boot(&error)) << error;
    }
    void TearDown() override
    {
        for (auto& r : recorders_)
            if (r->camera != 0) {
                QVL_Acquire(r->camera, QVL_ABORT, nullptr);
                QVL_Close(&r->camera);
                QVL_Destroy(&r->camera);
            }
        live_.Shutdown();
    }

    qvl::sim::Family2Acquisition& Board() { return live_.Acquisition(); }
    static eStat Set(hQvl camera, eParam param, u32 value) { return QVL_ParameterSet(camera, param, &value); }

    // Channel A opened, its camera and region set, in copy mode (or not),
    // with caller buffers when callerBuffers is given.
    Recorder& Open(const Scene& s, u32 blocking, std::vector<tQvlBufferEntry>* callerBuffers = nullptr)
    {
        Recorder& r = *recorders_.emplace_back(std::make_unique<Recorder>());
        EXPECT_EQ(QVL_Create(&r.camera, ErrorLog::Handler), QVL_OK);
        EXPECT_TRUE(qvltest::SetOpenWords(r.camera, kTeak, QVL_CHANNEL_A, QVL_MODE_ACQ_ONLY));
        EXPECT_EQ(qvltest::OpenTicking(r.camera), QVL_OK) << ErrorLog::All();
        Board().CameraOf(0).Configure(s.camera);
        const std::pair<eParam, u32> settings[] = {
            {QVL_CAM_SRC_DEPTH, s.camera.bits},
            {QVL_CAM_ACTIVE_XLENGTH, s.camera.width},
            {QVL_CAM_ACTIVE_YLENGTH, s.camera.height},
            {QVL_ROI_XLENGTH, s.Width()},
            {QVL_ROI_YLENGTH, s.Height()},
            {QVL_DST_FORMAT, s.format},
            {QVL_ACQ_NUM_IMAGES, s.ring},
            {QVL_ACQ_BLOCKING, blocking},
        };
        for (const auto& [param, value] : settings) EXPECT_EQ(Set(r.camera, param, value), QVL_OK) << ErrorLog::All();
        if (callerBuffers != nullptr) {
            EXPECT_EQ(Set(r.camera, QVL_DST_PTR_TYPE, QVL_DST_PTR_USER_VIRT), QVL_OK);
            EXPECT_EQ(QVL_ParameterSet(r.camera, QVL_DST_PTRS_VIRT, callerBuffers->data()), QVL_OK) << ErrorLog::All();
            EXPECT_EQ(Set(r.camera, QVL_BUF_DST_XLENGTH, s.LineBytes()), QVL_OK) << ErrorLog::All();
            EXPECT_EQ(Set(r.camera, QVL_BUF_DST_YLENGTH, s.Height()), QVL_OK) << ErrorLog::All();
        }
        EXPECT_EQ(QVL_ParameterSet(r.camera, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr), QVL_OK) << ErrorLog::All();
        EXPECT_EQ(QVL_ParameterGet(r.camera, QVL_BUF_DST_XLENGTH, &r.stride), QVL_OK);
        EXPECT_EQ(QVL_ParameterSet(r.camera, QVL_EVENT_CONTEXT, &r), QVL_OK);
        r.setup = s;
        r.firstFrame = Board().CameraOf(0).FramesSent();
        return r;
    }
    eStat Start(Recorder& r) { return QVL_Acquire(r.camera, QVL_START, reinterpret_cast<void*>(&Recorder::Callback)); }

    // Sends count frames, each after the client has dealt with the one
    // before; true when every frame reached it.
    bool Stream(Recorder& r, u32 count)
    {
        for (u32 i = 0; i < count; ++i) {
            const u32 before = r.Buffers();
            Board().PushFrame(0);
            if (!r.AwaitBuffers(before + 1)) return false;
        }
        return true;
    }

    // Sends a frame for each buffer of the ring to a client that takes
    // none, each once the one before was signalled; true when all were.
    bool FillRingUntaken(Recorder& r, u32 ring)
    {
        for (u32 i = 1; i <= ring; ++i) {
            Board().PushFrame(0);
            if (!r.AwaitMasks(QVL_INTRPT_BUFFER_READY, i)) return false;
        }
        return true;
    }
    // The board's event FIFO takes an end-of-frame event behind what it
    // holds; once the client has it, every earlier event was handled.
    bool Drain(Recorder& r, u32 marks)
    {
        live_.Board().Events().Push(QVL_INTRPT_END_OF_FRAME);
        return r.AwaitMasks(QVL_INTRPT_END_OF_FRAME, marks);
    }

    LiveMachine live_;
    std::vector<std::unique_ptr<Recorder>> recorders_;
};

TEST_F(CopyLive, FramesReachLibraryBuffersWholeAndInOrder)
{
    for (u32 blocking : {QVL_ENABLE, QVL_DISABLE}) {
        SCOPED_TRACE(blocking);
        Scene s;
        s.camera = {96, 16, 8, qvl::sim::CameraColour::Mono};
        Recorder& r = Open(s, blocking);
        ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
        ASSERT_TRUE(Stream(r, 20)) << ErrorLog::All();
        EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK);
        QVL_Close(&r.camera);
        QVL_Destroy(&r.camera);
    }
}

TEST_F(CopyLive, FramesReachCallerBuffers)
{
    Scene s;
    s.camera = {96, 16, 8, qvl::sim::CameraColour::Mono};
    std::vector<std::vector<u8>> memory(s.ring, std::vector<u8>(s.LineBytes() * s.Height(), 0xEE));
    std::vector<tQvlBufferEntry> list;
    for (auto& m : memory) list.push_back({m.data(), &m});
    list.push_back({nullptr, nullptr});
    Recorder& r = Open(s, QVL_ENABLE, &list);
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(Stream(r, 2 * s.ring)) << ErrorLog::All();
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
    std::lock_guard<std::mutex> hold(r.lock);
    for (u32 k = 0; k < r.addresses.size(); ++k) {
        EXPECT_EQ(r.addresses[k], memory[k % s.ring].data());
        EXPECT_EQ(r.contexts[k], &memory[k % s.ring]);
    }
}

TEST_F(CopyLive, AClientThatNeverReleasesKeepsItsBufferAndGetsNoLaterFrames)
{
    Scene s;
    s.camera = {96, 16, 8, qvl::sim::CameraColour::Mono};
    Recorder& r = Open(s, QVL_ENABLE);
    r.takeBuffers = false;
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(FillRingUntaken(r, s.ring));
    tQvlBufferEntry held{};
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_GET, &held), QVL_OK) << ErrorLog::All();
    // The ring is full: the next frames are dropped, nothing is delivered.
    for (u32 i = 0; i < 2 * s.ring; ++i) Board().PushFrame(0);
    ASSERT_TRUE(Drain(r, 1));
    EXPECT_EQ(r.MasksWith(QVL_INTRPT_BUFFER_READY), s.ring);
    tQvlBufferEntry again{};
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_GET, &again), QVL_OK);
    EXPECT_EQ(again.pAddress, held.pAddress);
    EXPECT_EQ(e2e::FrameDifference(s, static_cast<u8*>(held.pAddress), r.stride, r.firstFrame), "");
    // Handed back, the buffer takes the next frame the engine brings to it
    // (the engine is back at it after 12 frames in a ring of 4), and the
    // ring's kept frames come next in order.
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_RELEASE, nullptr), QVL_OK);
    Board().PushFrame(0);
    ASSERT_TRUE(r.AwaitMasks(QVL_INTRPT_BUFFER_READY, s.ring + 1));
    EXPECT_EQ(e2e::FrameDifference(s, static_cast<u8*>(held.pAddress), r.stride, r.firstFrame + 3 * s.ring), "");
    for (u32 n = 1; n < s.ring; ++n) {
        tQvlBufferEntry next{};
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_GET, &next), QVL_OK);
        EXPECT_EQ(e2e::FrameDifference(s, static_cast<u8*>(next.pAddress), r.stride, r.firstFrame + n), "");
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_RELEASE, nullptr), QVL_OK);
    }
}

TEST_F(CopyLive, ARestartFreesTheRingOfFramesKeptFromBefore)
{
    Scene s;
    s.camera = {96, 16, 8, qvl::sim::CameraColour::Mono};
    Recorder& r = Open(s, QVL_ENABLE);
    r.takeBuffers = false;
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(FillRingUntaken(r, s.ring));
    // Stopped with every buffer holding a frame nobody fetched, and
    // started again: the next frame is delivered, at the start buffer.
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK);
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    Board().PushFrame(0);
    ASSERT_TRUE(r.AwaitMasks(QVL_INTRPT_BUFFER_READY, s.ring + 1));
    tQvlBufferEntry entry{};
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_GET, &entry), QVL_OK);
    EXPECT_EQ(e2e::FrameDifference(s, static_cast<u8*>(entry.pAddress), r.stride, r.firstFrame + s.ring), "");
}

TEST_F(CopyLive, TheModeChangesOnlyWithANewRingWhileTheChannelIsIdle)
{
    Scene s;
    s.camera = {96, 16, 8, qvl::sim::CameraColour::Mono};
    Recorder& r = Open(s, QVL_ENABLE);
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(Stream(r, 2)) << ErrorLog::All();
    // Set during acquisition the mode is only stored; applied it is refused.
    ASSERT_EQ(Set(r.camera, QVL_ACQ_BLOCKING, QVL_DISABLE), QVL_OK);
    ASSERT_TRUE(Stream(r, 2)) << ErrorLog::All();
    EXPECT_EQ(QVL_ParameterSet(r.camera, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr), QVL_ERR_ACQUISITION_IN_PROGRESS);
    ASSERT_TRUE(Stream(r, 2)) << ErrorLog::All();
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
    // Idle, the start applies it: the ring is captured into directly, so a
    // buffer the client holds is written again by later frames.
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK);
    ASSERT_EQ(Set(r.camera, QVL_ACQ_BLOCKING, QVL_DISABLE), QVL_OK);
    r.takeBuffers = false;
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    const u32 before = r.MasksWith(QVL_INTRPT_BUFFER_READY);
    for (u32 i = 1; i <= 2 * s.ring; ++i) {
        Board().PushFrame(0);
        ASSERT_TRUE(r.AwaitMasks(QVL_INTRPT_BUFFER_READY, before + i)) << "nothing is dropped";
    }
}

TEST_F(CopyLive, TenThousandFramesThroughARingOfFourInCopyMode)
{
    constexpr u32 kFrames = 10000;
    Scene s;
    s.camera = {128, 24, 8, qvl::sim::CameraColour::Mono};
    Recorder& r = Open(s, QVL_ENABLE);
    ASSERT_EQ(Start(r), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(Stream(r, kFrames)) << "stalled after " << r.Buffers() << " frames\n" << ErrorLog::All();
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK);
    e2e::ExpectEveryFrameOnceRoundTheRing(r, kFrames, s.ring);
}

} // namespace
} // namespace copylive
