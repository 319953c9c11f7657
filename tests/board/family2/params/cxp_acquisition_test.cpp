// Live acquisition from a CoaXPress camera through the core library, as an
// application runs it: the camera discovered and its bit rate set, frames
// acquired continuously into the library's buffers and the caller's with
// every frame checked and none lost, the camera's registers read and
// written over the control channel, and the engine's state seen through
// the second family's engine register.
#include "cxp_board.h"

#include <cstdlib>
#include <memory>

namespace {

using namespace cxptest;
using e2e::Recorder;
using e2e::Scene;

class CxpAcquisition : public CxpBoard {
protected:
    // Opens the Teak, sets the links up (one link at CXP-5), configures the
    // channel for the scene and readies the recorder. Copy buffers off: the
    // engine writes the capture buffers themselves.
    void OpenLive(const Scene& s, Recorder& r, bool callerBuffers = false)
    {
        Boot(Machine());
        ASSERT_EQ(Open(&r.camera), QVL_OK) << e2e::ErrorLog::All();
        ASSERT_EQ(Set(r.camera, QVL_ACQ_BLOCKING, QVL_DISABLE), QVL_OK) << e2e::ErrorLog::All();
        ASSERT_EQ(Set(r.camera, QVL_CXP_DISCOVERY_MODE, QVD_CXP_DISCOVERY_1X), QVL_OK);
        ASSERT_EQ(Apply(r.camera, QVL_CXP_BITRATE_MODE, QVD_CXP_BITRATE_CXP1 + 3), QVL_OK) << e2e::ErrorLog::All();
        r.stride = s.LineBytes();
        if (callerBuffers) {
            ASSERT_NO_FATAL_FAILURE(GiveBuffers(r, s));
        }
        for (const auto& [param, value] : e2e::SceneSettings(s))
            ASSERT_EQ(Set(r.camera, param, value), QVL_OK) << e2e::ErrorLog::All();
        ASSERT_EQ(Apply(r.camera, QVL_DUMMY_PARAM, 0), QVL_OK) << e2e::ErrorLog::All();
        r.setup = s;
        if (!callerBuffers) r.stride = Get(r.camera, QVL_BUF_DST_XLENGTH);
        r.firstFrame = Acquisition().CameraOf(0).FramesSent();
        ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_EVENT_CONTEXT, &r), QVL_OK);
    }

    void GiveBuffers(Recorder& r, const Scene& s)
    {
        r.stride = s.LineBytes() + 64; // a caller's line may be longer than the region's
        for (u32 b = 0; b < s.ring; ++b) {
            const size_t bytes = 4096 * ((size_t(r.stride) * s.Height()) / 4096 + 1);
            memory_.emplace_back(static_cast<uint8_t*>(std::aligned_alloc(4096, bytes)), &std::free);
            entries_.push_back({memory_.back().get(), &contexts_[b]});
        }
        entries_.push_back({nullptr, nullptr});
        ASSERT_EQ(Set(r.camera, QVL_DST_PTR_TYPE, QVL_DST_PTR_USER_VIRT), QVL_OK) << e2e::ErrorLog::All();
        ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_DST_PTRS_VIRT, entries_.data()), QVL_OK) << e2e::ErrorLog::All();
        ASSERT_EQ(Set(r.camera, QVL_BUF_DST_XLENGTH, r.stride), QVL_OK) << e2e::ErrorLog::All();
        ASSERT_EQ(Set(r.camera, QVL_BUF_DST_YLENGTH, s.Height()), QVL_OK) << e2e::ErrorLog::All();
    }

    static eStat Start(Recorder& r)
    {
        return QVL_Acquire(r.camera, QVL_START, reinterpret_cast<void*>(&Recorder::Callback));
    }

    // Sends count frames, each after the callback took the one before.
    static bool Stream(Recorder& r, u32 count)
    {
        for (u32 i = 0; i < count; ++i) {
            const u32 before = r.Buffers();
            if (Acquisition().PushFrame(0) != qvl::sim::Family2Acquisition::FrameOutcome::Completed) return false;
            if (!r.AwaitBuffers(before + 1)) return false;
        }
        return true;
    }

    std::vector<std::unique_ptr<uint8_t, decltype(&std::free)>> memory_;
    std::vector<tQvlBufferEntry> entries_;
    int contexts_[8] = {};
};

