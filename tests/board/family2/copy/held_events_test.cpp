// A second-family board's engine goes round the ring without waiting for
// the host, and each buffer-complete event is one completion, of the record
// at the fill pointer. So when the event handling falls behind the engine
// by more than the ring (the machine's interrupts held, or a client's
// callback that takes its time while frames keep coming), the events still
// queued find the ring's buffers written again and hand the newer frames in
// them out again, one per event: the documented limit of these boards. The
// ring stays in step with the engine, and once the events have caught up
// every frame comes once and in order again. Both builds (CoaXPress, in
// copy mode and not, and Camera Link), both channels, as an application sees
// them through the core library on the simulated machine; and an overflow
// of the board's event FIFO, reported to the client.
#include <cctype>
#include <regex>

#include "live_machine.h"
#include "corelib_open.h"

namespace heldevents {
namespace {

using e2e::ErrorLog;
using e2e::Recorder;
using e2e::Scene;

constexpr u32 kRing = 4;
// Frames the engine writes while the events wait: more than twice round.
constexpr u32 kBurst = 2 * kRing + 1;
constexpr u32 kBursts = 2;
// Frames whose events overflow the board's event FIFO (1024 entries).
constexpr u32 kOverflowFrames = 1100;

enum class Hold { Interrupts, Callback };

struct BoardKind {
    const char* name;
    u32 type; // QVL_BOARD_TYPE
    const char* machine;
};
constexpr BoardKind kCoaxpress{"CoaXPress", 0xC001500Au, copylive::LiveMachine::kCoaxpress};
constexpr BoardKind kCameraLink{"CameraLink", 0xC0015009u,
                                "[board0]\nfamily = 2\nmodel = TW-KST-OAK-2PE8\ncamera0_timing = manual\n"};

struct HeldCase {
    const BoardKind* board;
    u32 channel;
    u32 blocking; // QVL_ENABLE: copy mode on a CoaXPress board
    Hold hold;
};

std::string Name(const HeldCase& c)
{
    return std::string(c.board->name) + (c.channel == 0 ? " channel A" : " channel B") +
           (c.blocking == QVL_ENABLE ? ", blocking" : ", not blocking") +
           (c.hold == Hold::Interrupts ? ", interrupts held" : ", callback busy");
}

// The frame the i-th event after a held burst hands out (i from 1): the
// newest frame the engine wrote into the buffer at the fill pointer. The
// burst's frames are last + 1 .. last + kBurst, written round the ring from
// the fill pointer on.
u32 ReplayedFrame(u32 last, u32 i) { return last + kBurst - (kBurst - i) % kRing; }

class HeldEvents : public ::testing::TestWithParam<HeldCase> {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(live_.Boot(&error, GetParam().board->machine)) << error;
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

