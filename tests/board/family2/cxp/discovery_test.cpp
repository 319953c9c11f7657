// CoaXPress link discovery and bit rate on an opened CoaXPress board: the
// set-ups against the cables present, and bit-rate changes against the
// camera's answers.
#include "family2_fixture.h"

#include <memory>

#include "clock_ticker.h"
#include "base/handle.h"
#include "family2/cxp_control.h"
#include "family2/cxp_discovery.h"
#include "family2/open_family2.h"
#include "sim/cxp_control.h"

namespace {

using namespace qvd2;
using qvl::sim::CxpControlChannel;

// These tests open a second-family board directly through the family's operation table, not
// through the core library. They then drive CoaXPress discovery and bit rate on its channel and
// read board registers back from the simulated model. OpenBoard boots the machine with the given
// camera cables, fakes the board, starts the ticker, and opens board 1, channel A, in normal mode.
// Each looped case opens a board, checks it, then releases the handle, stops the ticker and ends
// the machine, so the next case boots fresh cables. The register helpers compute per-link offsets,
// and CameraConfig reads the camera's ConnectionConfig over the control channel.
constexpr u32 kTeak = 0xC001500Au, kRowan = 0xC001500Cu;
constexpr u32 kBoard1 = 0xC0010001u;
constexpr u32 kCxp3 = 0x38, kCxp5 = 0x40, kCxp6 = 0x48;
constexpr u32 kBitRateCxp5 = 0xC0091005, kBitRateCxp6 = 0xC0091006;

class CxpDiscoveryTest : public Family2Test {
protected:
    void TearDown() override
    {
        // Releases only a handle still nonzero here; the looped tests release theirs at the end of
        // each case.
        if (handle_ != 0) QVD_OperationTableFamily2()->pfnCameraRelease(&handle_);
        ticker_.reset();
        Family2Test::TearDown();
    }
    void OpenBoard(const char* model, const char* links)
    {
        Boot(Family2Machine({model}) + "camera0_interface = coaxpress\ncamera0_links = " + links + "\n");
        Fake(0, 0);
        ticker_ = std::make_unique<qvltest::ClockTicker>();
        QvdOpenSelector selector{};
        // Any model name other than the Teak's selects the Rowan type.
        selector.dwBoardType = model == std::string("TW-KST-TEAK-2PE8") ? kTeak : kRowan;
        selector.dwBoardNumber = kBoard1;
        selector.dwChannel = QVL_CHANNEL_A;
        selector.dwMode = QVL_MODE_NORMAL;
        ErrInfo* info = nullptr;
        ASSERT_EQ(QVD_OperationTableFamily2()->pfnOpen(&handle_, &selector, &info, Family2Log::Handler), QVL_OK)
            << LastMessage();
        ASSERT_EQ(QVD_hQvl2psQvdChan(handle_, &channel_), QVL_OK);
        Family2Log::Messages().clear();
    }
    static std::string LastMessage() { return Family2Log::Messages().empty() ? "" : Family2Log::Messages().back(); }
    u32 Reg(u32 offset) { return Model(0).Read(offset, 4); }
    // Link control words are 0x200000 apart, so link 2's is at 0x411000; the link map sits 8 bytes
    // after each.
    u32 Control(u32 link) { return Reg(0x11000 + link * 0x200000); }
    u32 LinkMap(u32 link) { return Reg(0x11008 + link * 0x200000); }
    // SerDes words are packed 4 bytes apart from 0x13000.
    u32 SerDes(u32 link) { return Reg(0x13000 + 4 * link); }
    // The code written to a link's SerDes: read with the link's discovery
    // fixed (a free link that is up reads the rate it found instead). It
    // leaves the link fixed, so it comes last.
    u32 SerDesWritten(u32 link)
    {
        Model(0).Write(0x11000 + link * 0x200000, 4, 3);
        return SerDes(link);
    }
    // Discovered only when both low bits are set. The status words are 8 bytes apart, so link 1's
    // is at 0x11014.
    bool Discovered(u32 link) { return (Reg(0x1100C + 8 * link) & 3) == 3; }
    // The camera's ConnectionConfig as a word.
    u32 CameraConfig()
    {
        u8 bytes[4] = {};
        u32 count = 4;
        EXPECT_EQ(QVD_CxpRegisterRead(channel_, "test", 0x4014, bytes, &count, 1000), QVL_OK) << LastMessage();
        // Assembled most significant byte first, so {0x00, 0x01, 0x00, 0x38} becomes 0x00010038.
        return u32(bytes[0]) << 24 | u32(bytes[1]) << 16 | u32(bytes[2]) << 8 | bytes[3];
    }
    template <typename F> void Knob(F f)
    {
        auto& acq = Model(0).Acquisition();
        std::lock_guard<std::mutex> hold(acq.CxpLock());
        f(acq.Control());
    }

