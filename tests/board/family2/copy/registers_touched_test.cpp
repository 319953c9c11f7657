// The registers a second-family board is asked for while an application
// opens both channels, acquires and releases them through the core library,
// as the simulated board records them: every one is a register of the
// second family's boards (its own map, the CoaXPress links, the control
// channel, the event FIFO, the UARTs and the platform flash) or one of the
// first family's registers the second family's boards keep. Both builds:
// the CoaXPress board and the Camera Link board.
#include <cctype>
#include <iomanip>
#include <sstream>

#include "live_machine.h"
#include "corelib_open.h"

namespace registerstouched {
namespace {

using e2e::ErrorLog;
using e2e::Recorder;
using e2e::Scene;
using Access = qvl::sim::Family2Board::Access;

struct BoardKind {
    const char* name;
    u32 type; // QVL_BOARD_TYPE
    const char* machine;
    bool coaxpress;
};
constexpr BoardKind kBoards[] = {
    {"CoaXPress", 0xC001500Au, copylive::LiveMachine::kCoaxpress, true},
    {"CameraLink", 0xC0015009u,
     "[board0]\nfamily = 2\nmodel = TW-KST-OAK-2PE8\nuarts = 2\ncamera0_timing = manual\ncamera1_timing = manual\n",
     false},
};

// A register (or a run of them: count registers step bytes apart) of the
// board's window, read, written or both.
struct Known {
    u32 offset;
    u32 count;
    u32 step;
    bool read;
    bool write;
    const char* what;
};

constexpr u32 kLink = 0x200000;  // the CoaXPress links' register blocks
constexpr u32 kB = 0x100;        // channel B's register base
constexpr u32 kUart = 0x800000;  // the UARTs' windows (the serial driver's), channel A then B
constexpr u32 kLevel = 0x900000; // the board-level window (the bus driver's)

constexpr Known kKnown[] = {
    // The second family's register map, channel A and B.
    {0x20000, 2, kB, false, true, "region size"},
    {0x20004, 2, kB, false, true, "region start"},
    {0x20008, 2, kB, false, true, "I/O timer 1"},
    {0x2000C, 2, kB, false, true, "line-trigger timer"},
    {0x20010, 2, kB, false, true, "I/O timer 2"},
    {0x21000, 2, kB, false, true, "data source"},
    {0x2000, 2, kB, false, true, "camera control lines"},
    {0x40000, 2, kB, true, true, "engine word; read: channel status"},
    {0x40008, 2, kB, false, true, "program address, low"},
    {0x4000C, 2, kB, false, true, "program address, high"},
    {0x1000, 1, 0, true, true, "event enables; read: the event FIFO (driver)"},
    {0x1010, 1, 0, true, true, "event FIFO count and overflow (driver)"},
    {0x4, 1, 0, true, false, "firmware version"},
    // The CoaXPress links: power, discovery, SerDes rates.
    {0x16000, 4, kLink, true, false, "link power status"},
    {0x16004, 4, kLink, false, true, "link power control"},
    {0x16008, 4, kLink, true, false, "link power measurement"},
    {0x1600C, 4, kLink, false, true, "link power word of the teardown"},
    {0x11000, 4, kLink, false, true, "discovery control"},
    {0x11008, 4, kLink, false, true, "discovery link map"},
    {0x1100C, 4, 8, true, false, "link discovery status"},
    {0x11010, 4, 8, true, false, "link second status"},
    {0x13000, 4, 4, true, true, "link SerDes code"},
    // The control channel.
    {0x10008, 1, 0, false, true, "uplink data FIFO"},
    {0x1000C, 1, 0, false, true, "control command"},
    {0x10010, 1, 0, false, true, "camera register address"},
    {0x10030, 1, 0, false, true, "acknowledge clear"},
    {0x12008, 1, 0, true, false, "acknowledge code"},
    {0x1200C, 1, 0, true, false, "acknowledge length"},
    {0x12010, 1, 0, true, false, "downlink data FIFO"},
    {0x12030, 1, 0, true, false, "control status"},
    {0x12034, 1, 0, true, false, "downlink words waiting"},
    // The first family's registers these boards keep.
    {0x13C, 1, 0, true, true, "channel control and reset"},
    {0x38, 1, 0, true, true, "input configuration, UART reset"},
    {0x28, 1, 0, true, true, "TTL output enables"},
    {0x128, 1, 0, true, true, "opto-coupler control"},
    // The board UARTs, eight registers each (the serial driver's and the
    // library's).
    {kUart, 8, 4, true, true, "UART A"},
    {kUart + 0x1000, 8, 4, true, true, "UART B"},
    // The platform flash: page register and window.
    {kLevel + 0xF000, 1, 0, true, true, "flash page"},
    {kLevel + 0x10000, 0x4000, 4, true, true, "flash window"},
};

const Known* Find(const Access& a)
{
    for (const Known& k : kKnown) {
        const u32 span = k.count <= 1 ? 0 : (k.count - 1) * k.step;
        if (a.offset < k.offset || a.offset > k.offset + span) continue;
        if (k.count > 1 && k.step != 0 && (a.offset - k.offset) % k.step != 0) continue;
        if (a.write ? k.write : k.read) return &k;
    }
    return nullptr;
}

std::string Describe(const Access& a)
{
    std::ostringstream text;
    text << (a.write ? "write " : "read ") << "0x" << std::hex << std::uppercase << a.offset;
    return text.str();
}

class RegistersTouched : public ::testing::TestWithParam<BoardKind> {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(live_.Boot(&error, GetParam().machine)) << error;
    }
    void TearDown() override
    {
        for (Recorder& r : r_) {
            if (r.camera == 0) continue;
            QVL_Acquire(r.camera, QVL_ABORT, nullptr);
            qvltest::WhileTicking([&] { return QVL_Close(&r.camera); });
            QVL_Destroy(&r.camera);
        }
        live_.Shutdown();
    }
    static eStat Set(hQvl camera, eParam param, u32 value) { return QVL_ParameterSet(camera, param, &value); }
    static eStat Apply(hQvl camera)
    {
        return qvltest::WhileTicking(
            [&] { return QVL_ParameterSet(camera, QVL_DUMMY_PARAM | QVL_PARAM_APPLY, nullptr); });
    }