    // The case's channel opened and started, its client following each
    // frame's number and checking the frame whole; the numbers handed out
    // are kept.
    void Start(const HeldCase& c)
    {
        channel_ = c.channel;
        s_.camera = {96, 16, 8, qvl::sim::CameraColour::Mono};
        s_.ring = kRing;
        ASSERT_EQ(QVL_Create(&r_.camera, ErrorLog::Handler), QVL_OK);
        ASSERT_TRUE(
            qvltest::SetOpenWords(r_.camera, c.board->type, qvltest::ChannelWord(c.channel), QVL_MODE_ACQ_ONLY));
        ASSERT_EQ(qvltest::OpenTicking(r_.camera), QVL_OK) << ErrorLog::All();
        Board().Acquisition().CameraOf(channel_).Configure(s_.camera);
        std::vector<std::pair<eParam, u32>> settings = e2e::SceneSettings(s_);
        settings.emplace_back(QVL_ACQ_BLOCKING, c.blocking);
        for (const auto& [param, value] : settings) ASSERT_EQ(Set(r_.camera, param, value), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(QVL_ParameterSet(r_.camera, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(QVL_ParameterGet(r_.camera, QVL_BUF_DST_XLENGTH, &r_.stride), QVL_OK);
        ASSERT_EQ(QVL_ParameterSet(r_.camera, QVL_EVENT_CONTEXT, &r_), QVL_OK);
        r_.setup = s_;
        r_.followCounter = true;
        // On the event thread, after each frame handed out.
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

    // The frame numbers handed out from the n-th on.
    std::vector<u32> FramesFrom(size_t n)
    {
        std::lock_guard<std::mutex> hold(r_.lock);
        const std::vector<u32>& frames = r_.frames;
        return n < frames.size() ? std::vector<u32>(frames.begin() + n, frames.end()) : std::vector<u32>{};
    }
    size_t FramesSoFar() { return r_.Buffers(); }

    // The client's problems so far, cleared: each must be a frame handed
    // out after a newer one (a replay), with every frame whole.
    void ExpectOnlyReplays()
    {
        std::vector<std::string> problems;
        {
            std::lock_guard<std::mutex> hold(r_.lock);
            problems.swap(r_.problems);
        }
        const std::regex replay("frame [0-9]+ after [0-9]+");
        for (const std::string& p : problems) EXPECT_TRUE(std::regex_match(p, replay)) << p;
    }

    static constexpr u32 kNoBurst = 0xFFFFFFFFu;
    std::atomic<u32> burstAfter_{kNoBurst};
    Scene s_;
    Recorder r_;
    u32 channel_ = 0;
    copylive::LiveMachine live_;
};

class LostEvents : public HeldEvents { };

TEST_P(HeldEvents, AHeldEventThreadReplaysTheRingsNewerFramesAndTheRingStaysInStep)
{
    const HeldCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(c));
    ASSERT_TRUE(Stream(kRing + 1)) << ErrorLog::All();
    for (u32 burst = 1; burst <= kBursts; ++burst) {
        SCOPED_TRACE(burst);
        const size_t from = FramesSoFar();
        const u32 last = Board().Acquisition().CameraOf(channel_).FramesSent() - (c.hold == Hold::Callback ? 0 : 1);
        if (c.hold == Hold::Interrupts) {
            e2e::InterruptsHeld held;
            Burst();
        } else {
            // The frames come while the client's callback is busy with the
            // next frame, frame last.
            burstAfter_ = last;
            Board().Acquisition().PushFrame(channel_);
        }
        ASSERT_TRUE(r_.AwaitMasks(QVL_INTRPT_END_OF_FRAME, burst)) << ErrorLog::All();
        // One frame per event, each the newest its buffer holds: the last
        // ring's worth of the burst, round and round.
        std::vector<u32> expected;
        if (c.hold == Hold::Callback) expected.push_back(last);
        for (u32 i = 1; i <= kBurst; ++i) expected.push_back(ReplayedFrame(last, i));
        EXPECT_EQ(FramesFrom(from), expected);
        ExpectOnlyReplays();
        // The ring is in step with the engine: every frame once and in order.
        const size_t after = FramesSoFar();
        ASSERT_TRUE(Stream(2 * kRing + 1)) << ErrorLog::All();
        const std::vector<u32> next = FramesFrom(after);
        ASSERT_EQ(next.size(), 2 * kRing + 1);
        for (u32 i = 0; i < next.size(); ++i) EXPECT_EQ(next[i], last + kBurst + 1 + i) << i;
    }
    std::vector<std::string> problems = r_.Problems();
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
}

// More frames than the board's event FIFO holds come while the interrupts
// wait: the FIFO overflows, and so does the driver's ring behind it. The
// client is told of the overflow; the events that were lost leave the ring
// out of step with the engine, and a restart brings it back: every frame
// once and in order after it.
TEST_P(LostEvents, AnEventFifoOverflowIsReportedAndARestartBringsTheRingBackInStep)
{
    const HeldCase c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start(c));
    ASSERT_EQ(Set(r_.camera, QVL_INTRPT_SET, QVL_INTRPT_FIFO_OVERFLOW), QVL_OK) << ErrorLog::All();
    ASSERT_TRUE(Stream(kRing + 1)) << ErrorLog::All();
    {
        e2e::InterruptsHeld held;
        for (u32 i = 0; i < kOverflowFrames; ++i) Board().Acquisition().PushFrame(channel_);
    }
    ASSERT_TRUE(r_.AwaitMasks(QVL_INTRPT_FIFO_OVERFLOW, 1)) << ErrorLog::All();
    // The events that came through are all in once the mark behind them is.
    Board().Events().Push(QVL_INTRPT_END_OF_FRAME << (16 * channel_));
    ASSERT_TRUE(r_.AwaitMasks(QVL_INTRPT_END_OF_FRAME, 1)) << ErrorLog::All();
    ExpectOnlyReplays();
    ASSERT_EQ(QVL_Acquire(r_.camera, QVL_ABORT, nullptr), QVL_OK) << ErrorLog::All();
    ASSERT_EQ(QVL_Acquire(r_.camera, QVL_START, reinterpret_cast<void*>(&Recorder::Callback)), QVL_OK)
        << ErrorLog::All();
    const u32 first = Board().Acquisition().CameraOf(channel_).FramesSent();
    const size_t after = FramesSoFar();
    ASSERT_TRUE(Stream(2 * kRing + 1)) << ErrorLog::All();
    const std::vector<u32> next = FramesFrom(after);
    ASSERT_EQ(next.size(), 2 * kRing + 1);
    for (u32 i = 0; i < next.size(); ++i) EXPECT_EQ(next[i], first + i) << i;
    std::vector<std::string> problems = r_.Problems();
    EXPECT_TRUE(problems.empty()) << problems.size() << " problems, first: " << problems.front();
}

constexpr HeldCase kCases[] = {
    {&kCoaxpress, 0, QVL_ENABLE, Hold::Interrupts},   {&kCoaxpress, 0, QVL_DISABLE, Hold::Interrupts},
    {&kCoaxpress, 1, QVL_ENABLE, Hold::Interrupts},   {&kCameraLink, 0, QVL_ENABLE, Hold::Interrupts},
    {&kCameraLink, 1, QVL_DISABLE, Hold::Interrupts}, {&kCoaxpress, 0, QVL_ENABLE, Hold::Callback},
    {&kCoaxpress, 1, QVL_DISABLE, Hold::Callback},    {&kCameraLink, 0, QVL_DISABLE, Hold::Callback},
};

std::string CaseName(const ::testing::TestParamInfo<HeldCase>& info)
{
    std::string name = Name(info.param);
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldEvents, ::testing::ValuesIn(kCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Cases, LostEvents, ::testing::ValuesIn(kCases, kCases + 5), CaseName);

} // namespace
} // namespace heldevents
