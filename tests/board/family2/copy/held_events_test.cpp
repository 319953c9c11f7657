// A CoaXPress board's engine goes round the ring without waiting for the
// host. When the event handling falls behind it (the machine's interrupts
// held, or a client's callback that takes its time while frames keep
// coming), every frame must still reach the client once and in order, or
// not at all: never a buffer's later frame in place of an earlier one. Both
// channels, in copy mode and not, as an application sees them through the
// core library on the simulated machine.
#include <cctype>

#include "live_machine.h"
#include "corelib_open.h"

namespace heldevents {
namespace {

using e2e::ErrorLog;
using e2e::Recorder;
using e2e::Scene;

constexpr u32 kTeak = 0xC001500Au;
constexpr u32 kRing = 4;
// Frames the engine writes while the events wait: more than twice round.
constexpr u32 kBurst = 2 * kRing + 1;
constexpr u32 kBursts = 3;
// Frames whose events overflow the board's event FIFO (1024 entries).
constexpr u32 kOverflowFrames = 1100;

enum class Hold { Interrupts, Callback };

struct HeldCase {
    u32 channel;
    u32 blocking; // QVL_ENABLE: copy mode
    Hold hold;
};

std::string Name(const HeldCase& c)
{
    return std::string("channel ") + (c.channel == 0 ? "A" : "B") +
           (c.blocking == QVL_ENABLE ? ", copy mode" : ", no copy") +
           (c.hold == Hold::Interrupts ? ", interrupts held" : ", callback busy");
}

class HeldEvents : public ::testing::TestWithParam<HeldCase> {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(live_.Boot(&error)) << error;
    }
    void TearDown() override
    {
        qvl::sim::LetInterruptsGo();
        if (r_.camera != 0) {
            QVL_Acquire(r_.camera, QVL_ABORT, nullptr);
            QVL_Close(&r_.camera);
            QVL_Destroy(&r_.camera);
        }
        live_.Shutdown();
    }

    qvl::sim::Family2Board& Board() { return live_.Board(); }
    static eStat Set(hQvl camera, eParam param, u32 value) { return QVL_ParameterSet(camera, param, &value); }