TEST_F(CxpAcquisition, TheCameraIsDiscoveredAtTheBitRateSet)
{
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenLive(Scene{}, r));
    EXPECT_EQ(Get(r.camera, QVL_CXP_DISCOVERY_STATUS), QVD_CXP_DISCOVERY_1X);
    EXPECT_EQ(Get(r.camera, QVL_CXP_BITRATE_STATUS), QVD_CXP_BITRATE_CXP1 + 3);
    EXPECT_EQ(Get(r.camera, QVL_CXP_LINK_STATUS) & 0x3, 0x3u); // connected and powered
    std::lock_guard<std::mutex> hold(Acquisition().CxpLock());
    EXPECT_EQ(Acquisition().Links().Camera()->Rate(), 0x40u);
    EXPECT_TRUE(Acquisition().Links().Streaming());
}

TEST_F(CxpAcquisition, ContinuousIntoLibraryBuffersDeliversEveryFrameInOrder)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenLive(s, r));
    EXPECT_EQ(Get(r.camera, QVL_STATUS), QVD_STATUS_IDLE);
    ASSERT_EQ(Start(r), QVL_OK) << e2e::ErrorLog::All();
    EXPECT_EQ(Reg(0x40000) & 0x1, 0x1u); // the engine runs
    EXPECT_EQ(Get(r.camera, QVL_STATUS), QVD_STATUS_ACQUIRING);
    ASSERT_TRUE(Stream(r, 5 * s.ring + 1)) << e2e::ErrorLog::All();
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
    {
        std::lock_guard<std::mutex> hold(r.lock);
        for (size_t k = s.ring; k < r.addresses.size(); ++k) EXPECT_EQ(r.addresses[k], r.addresses[k - s.ring]) << k;
        for (size_t k = 1; k < s.ring; ++k) EXPECT_NE(r.addresses[k], r.addresses[0]) << k;
    }
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK);
    EXPECT_EQ(Reg(0x40000) & 0x1, 0u);
    EXPECT_EQ(Get(r.camera, QVL_STATUS), QVD_STATUS_IDLE);
}

// Lost, repeated or torn frames all show as content that is not the
// camera's frame of that number.
TEST_F(CxpAcquisition, TenThousandFramesThroughARingOfFour)
{
    constexpr u32 kFrames = 10000;
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenLive(s, r));
    ASSERT_EQ(Start(r), QVL_OK) << e2e::ErrorLog::All();
    ASSERT_TRUE(Stream(r, kFrames)) << "stalled after " << r.Buffers() << " frames\n" << e2e::ErrorLog::All();
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK);
    e2e::ExpectEveryFrameOnceRoundTheRing(r, kFrames, s.ring);
}

TEST_F(CxpAcquisition, ContinuousIntoCallerBuffersWithARegion)
{
    Scene s;
    s.roiX = 8, s.roiY = 4, s.roiW = 32, s.roiH = 16;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenLive(s, r, true));
    ASSERT_EQ(Start(r), QVL_OK) << e2e::ErrorLog::All();
    ASSERT_TRUE(Stream(r, 3 * s.ring)) << e2e::ErrorLog::All();
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
    std::lock_guard<std::mutex> hold(r.lock);
    for (size_t k = 0; k < r.addresses.size(); ++k) {
        EXPECT_EQ(r.addresses[k], entries_[k % s.ring].pAddress) << k;
        EXPECT_EQ(r.contexts[k], entries_[k % s.ring].pContext) << k;
    }
}