    hQvl handle_ = 0;
    QvdChan* channel_ = nullptr;
    std::unique_ptr<qvltest::ClockTicker> ticker_;
};

TEST_F(CxpDiscoveryTest, SetUpsAgainstTheCablesPresent)
{
    // Automatic discovery leaves every control and link map at 0. A fixed set-up holds its links
    // with control 3 and maps link 0 to 12 and link 1 to 8. The upper half of the camera's word
    // counts its connections: 1, 2 or 4.
    struct Case {
        const char* links; // the camera's cables
        u32 mode;
        eStat status;
        u32 controls[4];
        u32 maps[2]; // links 0 and 1
        u32 camera;  // ConnectionConfig afterwards
        u32 serdes0;
    } cases[] = {
        {"0", QVD_CXP_DISCOVERY_AUTO, QVL_OK, {0, 0, 0, 0}, {0, 0}, 0x00010038, kCxp3},
        {"0", QVD_CXP_DISCOVERY_1X, QVL_OK, {3, 0, 0, 0}, {12, 0}, 0x00010038, kCxp3},
        {"0, 1", QVD_CXP_DISCOVERY_2X, QVL_OK, {3, 3, 0, 0}, {12, 8}, 0x00020038, kCxp3},
        {"0, 1, 2, 3", QVD_CXP_DISCOVERY_4X, QVL_OK, {3, 3, 3, 3}, {12, 8}, 0x00040038, kCxp3},
        // Four links wanted, two cables: the camera refuses four connections.
        // The links are left as they were.
        {"0, 1", QVD_CXP_DISCOVERY_4X, QVL_ERR_INTERNAL, {0, 0, 0, 0}, {0, 0}, 0x00010038, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.links << " mode " << std::hex << c.mode);
        OpenBoard("TW-KST-TEAK-2PE8", c.links);
        // Links held (a bit-rate change broken off) are freed by automatic discovery.
        if (c.mode == QVD_CXP_DISCOVERY_AUTO)
            for (u32 n = 0; n < 4; ++n) Model(0).Write(0x11000 + n * 0x200000, 4, 1);
        EXPECT_EQ(QVD_SetCxpDiscovery(channel_, {c.mode, QVD_CXP_BITRATE_AUTO}), c.status) << LastMessage();
        for (u32 n = 0; n < 4; ++n) EXPECT_EQ(Control(n), c.controls[n]) << "link " << n;
        EXPECT_EQ(LinkMap(0), c.maps[0]);
        EXPECT_EQ(LinkMap(1), c.maps[1]);
        EXPECT_EQ(CameraConfig(), c.camera);
        // SerDes and discovery are checked only on success; the failed case is checked by its log
        // message instead.
        if (c.status == QVL_OK) {
            EXPECT_EQ(SerDes(0), c.serdes0);
            EXPECT_TRUE(Discovered(0));
        } else {
            EXPECT_TRUE(Family2Log::Has("Failed to set camera CXP bit rate")) << LastMessage();
        }
        // Released, stopped and ended in the order TearDown uses, so the next case can boot a new
        // machine.
        QVD_OperationTableFamily2()->pfnCameraRelease(&handle_);
        ticker_.reset();
        EndMachine();
    }
}

TEST_F(CxpDiscoveryTest, TwoLinksNeedABoardWithASecondLinkAndModesAreChecked)
{
    OpenBoard("TW-KST-ROWAN-2PE8", "0");
    // The Rowan has no second link, so a two-link set-up is refused before anything is changed.
    EXPECT_EQ(QVD_SetCxpDiscovery(channel_, {QVD_CXP_DISCOVERY_2X, QVD_CXP_BITRATE_AUTO}), QVL_ERR_NOT_SUPPORTED);
    EXPECT_TRUE(Family2Log::Has("Second link not supported on this board")) << LastMessage();
    EXPECT_EQ(QVD_SetCxpDiscovery(channel_, {0xC0091205, QVD_CXP_BITRATE_AUTO}), QVL_ERR_BAD_PARAMETER_VALUE);
    EXPECT_TRUE(Family2Log::Has("Invalid CXP Discovery Mode"));
    EXPECT_EQ(QVD_SetCxpBitRate(channel_, {QVD_CXP_DISCOVERY_AUTO, 0xC0091007}), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Family2Log::Has("Invalid CXP bitrate mode"));
    // Link 4 is refused; the controls here are indexed 0 to 3.
    EXPECT_EQ(QVD_SetCxpDiscoveryCtrl(channel_, 4, 0), QVL_ERR_INTERNAL);
    EXPECT_TRUE(Family2Log::Has("Unrecognised CXP control link"));
}

TEST_F(CxpDiscoveryTest, BitRateChangesCameraAndEveryLinkOfTheSetUp)
{
    // The camera ends with its connections in the upper half and the code in the lower half, so 2X
    // at kCxp5 gives 0x00020040. Afterwards, control is 0 under automatic discovery and 3 under a
    // fixed set-up. Bit n of serdes marks link n as one that gets the code.
    struct Case {
        u32 discovery;
        const char* cables;
        u32 links; // the camera's connections
        u32 mode;
        u32 code;
        u32 control; // the set-up's links afterwards
        u32 serdes;  // the links given the code (bit n: link n)
    } cases[] = {
        // Automatic discovery finds the camera on links 0 and 1, each by its
        // own status word: both get the code, the links without a cable not.
        {QVD_CXP_DISCOVERY_AUTO, "0, 1", 1, kBitRateCxp6, kCxp6, 0, 0x3},
        {QVD_CXP_DISCOVERY_AUTO, "0", 1, kBitRateCxp5, kCxp5, 0, 0x1},
        {QVD_CXP_DISCOVERY_2X, "0, 1", 2, kBitRateCxp5, kCxp5, 3, 0x3},
        // Every link's own status word tells it is discovered, the
        // furthest included.
        {QVD_CXP_DISCOVERY_4X, "0, 1, 2, 3", 4, kBitRateCxp5, kCxp5, 3, 0xF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.discovery);
        OpenBoard("TW-KST-TEAK-2PE8", c.cables);
        const QvdCxpModes modes{c.discovery, c.mode};
        ASSERT_EQ(QVD_SetCxpDiscovery(channel_, {c.discovery, QVD_CXP_BITRATE_AUTO}), QVL_OK) << LastMessage();
        ASSERT_EQ(QVD_SetCxpBitRate(channel_, modes), QVL_OK) << LastMessage();
        EXPECT_EQ(CameraConfig(), c.links << 16 | c.code);
        EXPECT_EQ(Control(0), c.control);
        EXPECT_EQ(Control(1), c.control) << "a fixed set-up keeps its links fixed";
        // Every Discovered check runs before any SerDesWritten call, because SerDesWritten changes
        // the link's control.
        for (u32 n = 0; n < 4; ++n) {
            if (c.serdes >> n & 1) {
                EXPECT_TRUE(Discovered(n)) << "link " << n << ": board and camera run at one rate";
            }
        }
        for (u32 n = 0; n < 4; ++n) {
            if (c.serdes >> n & 1) {
                EXPECT_EQ(SerDesWritten(n), c.code) << "link " << n;
            } else {
                EXPECT_NE(SerDesWritten(n), c.code) << "link " << n << " has no camera";
            }
        }
        QVD_OperationTableFamily2()->pfnCameraRelease(&handle_);
        ticker_.reset();
        EndMachine();
    }
}

TEST_F(CxpDiscoveryTest, AFailedCameraReadLeavesTheBoardsRateAlone)
{
    enum Fault { WrongAck, NoAnswer, LongerPayload };
    // Each fault boots a fresh machine with a single cable on link 0.
    for (Fault fault : {WrongAck, NoAnswer, LongerPayload}) {
        SCOPED_TRACE(fault);
        OpenBoard("TW-KST-TEAK-2PE8", "0");
        const u32 before = SerDes(0);
        Knob([&](CxpControlChannel& ch) {
            if (fault == WrongAck) ch.InjectAcknowledge(0x40);
            if (fault == NoAnswer) ch.DropNextAnswer();
            if (fault == LongerPayload) ch.SkewPayloadLength(4);
        });
        // A dropped answer times out; the other two faults give the acknowledge error.
        const eStat expected = fault == NoAnswer ? QVL_ERR_TIMEOUT : QVL_ERR_CONTROL_ACK;
        EXPECT_EQ(QVD_SetCxpBitRate(channel_, {QVD_CXP_DISCOVERY_AUTO, kBitRateCxp6}), expected);
        EXPECT_TRUE(Family2Log::Has("Failed to read camera CXP connection configuration")) << LastMessage();
        // The failed camera read left link 0's SerDes code and its control untouched.
        EXPECT_EQ(SerDes(0), before);
        EXPECT_EQ(Control(0), 0u) << "discovery never held";
        // The read after the fault returns the camera's original single connection and code.
        EXPECT_EQ(CameraConfig(), 0x00010038u);
        QVD_OperationTableFamily2()->pfnCameraRelease(&handle_);
        ticker_.reset();
        EndMachine();
    }
}

} // namespace