    // Channel c opened (A with its serial link), configured and started.
    void OpenAndStart(u32 c)
    {
        Recorder& r = r_[c];
        ASSERT_EQ(QVL_Create(&r.camera, ErrorLog::Handler), QVL_OK);
        ASSERT_TRUE(qvltest::SetOpenWords(r.camera, GetParam().type, qvltest::ChannelWord(c),
                                          c == 0 ? QVL_MODE_NORMAL : QVL_MODE_ACQ_ONLY));
        ASSERT_EQ(qvltest::OpenTicking(r.camera), QVL_OK) << ErrorLog::All();
        s_.camera = {96, 16, 8, qvl::sim::CameraColour::Mono};
        live_.Acquisition().CameraOf(c).Configure(s_.camera);
        for (const auto& [param, value] : e2e::SceneSettings(s_))
            ASSERT_EQ(Set(r.camera, param, value), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(
            Set(r.camera, QVL_INTRPT_SET, QVL_INTRPT_GLOBAL_ENABLE | QVL_INTRPT_BUFFER_READY | QVL_INTRPT_TIMEOUT),
            QVL_OK);
        if (GetParam().coaxpress && c == 0) {
            ASSERT_EQ(Set(r.camera, QVL_CXP_DISCOVERY_MODE, 0xC0091202u), QVL_OK) << ErrorLog::All();
            ASSERT_EQ(Set(r.camera, QVL_CXP_BITRATE_MODE, 0xC0091005u), QVL_OK) << ErrorLog::All();
        }
        ASSERT_EQ(Apply(r.camera), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(QVL_ParameterGet(r.camera, QVL_BUF_DST_XLENGTH, &r.stride), QVL_OK);
        ASSERT_EQ(QVL_ParameterSet(r.camera, QVL_EVENT_CONTEXT, &r), QVL_OK);
        r.setup = s_;
        r.firstFrame = live_.Acquisition().CameraOf(c).FramesSent();
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_START, reinterpret_cast<void*>(&Recorder::Callback)), QVL_OK)
            << ErrorLog::All();
    }

    bool Stream(u32 c, u32 count)
    {
        for (u32 i = 0; i < count; ++i) {
            const u32 before = r_[c].Buffers();
            live_.Acquisition().PushFrame(c);
            if (!r_[c].AwaitBuffers(before + 1)) return false;
        }
        return true;
    }

    Scene s_;
    Recorder r_[2];
    copylive::LiveMachine live_;
};

TEST_P(RegistersTouched, OpenAcquisitionAndReleaseTouchOnlyTheBoardsRegisters)
{
    live_.Board().RecordAccesses(true);
    for (u32 c : {0u, 1u}) ASSERT_NO_FATAL_FAILURE(OpenAndStart(c));
    for (u32 c : {0u, 1u}) ASSERT_TRUE(Stream(c, 2 * s_.ring + 1)) << ErrorLog::All();
    if (GetParam().coaxpress) {
        u32 status = 0;
        ASSERT_EQ(QVL_ParameterGet(r_[0].camera, QVL_CXP_LINK_STATUS, &status), QVL_OK) << ErrorLog::All();
    }
    for (Recorder& r : r_) {
        ASSERT_EQ(QVL_Acquire(r.camera, QVL_ABORT, nullptr), QVL_OK) << ErrorLog::All();
        ASSERT_EQ(qvltest::WhileTicking([&] { return QVL_Close(&r.camera); }), QVL_OK) << ErrorLog::All();
        QVL_Destroy(&r.camera);
    }
    const std::vector<Access> accesses = live_.Board().Accesses();
    live_.Board().RecordAccesses(false);
    EXPECT_GT(accesses.size(), 20u);
    for (const Access& a : accesses) EXPECT_NE(Find(a), nullptr) << Describe(a);
    for (u32 c : {0u, 1u}) {
        const std::vector<std::string> problems = r_[c].Problems();
        EXPECT_TRUE(problems.empty()) << problems.front();
    }
}

std::string BoardName(const ::testing::TestParamInfo<BoardKind>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Boards, RegistersTouched, ::testing::ValuesIn(kBoards), BoardName);

} // namespace
} // namespace registerstouched