// Without a callback a client waits for each frame's event and fetches the
// buffer itself.
TEST_F(CxpAcquisition, AClientWithoutACallbackWaitsForEachFrame)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenLive(s, r));
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_START, nullptr), QVL_OK) << e2e::ErrorLog::All();
    for (u32 f = 0; f < 2 * s.ring; ++f) {
        SCOPED_TRACE(f);
        ASSERT_EQ(Acquisition().PushFrame(0), qvl::sim::Family2Acquisition::FrameOutcome::Completed);
        u32 events = 0;
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_WAIT_FOR_EVENT, &events), QVL_OK) << e2e::ErrorLog::All();
        EXPECT_NE(events & QVL_INTRPT_BUFFER_READY, 0u);
        tQvlBufferEntry entry{};
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_GET, &entry), QVL_OK) << e2e::ErrorLog::All();
        ASSERT_NE(entry.pAddress, nullptr);
        EXPECT_EQ(e2e::FrameDifference(s, static_cast<const uint8_t*>(entry.pAddress), r.stride, r.firstFrame + f), "");
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_BUFFER_RELEASE, nullptr), QVL_OK);
    }
}

// Polling needs the board's event status register, which this board does
// not have: the wait is refused, not left spinning.
TEST_F(CxpAcquisition, AWaitWithoutTheEventSemaphoreIsRefused)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenLive(s, r));
    ASSERT_EQ(Set(r.camera, QVL_INTRPT_CLR, QVL_INTRPT_GLOBAL_ENABLE), QVL_OK);
    ASSERT_EQ(QVL_Acquire(r.camera, QVL_START, nullptr), QVL_OK) << e2e::ErrorLog::All();
    ASSERT_EQ(Acquisition().PushFrame(0), qvl::sim::Family2Acquisition::FrameOutcome::Completed);
    u32 events = 0;
    EXPECT_EQ(QVL_Acquire(r.camera, QVL_WAIT_FOR_EVENT, &events), QVL_ERR_NOT_SUPPORTED);
    EXPECT_NE(LastError(r.camera).find("QVL_INTRPT_GLOBAL_ENABLE"), std::string::npos) << LastError(r.camera);
    EXPECT_EQ(QVL_Acquire(r.camera, QVL_CHECK_AND_RETURN, &events), QVL_ERR_NOT_SUPPORTED);
}

// Channel B's engine word and program address sit at its base, 0x100 above
// channel A's.
TEST_F(CxpAcquisition, ChannelBsEngineIsAtItsBase)
{
    Boot(Machine() + "camera1_width = 64\ncamera1_height = 32\ncamera1_bits = 8\ncamera1_timing = manual\n");
    hQvl b = 0;
    ASSERT_EQ(Open(&b, kTeak, QVL_CHANNEL_B), QVL_OK) << e2e::ErrorLog::All();
    Scene s;
    ASSERT_EQ(Set(b, QVL_ACQ_BLOCKING, QVL_DISABLE), QVL_OK);
    for (const auto& [param, value] : e2e::SceneSettings(s)) ASSERT_EQ(Set(b, param, value), QVL_OK);
    // (the first write phase sets the links up and waits for them)
    ASSERT_EQ(qvltest::WhileTicking([&] { return QVL_Acquire(b, QVL_START, nullptr); }), QVL_OK)
        << e2e::ErrorLog::All();
    EXPECT_EQ(Reg(0x40100) & 0x1, 0x1u);
    EXPECT_EQ(Reg(0x40000) & 0x1, 0u);
    EXPECT_NE(Reg(0x40108) | Reg(0x4010C), 0u); // the ring's program
    EXPECT_EQ(Get(b, QVL_STATUS), QVD_STATUS_ACQUIRING);
    ASSERT_EQ(Acquisition().PushFrame(1), qvl::sim::Family2Acquisition::FrameOutcome::Completed);
    ASSERT_EQ(QVL_Acquire(b, QVL_ABORT, nullptr), QVL_OK);
    EXPECT_EQ(Reg(0x40100) & 0x1, 0u);
    EXPECT_EQ(Get(b, QVL_STATUS), QVD_STATUS_IDLE);
}

