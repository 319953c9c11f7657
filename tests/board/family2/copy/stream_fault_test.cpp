// Faults of the machine while a second-family board streams, as an
// application sees them through the core library: an interrupt the machine
// loses, a register access that fails in the driver's interrupt routine or
// in the library's event handling. None may stall the stream silently: the
// frames go on reaching the client, or the client is told. A CoaXPress
// board (copy mode) and a Camera Link board.
#include <cctype>
#include <chrono>
#include <thread>

#include "live_machine.h"
#include "corelib_open.h"

namespace streamfaults {
namespace {

using e2e::ErrorLog;
using e2e::Recorder;
using e2e::Scene;
using qvl::sim::ArmFault;
using qvl::sim::Fault;

struct Board {
    const char* name;
    u32 type; // QVL_BOARD_TYPE
    const char* machine;
};

constexpr Board kBoards[] = {
    {"CoaXPress", 0xC001500Au, copylive::LiveMachine::kCoaxpress},
    {"CameraLink", 0xC0015009u, "[board0]\nfamily = 2\nmodel = TW-KST-OAK-2PE8\ncamera0_timing = manual\n"},
};

class StreamFaults : public ::testing::TestWithParam<Board> {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(live_.Boot(&error, GetParam().machine)) << error;
    }
    void TearDown() override
    {
        qvl::sim::ClearFaults();
        for (auto& r : recorders_) Close(*r);
        live_.Shutdown();
    }

    qvl::sim::Family2Board& Model() { return live_.Board(); }
    qvl::sim::Family2Acquisition& Acquisition() { return live_.Acquisition(); }
    static eStat Set(hQvl camera, eParam param, u32 value) { return QVL_ParameterSet(camera, param, &value); }

    static void Close(Recorder& r)
    {
        if (r.camera == 0) return;
        QVL_Acquire(r.camera, QVL_ABORT, nullptr);
        QVL_Close(&r.camera);
        QVL_Destroy(&r.camera);
    }

    // Channel A opened and started with the DMA time-out on; two frames
    // sent. Returns when the callback is done with the second one, so that
    // the next register access is one the next frame causes.
    void StartStreaming(Recorder*& started, bool continuous = true)
    {
        Recorder& r = *recorders_.emplace_back(std::make_unique<Recorder>());
        started = &r;
        r.afterBuffer = [](Recorder& self) { self.AddAction(QVL_OK); };
        ASSERT_EQ(QVL_Create(&r.camera, ErrorLog::Handler), QVL_OK);
        ASSERT_TRUE(qvltest::SetOpenWords(r.camera, GetParam().type, QVL_CHANNEL_A, QVL_MODE_ACQ_ONLY));
        ASSERT_EQ(qvltest::OpenTicking(r.camera), QVL_OK) << ErrorLog::All();
        scene_.camera = {96, 16, 8, qvl::sim::CameraColour::Mono};
        scene_.continuous = continuous;
        Acquisition().CameraOf(0).Configure(scene_.camera);
        std::vector<std::pair<eParam, u32>> settings = e2e::SceneSettings(scene_);
        settings.emplace_back(QVL_INTRPT_SET, QVL_INTRPT_GLOBAL_ENABLE | QVL_INTRPT_BUFFER_READY | QVL_INTRPT_TIMEOUT);
        settings.emplace_back(QVL_TIMEOUT_DMA, kTimeoutMs);
        for (const auto& [param, value] : settings)
            ASSERT_EQ(Set(r.camera, param, value), QVL_OK) << std::hex << param << "\n" << ErrorLog::All();
        ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(QVL_ParameterGet(r.camera, QVL_BUF_DST_XLENGTH, &r.stride), QVL_OK);
        ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_EVENT_CONTEXT, &r), QVL_OK);
        r.setup = scene_;
        r.firstFrame = Acquisition().CameraOf(0).FramesSent();
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_START, reinterpret_cast<void*>(&Recorder::Callback)), QVL_OK)
            << ErrorLog::All();
        ASSERT_TRUE(Stream(r, 2)) << ErrorLog::All();
        ASSERT_TRUE(r.AwaitActions(2));
    }

    // Sends count frames, each once the client has taken the one before.
    bool Stream(Recorder& r, u32 count)
    {
        for (u32 i = 0; i < count; ++i) {
            const u32 before = r.Buffers();
            Acquisition().PushFrame(0);
            if (!r.AwaitBuffers(before + 1)) return false;
        }
        return true;
    }

    static constexpr u32 kTimeoutMs = 50;
    Scene scene_;
    copylive::LiveMachine live_;
    std::vector<std::unique_ptr<Recorder>> recorders_;
};

