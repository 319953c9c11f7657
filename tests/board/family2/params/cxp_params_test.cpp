// The CoaXPress build's parameters through the core library: refusals and
// their codes, the modes' defaults, the statuses read back from the links,
// the data source, power over CoaXPress, and discovery and bit rate applied
// by the update cycle.
#include "cxp_board.h"

#include <future>
#include <thread>

#include "platform_clock.h"
#include "sim/cxp_link.h"

namespace {

using namespace cxptest;

class CxpParams : public CxpBoard {
protected:
    void OpenTeak(const std::string& links = "0")
    {
        Boot(Machine("TW-KST-TEAK-2PE8", links));
        ASSERT_EQ(Open(&camera_), QVL_OK) << e2e::ErrorLog::All();
    }
    u32 Control(u32 link) { return Reg(0x11000 + link * 0x200000); }
    u32 SerDes(u32 link) { return Reg(0x13000 + 4 * link); }
    u32 CameraConfig()
    {
        u8 bytes[4] = {};
        u32 count = 4, address = 0x4014;
        EXPECT_EQ(QVL_ControlRead(camera_, QVL_CTRL_PORT_CAMERA, &address, bytes, &count, 1000), QVL_OK);
        return u32(bytes[0]) << 24 | u32(bytes[1]) << 16 | u32(bytes[2]) << 8 | bytes[3];
    }
    hQvl camera_ = 0;
};

TEST_F(CxpParams, SetsAreCheckedAndRefusedWithThePartsCodes)
{
    OpenTeak();
    const struct {
        eParam param;
        u32 value;
        eStat status;
        const char* text;
    } cases[] = {
        {QVL_CXP_BITRATE_MODE, QVD_CXP_BITRATE_CXP6 + 1, QVL_ERR_BAD_PARAMETER_VALUE,
         "Illegal Parameter Value : QVL_CXP_BITRATE_MODE [0xc0091007]"},
        {QVL_CXP_BITRATE_MODE, QVL_CXP_BITRATE_MODE, QVL_ERR_BAD_PARAMETER_VALUE, "QVL_CXP_BITRATE_MODE [0xc0091000]"},
        {QVL_CXP_POCXP_MODE, QVD_CXP_POCXP_FORCE_ON + 1, QVL_ERR_BAD_PARAMETER_VALUE,
         "QVL_CXP_POCXP_MODE [0xc0091105]"},
        {QVL_CXP_DISCOVERY_MODE, QVD_CXP_DISCOVERY_4X + 1, QVL_ERR_BAD_PARAMETER_VALUE,
         "QVL_CXP_DISCOVERY_MODE [0xc0091205]"},
        {QVL_CXP_LINK_STATUS, 0, QVL_ERR_BAD_PARAMETER, "Bad parameter"},
        {QVL_CXP_BITRATE_STATUS, 0, QVL_ERR_INTERNAL, "Bad parameter"},
        {QVD_CXP_STATUS_UNUSED, 0, QVL_ERR_INTERNAL, "Bad parameter"},
        {QVL_CXP_DISCOVERY_STATUS, 0, QVL_ERR_INTERNAL, "Bad parameter"},
        {QVL_PCIE_LINK_INFO, 0, QVL_ERR_INTERNAL, "Bad parameter"},
        {QVL_FIFO_BUFFER_COUNT, 0, QVL_ERR_READ_ONLY_PARAMETER, "QVL_FIFO_BUFFER_COUNT : Cannot Write"},
        {QVL_CXP_BITRATE_MODE, QVD_CXP_BITRATE_CXP6, QVL_OK, ""},
        {QVL_CXP_POCXP_MODE, QVD_CXP_POCXP_OFF, QVL_OK, ""},
        {QVL_CXP_DISCOVERY_MODE, QVD_CXP_DISCOVERY_4X, QVL_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.param << " = " << c.value);
        EXPECT_EQ(Set(camera_, c.param, c.value), c.status);
        if (c.status != QVL_OK) {
            EXPECT_NE(LastError(camera_).find(c.text), std::string::npos) << LastError(camera_);
        }
    }
    // Stored, not applied: the modes read back as set.
    EXPECT_EQ(Get(camera_, QVL_CXP_BITRATE_MODE), QVD_CXP_BITRATE_CXP6);
    EXPECT_EQ(Get(camera_, QVL_CXP_POCXP_MODE), QVD_CXP_POCXP_OFF);
    EXPECT_EQ(Get(camera_, QVL_CXP_DISCOVERY_MODE), QVD_CXP_DISCOVERY_4X);
    u32 value = 0;
    EXPECT_EQ(QVL_ParameterGet(camera_, QVD_CXP_STATUS_UNUSED, &value), QVL_ERR_BAD_PARAMETER);
}

TEST_F(CxpParams, GetsGiveTheDefaultsTheBuildAndTheBoardsLink)
{
    OpenTeak();
    const struct {
        eParam param;
        u32 value;
    } cases[] = {
        {QVL_CXP_BITRATE_MODE, QVD_CXP_BITRATE_AUTO},
        {QVL_CXP_POCXP_MODE, QVD_CXP_POCXP_AUTO},
        {QVL_CXP_DISCOVERY_MODE, QVD_CXP_DISCOVERY_AUTO},
        {QVL_REV_FW_BUILTIN, 0xB0107},
        {QVL_PCIE_LINK_INFO, 0x0E0E}, // x4 at 5 GT/s, as capable
        {QVL_ACQ_BLOCKING, QVL_ENABLE},
        {QVL_DATARATE_TEST, QVL_DISABLE},
        {QVL_CXP_BITRATE_STATUS, QVD_CXP_BITRATE_CXP1 + 2}, // the camera's CXP-3, found by free discovery
        {QVL_CXP_DISCOVERY_STATUS, QVD_CXP_DISCOVERY_1X},
        // camera connected, powered, link 0 discovered and the master
        {QVL_CXP_LINK_STATUS, 0x1 | 0x2 | 1u << 8 | 1u << 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.param);
        EXPECT_EQ(Get(camera_, c.param), c.value);
    }
}

// The Camera Link build has no CoaXPress parameters; it refuses a set of
// the statuses as the CoaXPress build does, maps the data source and
// answers the link word and its own built-in firmware.
TEST_F(CxpParams, TheCameraLinkBuildHasTheDataSourceAndTheLinkWordOnly)
{
    Boot("[board0]\nfamily = 2\nmodel = TW-KST-OAK-2PE8\n");
    ASSERT_EQ(Open(&camera_, 0xC0015009u), QVL_OK) << e2e::ErrorLog::All();
    u32 value = 0;
    EXPECT_EQ(QVL_ParameterGet(camera_, QVL_CXP_BITRATE_MODE, &value), QVL_ERR_BAD_PARAMETER);
    EXPECT_EQ(QVL_ParameterGet(camera_, QVL_CXP_LINK_STATUS, &value), QVL_ERR_BAD_PARAMETER);
    EXPECT_EQ(Set(camera_, QVL_CXP_BITRATE_MODE, QVD_CXP_BITRATE_AUTO), QVL_ERR_INTERNAL); // unknown here
    EXPECT_EQ(Set(camera_, QVL_CXP_LINK_STATUS, 0), QVL_ERR_BAD_PARAMETER);
    EXPECT_EQ(Set(camera_, QVL_CXP_DISCOVERY_STATUS, 0), QVL_ERR_INTERNAL);
    EXPECT_EQ(Get(camera_, QVL_PCIE_LINK_INFO), 0x0E0Eu);
    EXPECT_EQ(Get(camera_, QVL_REV_FW_BUILTIN), 0xA1700u);
    ASSERT_EQ(Apply(camera_, QVL_DATASRC, QVL_DATASRC + 3), QVL_OK) << LastError(camera_);
    EXPECT_EQ(Reg(0x21000), 3u);
}

TEST_F(CxpParams, LinkStatusFollowsTheDiscoveryModeAndTheModel)
{
    const struct {
        const char* model;
        u32 type;
        const char* links;
        u32 mode;
        eStat status;
        u32 connected; // bit 0 of the link status
        u32 up;        // bits 8-11: the links discovered
        u32 count;     // QVL_CXP_DISCOVERY_STATUS
    } cases[] = {
        {"TW-KST-TEAK-2PE8", kTeak, "0, 1", QVD_CXP_DISCOVERY_2X, QVL_OK, 1, 0x3, QVD_CXP_DISCOVERY_2X},
        {"TW-KST-TEAK-2PE8", kTeak, "0", QVD_CXP_DISCOVERY_2X, QVL_OK, 0, 0x1, QVD_CXP_DISCOVERY_1X},
        {"TW-KST-SPRUCE-2PE8", kSpruce, "0, 2", QVD_CXP_DISCOVERY_2X, QVL_OK, 1, 0x5, QVD_CXP_DISCOVERY_2X},
        {"TW-KST-TEAK-2PE8", kTeak, "0, 1, 2, 3", QVD_CXP_DISCOVERY_4X, QVL_OK, 1, 0xF, QVD_CXP_DISCOVERY_4X},
        {"TW-KST-TEAK-2PE8", kTeak, "0, 1", QVD_CXP_DISCOVERY_4X, QVL_OK, 0, 0x3, QVD_CXP_DISCOVERY_2X},
        {"TW-KST-TEAK-2PE8", kTeak, "0, 3, 2", QVD_CXP_DISCOVERY_AUTO, QVL_OK, 1, 0xD, QVD_CXP_DISCOVERY_UNKNOWN},
        {"TW-KST-ROWAN-2PE8", kRowan, "0", QVD_CXP_DISCOVERY_2X, QVL_ERR_NOT_SUPPORTED, 0, 0x1, QVD_CXP_DISCOVERY_1X},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " cables " << c.links << " mode " << std::hex << c.mode);
        Boot(Machine(c.model, c.links));
        hQvl camera = 0;
        ASSERT_EQ(Open(&camera, c.type), QVL_OK) << e2e::ErrorLog::All();
        // Stored only: the links keep discovering freely.
        ASSERT_EQ(Set(camera, QVL_CXP_DISCOVERY_MODE, c.mode), QVL_OK);
        u32 status = 0;
        EXPECT_EQ(QVL_ParameterGet(camera, QVL_CXP_LINK_STATUS, &status), c.status);
        if (c.status == QVL_OK) {
            EXPECT_EQ(status & 1, c.connected);
            // Every link's status word is its own: the master (bit 16) is
            // the camera's first cable, on link 0.
            EXPECT_EQ(status >> 8 & 0xF, c.up);
            EXPECT_EQ(status >> 16 & 0xF, 1u);
        } else {
            EXPECT_NE(LastError(camera).find("Second link not supported on this board"), std::string::npos);
        }
        EXPECT_EQ(Get(camera, QVL_CXP_DISCOVERY_STATUS), c.count);
        qvltest::WhileTicking([&] { return QVL_Close(&camera); });
        QVL_Destroy(&camera);
        cameras_.clear();
    }
}