TEST_F(CxpAcquisition, GeometryIsRefusedWhileTheEngineRuns)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenLive(s, r));
    ASSERT_EQ(Start(r), QVL_OK) << e2e::ErrorLog::All();
    EXPECT_NE(Apply(r.camera, QVL_ROI_XLENGTH, 32), QVL_OK);
    EXPECT_NE(LastError(r.camera).find("Acquisition must be halted"), std::string::npos) << LastError(r.camera);
    // After a failure the next write phase writes everything, the links'
    // set-up (and its pauses) included.
    ASSERT_EQ(qvltest::WhileTicking([&] { return QVL_Acquire(r.camera, QVL_ABORT, nullptr); }), QVL_OK);
    EXPECT_EQ(Apply(r.camera, QVL_ROI_XLENGTH, 32), QVL_OK) << LastError(r.camera);
}

// The engine word goes without the first family's blocking (bit 3) and
// data-rate test switch (bit 4), whatever the channel asks: this engine has
// neither.
TEST_F(CxpAcquisition, TheEngineWordIsWrittenWithoutBlockingOrTheDataRateTest)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenLive(s, r));
    for (u32 value : {QVL_ENABLE, QVL_DISABLE}) {
        SCOPED_TRACE(value);
        ASSERT_EQ(Set(r.camera, QVL_DATARATE_TEST, value), QVL_OK);
        ASSERT_EQ(Set(r.camera, QVL_ACQ_BLOCKING, value), QVL_OK);
        ASSERT_EQ(Start(r), QVL_OK) << e2e::ErrorLog::All();
        EXPECT_EQ(Reg(0x40000) & 0x19, 0x1u); // running; bits 3 and 4 clear
        ASSERT_TRUE(Stream(r, 2)) << e2e::ErrorLog::All();
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK);
        EXPECT_EQ(Reg(0x40000) & 0x1F, 0u);
    }
}

TEST_F(CxpAcquisition, CameraRegistersAreReadAndWrittenWhileFramesArrive)
{
    Scene s;
    Recorder& r = NewRecorder();
    ASSERT_NO_FATAL_FAILURE(OpenLive(s, r));
    ASSERT_EQ(Start(r), QVL_OK) << e2e::ErrorLog::All();
    const u8 written[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    for (u32 round = 0; round < 4; ++round) {
        u32 address = 0x8000 + 16 * round, count = sizeof written;
        u8 data[6];
        std::memcpy(data, written, sizeof data);
        data[0] = u8(round);
        ASSERT_EQ(QVL_ControlWrite(r.camera, QVL_CTRL_PORT_CAMERA, &address, data, &count, 1000), QVL_OK)
            << e2e::ErrorLog::All();
        ASSERT_TRUE(Stream(r, 2)) << e2e::ErrorLog::All();
        u8 back[8] = {};
        count = 8;
        ASSERT_EQ(QVL_ControlRead(r.camera, QVL_CTRL_PORT_CAMERA, &address, back, &count, 1000), QVL_OK);
        EXPECT_EQ(count, 8u);
        EXPECT_EQ(std::memcmp(back, data, sizeof data), 0) << round;
    }
    // The camera's image format register, most significant byte first.
    u32 address = 0x6000, count = 12;
    u8 format[12] = {};
    ASSERT_EQ(QVL_ControlRead(r.camera, QVL_CTRL_PORT_CAMERA, &address, format, &count, 1000), QVL_OK);
    EXPECT_EQ(u32(format[2]) << 8 | format[3], s.camera.width);
    EXPECT_EQ(u32(format[6]) << 8 | format[7], s.camera.height);
    EXPECT_TRUE(r.Problems().empty()) << r.Problems().front();
}

} // namespace