// The frame whose interrupt was lost, or whose entry or count the interrupt
// routine could not read, stays in the FIFO with the line asserted, and is
// taken at the line's next service at once; a frame whose engine status the
// library could not read (to run the time-out again) arrives as any. No frame
// is lost, repeated or torn, and the ring stays in step with the engine.
TEST_P(StreamFaults, AFrameWhoseEventFailedArrivesOnceAndTheStreamGoesOn)
{
    struct Case {
        const char* what;
        Fault fault;
        u32 nth;
    } cases[] = {
        {"interrupt dropped", Fault::Interrupt, 1},
        {"event count read of the interrupt routine failed", Fault::RegisterAccess, 1},
        {"event FIFO read of the interrupt routine failed", Fault::RegisterAccess, 2},
        {"engine status read of the library failed", Fault::RegisterAccess, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder* started = nullptr;
        ASSERT_NO_FATAL_FAILURE(StartStreaming(started));
        Recorder& r = *started;
        ArmFault(c.fault, c.nth);
        Acquisition().PushFrame(0);
        EXPECT_TRUE(r.AwaitBuffers(3)) << ErrorLog::All();
        ASSERT_TRUE(Stream(r, 3)) << ErrorLog::All();
        qvl::sim::ClearFaults();
        e2e::ExpectEveryFrameOnceRoundTheRing(r, 6u, scene_.ring);
        EXPECT_EQ(r.MasksWith(~(QVL_INTRPT_BUFFER_READY | QVL_INTRPT_TIMEOUT)), 0u)
            << "no event the board did not have";
        Close(r);
    }
}

// Whatever interrupt was lost, the board's line stays asserted while an
// entry waits, and is serviced until the FIFO is empty: an entry held back
// (a busy machine) whose service is then dropped is taken at the service
// after it, with no later event.
TEST_P(StreamFaults, TheLineStaysAssertedWhileAnEntryWaits)
{
    Recorder* started = nullptr;
    ASSERT_NO_FATAL_FAILURE(StartStreaming(started));
    Recorder& r = *started;
    qvl::sim::InterruptLine& line = Model().Line(0);
    EXPECT_FALSE(line.Asserted());
    {
        e2e::InterruptsHeld held;
        Acquisition().PushFrame(0);
        const auto until = std::chrono::steady_clock::now() + e2e::kEventWait;
        while (!line.Asserted() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(line.Asserted());
        uint32_t count = 0;
        ASSERT_TRUE(Model().Events().Read(qvl::sim::Family2Events::kCountRegister, 4, count));
        EXPECT_EQ(count, 1u) << "the entry waits in the FIFO";
        ArmFault(Fault::Interrupt, 1);
    }
    EXPECT_TRUE(r.AwaitBuffers(3)) << ErrorLog::All();
    live_.Machine().DrainInterrupts();
    EXPECT_FALSE(line.Asserted());
    uint32_t count = 0;
    ASSERT_TRUE(Model().Events().Read(qvl::sim::Family2Events::kCountRegister, 4, count));
    EXPECT_EQ(count, 0u);
    ASSERT_TRUE(Stream(r, 2)) << ErrorLog::All();
    e2e::ExpectEveryFrameOnceRoundTheRing(r, 5, scene_.ring);
}

void PrintTo(const Board& board, std::ostream* out) { *out << board.name; }

std::string BoardName(const ::testing::TestParamInfo<Board>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Boards, StreamFaults, ::testing::ValuesIn(kBoards), BoardName);

} // namespace
} // namespace streamfaults