TEST_F(CxpParams, TheDataSourceReachesItsRegister)
{
    OpenTeak();
    EXPECT_EQ(Reg(0x21000), 0u);
    for (auto [value, word] : {std::pair{QVL_DATASRC + 3, 3u}, {QVL_DATASRC + 2, 1u}, {QVL_DATASRC + 1, 0u}}) {
        ASSERT_EQ(Apply(camera_, QVL_DATASRC, value), QVL_OK) << LastError(camera_);
        EXPECT_EQ(Reg(0x21000), word);
    }
}

TEST_F(CxpParams, PowerModesReachEveryLinkAndATripResetIsSentOnce)
{
    OpenTeak(); // firmware 0xB0107: power off bit 1, trip reset bit 0, force on bit 2
    auto power = [](u32 link) { return Reg(0x16004 + link * 0x200000); };
    // PCB revision 1: automatic keeps the power forced on, from the first
    // write phase.
    ASSERT_EQ(Apply(camera_, QVL_DUMMY_PARAM, 0), QVL_OK);
    for (u32 n = 0; n < 4; ++n) EXPECT_EQ(power(n), 0x4u) << n;
    ASSERT_EQ(Apply(camera_, QVL_CXP_POCXP_MODE, QVD_CXP_POCXP_OFF), QVL_OK);
    for (u32 n = 0; n < 4; ++n) EXPECT_EQ(power(n) & 0x2u, 0x2u) << n;
    EXPECT_EQ(Get(camera_, QVL_CXP_LINK_STATUS) & 0x3, 0u); // the link-powered camera is off
    ASSERT_EQ(Apply(camera_, QVL_CXP_POCXP_MODE, QVD_CXP_POCXP_AUTO), QVL_OK);
    EXPECT_EQ(Get(camera_, QVL_CXP_LINK_STATUS) & 0x3, 0x3u);
    {
        std::lock_guard<std::mutex> hold(Acquisition().CxpLock());
        Acquisition().Links().TripPower(0);
    }
    EXPECT_EQ(Get(camera_, QVL_CXP_LINK_STATUS) & 0x8, 0x8u);
    ASSERT_EQ(Apply(camera_, QVL_CXP_POCXP_MODE, QVD_CXP_POCXP_TRIP_RESET), QVL_OK);
    EXPECT_EQ(Get(camera_, QVL_CXP_LINK_STATUS) & 0x8, 0u);
    // A second trip: an apply of something else does not send the reset again.
    {
        std::lock_guard<std::mutex> hold(Acquisition().CxpLock());
        Acquisition().Links().TripPower(0);
    }
    ASSERT_EQ(Apply(camera_, QVL_DATASRC, QVL_DATASRC + 2), QVL_OK);
    EXPECT_EQ(Get(camera_, QVL_CXP_LINK_STATUS) & 0x8, 0x8u);
}