    // The case's channel opened and started, its client checking each
    // frame's number: newer than the last one, and the frame whole.
    void Start(const HeldCase& c)
    {
        channel_ = c.channel;
        s_.camera = {96, 16, 8, qvl::sim::CameraColour::Mono};
        s_.ring = kRing;
        ASSERT_EQ(QVL_Create(&r_.camera, ErrorLog::Handler), QVL_OK);
        ASSERT_TRUE(qvltest::SetOpenWords(r_.camera, kTeak, qvltest::ChannelWord(c.channel), QVL_MODE_ACQ_ONLY));
        ASSERT_EQ(qvltest::OpenTicking(r_.camera), QVL_OK) << ErrorLog::All();
        Board().Acquisition().CameraOf(channel_).Configure(s_.camera);
        std::vector<std::pair<eParam, u32>> settings = e2e::SceneSettings(s_);
        settings.emplace_back(QVL_ACQ_BLOCKING, c.blocking);
        for (const auto& [param, value] : settings)
            ASSERT_EQ(Set(r_.camera, param, value), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(QVL_ParameterSet(r_.camera, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(QVL_ParameterGet(r_.camera, QVL_BUF_DST_XLENGTH, &r_.stride), QVL_OK);
        ASSERT_EQ(QVL_ParameterSet(r_.camera, QVL_EVENT_CONTEXT, &r_), QVL_OK);
        r_.setup = s_;
        r_.followCounter = true;
        // On the event thread, in the callback of the frame burstAfter_.
        r_.afterBuffer = [this](Recorder& r) {
            if (r.lastCounter == burstAfter_.load()) {
                burstAfter_ = kNoBurst;
                Burst();
            }
        };
        ASSERT_EQ(QVL_Acquire(r_.camera, QVL_START, reinterpret_cast<void*>(&Recorder::Callback)), QVL_OK)
            << ErrorLog::All();
    }

    // Sends count frames, each once the client has taken the one before.
    bool Stream(u32 count)
    {
        for (u32 i = 0; i < count; ++i) {
            const u32 before = r_.Buffers();
            Board().Acquisition().PushFrame(channel_);
            if (!r_.AwaitBuffers(before + 1)) return false;
        }
        return true;
    }

    // The engine writes a burst of frames, and the board's event FIFO then
    // takes a mark behind their events.
    void Burst()
    {
        for (u32 i = 0; i < kBurst; ++i) Board().Acquisition().PushFrame(channel_);
        Board().Events().Push(QVL_INTRPT_END_OF_FRAME << (16 * channel_));
    }

    static constexpr u32 kNoBurst = 0xFFFFFFFFu;
    std::atomic<u32> burstAfter_{kNoBurst};
    Scene s_;
    Recorder r_;
    u32 channel_ = 0;
    copylive::LiveMachine live_;
};

class LostEvents : public HeldEvents { };

TEST_P(HeldEvents, EveryFrameComesOnceInOrderOrNotAtAll)
{
    const HeldCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(c));
    ASSERT_TRUE(Stream(kRing + 1)) << ErrorLog::All();
    for (u32 burst = 1; burst <= kBursts; ++burst) {
        SCOPED_TRACE(burst);
        const u32 before = r_.Buffers();
        if (c.hold == Hold::Interrupts) {
            e2e::InterruptsHeld held;
            Burst();
        } else {
            // The frames come while the client's callback is busy with the
            // next frame.
            burstAfter_ = Board().Acquisition().CameraOf(channel_).FramesSent();
            Board().Acquisition().PushFrame(channel_);
        }
        ASSERT_TRUE(r_.AwaitMasks(QVL_INTRPT_END_OF_FRAME, burst)) << ErrorLog::All();
        // The engine was round the ring twice: the frames it wrote over
        // are lost, the last ring's worth come.
        const u32 delivered = r_.Buffers() - before;
        EXPECT_EQ(delivered, (c.hold == Hold::Callback ? 1 : 0) + kRing);
        // And the ring is still in step with the engine.
        ASSERT_TRUE(Stream(2 * kRing + 1)) << ErrorLog::All();
    }
    std::vector<std::string> problems = r_.Problems();
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
}

// More frames than the board's event FIFO holds come while the interrupts
// wait: the FIFO overflows, and so does the driver's ring behind it. The
// client is told of the overflow, the frames whose events were lost are
// not taken for others, and the ring goes on in step with the engine.
TEST_P(LostEvents, AnEventFifoOverflowIsReportedAndTheRingStaysInStep)
{
    const HeldCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(c));
    ASSERT_EQ(Set(r_.camera, QVL_INTRPT_SET, QVL_INTRPT_FIFO_OVERFLOW), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(Stream(kRing + 1)) << ErrorLog::All();
    const u32 before = r_.Buffers();
    {
        e2e::InterruptsHeld held;
        for (u32 i = 0; i < kOverflowFrames; ++i) Board().Acquisition().PushFrame(channel_);
    }
    ASSERT_TRUE(r_.AwaitMasks(QVL_INTRPT_FIFO_OVERFLOW, 1)) << ErrorLog::All();
    // The overflow comes with the first of the last ring's worth; the rest
    // follow it. They are all in before the next frames are sent, or those
    // frames' waits would be met by them.
    ASSERT_TRUE(r_.AwaitBuffers(before + kRing)) << ErrorLog::All();
    ASSERT_TRUE(Stream(2 * kRing + 1)) << ErrorLog::All();
    EXPECT_EQ(r_.Buffers() - before, kRing + 2 * kRing + 1) << "the last ring's worth, then every frame";
    std::vector<std::string> problems = r_.Problems();
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
}

constexpr HeldCase kCases[] = {
    {0, QVL_ENABLE, Hold::Interrupts},  {0, QVL_DISABLE, Hold::Interrupts}, {1, QVL_ENABLE, Hold::Interrupts},
    {1, QVL_DISABLE, Hold::Interrupts}, {0, QVL_ENABLE, Hold::Callback},    {0, QVL_DISABLE, Hold::Callback},
    {1, QVL_ENABLE, Hold::Callback},    {1, QVL_DISABLE, Hold::Callback},
};

std::string CaseName(const ::testing::TestParamInfo<HeldCase>& info)
{
    std::string name = Name(info.param);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldEvents, ::testing::ValuesIn(kCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Cases, LostEvents, ::testing::ValuesIn(kCases, kCases + 4), CaseName);

} // namespace
} // namespace heldevents