TEST_F(CxpParams, ReleaseClearsTheOutputsAndWritesThePowerWordWhereTheCycleDoes)
{
    OpenTeak();
    Board().Write(0x28, 4, 0x10001);
    Board().Write(0x128, 4, 0x3);
    ASSERT_EQ(qvltest::WhileTicking([&] { return QVL_Close(&camera_); }), QVL_OK);
    QVL_Destroy(&camera_);
    cameras_.clear();
    EXPECT_EQ(Reg(0x28), 0u);
    EXPECT_EQ(Reg(0x128), 0u);
    for (u32 n = 0; n < 4; ++n) {
        EXPECT_EQ(Reg(0x16004 + n * 0x200000), 0x1F81D8u) << n;
        EXPECT_EQ(Reg(0x1600C + n * 0x200000), 0u) << n;
    }
}

TEST_F(CxpParams, APowerSupplyBelowTheLimitIsFlagged)
{
    OpenTeak();
    EXPECT_EQ(Get(camera_, QVL_CXP_LINK_STATUS) & 0x4, 0u);
    {
        std::lock_guard<std::mutex> hold(Acquisition().CxpLock());
        Acquisition().Links().SetSupply(0, 599);
    }
    EXPECT_EQ(Get(camera_, QVL_CXP_LINK_STATUS) & 0x4, 0x4u);
}

// Discovery set-ups through the update cycle, against the cables present.
TEST_F(CxpParams, DiscoverySetUpsAgainstTheCablesPresent)
{
    const struct {
        const char* links;
        u32 mode;
        u32 controls[4];
        u32 discovered; // QVL_CXP_DISCOVERY_STATUS after the set-up
        u32 modeAfter;
    } cases[] = {
        {"0", QVD_CXP_DISCOVERY_1X, {3, 0, 0, 0}, QVD_CXP_DISCOVERY_1X, QVD_CXP_DISCOVERY_1X},
        {"0, 1", QVD_CXP_DISCOVERY_2X, {3, 3, 0, 0}, QVD_CXP_DISCOVERY_2X, QVD_CXP_DISCOVERY_2X},
        {"0, 1, 2, 3", QVD_CXP_DISCOVERY_4X, {3, 3, 3, 3}, QVD_CXP_DISCOVERY_4X, QVD_CXP_DISCOVERY_4X},
        {"0, 1, 2, 3", QVD_CXP_DISCOVERY_AUTO, {0, 0, 0, 0}, QVD_CXP_DISCOVERY_4X, QVD_CXP_DISCOVERY_AUTO},
        // no cable on the control link: the camera cannot be told; link 0
        // is fixed for nothing, link 1 still discovers freely
        {"1", QVD_CXP_DISCOVERY_1X, {3, 0, 0, 0}, QVD_CXP_DISCOVERY_1X, QVD_CXP_DISCOVERY_1X},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "cables " << c.links << " mode " << std::hex << c.mode);
        OpenTeak(c.links);
        ASSERT_EQ(Apply(camera_, QVL_CXP_DISCOVERY_MODE, c.mode), QVL_OK) << LastError(camera_);
        for (u32 n = 0; n < 4; ++n) EXPECT_EQ(Control(n), c.controls[n]) << "link " << n;
        EXPECT_EQ(Get(camera_, QVL_CXP_DISCOVERY_STATUS), c.discovered);
        EXPECT_EQ(Get(camera_, QVL_CXP_DISCOVERY_MODE), c.modeAfter);
        qvltest::WhileTicking([&] { return QVL_Close(&camera_); });
        QVL_Destroy(&camera_);
        cameras_.clear();
    }
}

// Bit rates through the update cycle, against the camera's answers to the
// read of its ConnectionConfig.
TEST_F(CxpParams, BitRatesAgainstTheCamerasAnswers)
{
    enum class Answer { Ok, None, WrongAcknowledge, ShortPayload };
    const u32 kCxp3 = QVD_CXP_BITRATE_CXP1 + 2, kCxp5 = QVD_CXP_BITRATE_CXP1 + 3;
    const struct {
        u32 mode;
        Answer answer;
        u32 serdes;    // link 0's code afterwards
        u32 config;    // the camera's ConnectionConfig afterwards
        u32 modeAfter; // QVL_CXP_BITRATE_MODE afterwards
        u32 status;    // QVL_CXP_BITRATE_STATUS afterwards
    } cases[] = {
        {kCxp5, Answer::Ok, 0x40, 0x10040, kCxp5, kCxp5},
        {QVD_CXP_BITRATE_CXP1, Answer::Ok, 0x28, 0x10028, QVD_CXP_BITRATE_CXP1, QVD_CXP_BITRATE_CXP1},
        {QVD_CXP_BITRATE_CXP6, Answer::Ok, 0x48, 0x10048, QVD_CXP_BITRATE_CXP6, QVD_CXP_BITRATE_CXP6},
        // A read that fails changes nothing on either side; the mode
        // reverts to automatic.
        {QVD_CXP_BITRATE_CXP6, Answer::None, 0x38, 0x10038, QVD_CXP_BITRATE_AUTO, kCxp3},
        {QVD_CXP_BITRATE_CXP6, Answer::WrongAcknowledge, 0x38, 0x10038, QVD_CXP_BITRATE_AUTO, kCxp3},
        {QVD_CXP_BITRATE_CXP6, Answer::ShortPayload, 0x38, 0x10038, QVD_CXP_BITRATE_AUTO, kCxp3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mode << " answer " << int(c.answer));
        OpenTeak();
        e2e::ErrorLog::Clear();
        {
            std::lock_guard<std::mutex> hold(Acquisition().CxpLock());
            qvl::sim::CxpControlChannel& control = Acquisition().Control();
            if (c.answer == Answer::None) control.DropNextAnswer();
            if (c.answer == Answer::WrongAcknowledge) control.InjectAcknowledge(0x40);
            if (c.answer == Answer::ShortPayload) control.SkewPayloadLength(-2);
        }
        EXPECT_EQ(Apply(camera_, QVL_CXP_BITRATE_MODE, c.mode), QVL_OK);
        if (c.answer != Answer::Ok) {
            EXPECT_NE(e2e::ErrorLog::All().find("Failed to read camera CXP connection configuration"),
                      std::string::npos)
                << e2e::ErrorLog::All();
        }
        EXPECT_EQ(SerDes(0), c.serdes);
        EXPECT_EQ(CameraConfig(), c.config);
        EXPECT_EQ(Get(camera_, QVL_CXP_BITRATE_MODE), c.modeAfter);
        EXPECT_EQ(Get(camera_, QVL_CXP_BITRATE_STATUS), c.status);
        qvltest::WhileTicking([&] { return QVL_Close(&camera_); });
        QVL_Destroy(&camera_);
        cameras_.clear();
    }
}

TEST_F(CxpParams, TheLinksSettleWithoutHoldingTheBoardLock)
{
    OpenTeak();
    ASSERT_EQ(Apply(camera_, QVL_DUMMY_PARAM, 0), QVL_OK); // the first, full write phase
    QvlClockUseManual(QvlClockNowMs());                    // no pause ends until the test says so
    u32 change = QVD_CXP_DISCOVERY_1X;
    std::future<eStat> set = std::async(std::launch::async, [&] {
        return QVL_ParameterSet(camera_, QVL_CXP_DISCOVERY_MODE | QVL_PARAM_APPLY, &change);
    });
    // Once link 0 is fixed the set-up has run; its pause follows.
    for (int i = 0; i < 10000 && Control(0) != 3; ++i) std::this_thread::sleep_for(std::chrono::microseconds(100));
    ASSERT_EQ(Control(0), 3u);
    std::future<u32> get = std::async(std::launch::async, [&] { return Get(camera_, QVL_CXP_DISCOVERY_MODE); });
    EXPECT_EQ(get.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "a get waited for the pause";
    // The set returns only once the links' 400 ms have passed.
    EXPECT_NE(set.wait_for(std::chrono::milliseconds(50)), std::future_status::ready);
    for (int i = 0; i < 2000 && set.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready; ++i)
        QvlClockAdvance(50);
    EXPECT_EQ(set.get(), QVL_OK);
    EXPECT_EQ(get.get(), QVD_CXP_DISCOVERY_1X);
    QvlClockUseReal();
}

} // namespace
