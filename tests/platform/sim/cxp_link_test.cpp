// CoaXPress links of the simulated second-family board: discovery set-ups
// against the cables present, and bit-rate changes against the camera's
// answers, driven register by register as the board library's set-ups do.
#include "family2_fixture.h"

namespace family2test {
namespace {

enum class Layout { Automatic, One, Two, Four };

class CxpLinkTest : public Family2Machine {
protected:
    void Control(unsigned link, uint32_t value) { Write(DiscoveryControl(link), value); }
    // The discovery controls and link maps of a set-up, and the SerDes code
    // of its links (0: none written). secondLink, idleLink: the two-link
    // set-up's links of the model.
    void Apply(Layout setUp, uint32_t code, unsigned secondLink = 1, unsigned idleLink = 2)
    {
        switch (setUp) {
        case Layout::Automatic:
            for (unsigned n = 0; n < kCxpLinks; ++n) Control(n, 0);
            return;
        case Layout::One:
            Control(0, 3);
            for (unsigned n = 1; n < kCxpLinks; ++n) Control(n, 0);
            Write(LinkMap(0), 12);
            break;
        case Layout::Two:
            Control(0, 3), Control(secondLink, 3), Control(idleLink, 0), Control(3, 0);
            Write(LinkMap(0), 12), Write(LinkMap(secondLink), 8);
            break;
        case Layout::Four:
            for (unsigned n = 0; n < kCxpLinks; ++n) Control(n, 3), Write(LinkMap(n), n == 0 ? 12 : 8);
            break;
        }
        if (code == 0) return;
        Write(SerDes(0), code);
        if (setUp == Layout::Two) Write(SerDes(secondLink), code);
        if (setUp == Layout::Four)
            for (unsigned n = 1; n < kCxpLinks; ++n) Write(SerDes(n), code);
    }
    // A bit-rate change as the board library makes it, the camera told
    // first: read ConnectionConfig (a failure stops the change before the
    // board is touched), hold discovery on the discovered links, write the
    // camera, set every discovered link's SerDes code (also when the camera
    // refused, to see the board and camera out of step), give the links
    // back their controls. Returns the camera's answer.
    uint32_t ChangeRate(uint32_t code, uint32_t heldBack = 0)
    {
        const uint32_t discovered = Discovered() & 0xF;
        const uint32_t config = ConnectionConfig();
        if (config == 0xFFFFFFFF) return kAckError;
        uint32_t controls[kCxpLinks];
        for (unsigned n = 0; n < kCxpLinks; ++n) controls[n] = Read(DiscoveryControl(n));
        for (unsigned n = 0; n < kCxpLinks; ++n)
            if (discovered >> n & 1) Control(n, CxpLinks::kDiscoveryHeld);
        const uint32_t answer = WriteConnectionConfig(config >> 16 & 0xFF, code);
        EXPECT_EQ(Discovered() & 0xF, discovered) << "held links keep their state";
        for (unsigned n = 0; n < kCxpLinks; ++n)
            if (discovered >> n & 1) Write(SerDes(n), code);
        for (unsigned n = 0; n < kCxpLinks; ++n)
            if ((discovered >> n & 1) && !(heldBack >> n & 1)) Control(n, controls[n]);
        return answer;
    }
    void Inject(uint8_t code)
    {
        std::lock_guard<std::mutex> hold(Acq().CxpLock());
        Acq().Control().InjectAcknowledge(code);
    }
};

TEST_F(CxpLinkTest, DiscoverySetUpsAgainstTheCablesPresent)
{
    struct Case {
        const char* model;
        const char* cables; // the camera's links, master first
        Layout setUp;
        uint32_t code;       // SerDes code the set-up writes (0: none)
        uint32_t discovered; // bits 0-3 up, bits 4-7 master
    } cases[] = {
        {"TW-KST-TEAK-2PE8", "0", Layout::Automatic, 0, 0x11},
        {"TW-KST-TEAK-2PE8", "0", Layout::One, kCxpRate3, 0x11},
        {"TW-KST-TEAK-2PE8", "0", Layout::One, kCxpRate6, 0x00}, // the board's rate is not the camera's
        {"TW-KST-TEAK-2PE8", "0", Layout::Four, kCxpRate3, 0x11},
        {"TW-KST-TEAK-2PE8", "0, 1, 2, 3", Layout::Automatic, 0, 0x1F},
        {"TW-KST-TEAK-2PE8", "0, 1, 2, 3", Layout::One, kCxpRate3, 0x1F}, // the other links discover freely
        {"TW-KST-TEAK-2PE8", "0, 1, 2, 3", Layout::Two, kCxpRate3, 0x1F},
        {"TW-KST-TEAK-2PE8", "0, 1, 2, 3", Layout::Four, kCxpRate3, 0x1F},
        {"TW-KST-TEAK-2PE8", "0, 1, 2, 3", Layout::Four, kCxpRate5, 0x00},
        {"TW-KST-TEAK-2PE8", "1, 0", Layout::Automatic, 0, 0x23}, // master cable on link 1
        {"TW-KST-TEAK-2PE8", "2, 3", Layout::Four, kCxpRate3, 0x4C},
        {"TW-KST-SPRUCE-2PE8", "0, 2", Layout::Automatic, 0, 0x15},
        {"TW-KST-SPRUCE-2PE8", "0, 2", Layout::One, kCxpRate3, 0x15},
        {"TW-KST-ROWAN-2PE8", "0", Layout::One, kCxpRate3, 0x11},
        {"TW-KST-ROWAN-2PE8", "0", Layout::Four, kCxpRate3, 0x11}, // links the board lacks stay down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " cables " << c.cables << " set-up " << int(c.setUp) << std::hex
                                        << " code " << c.code);
        BootBoard(std::string("model = ") + c.model + "\ncamera0_interface = coaxpress\ncamera0_links = " + c.cables +
                  "\n");
        Apply(c.setUp, c.code);
        EXPECT_EQ(Discovered(), c.discovered);
        for (unsigned n = 0; n < kCxpLinks; ++n)
            if (c.discovered >> n & 1) {
                EXPECT_EQ(Read(DiscoveryStatus(n) + 4), kCxpRate3) << "second status, " << n;
            }
    }
}

TEST_F(CxpLinkTest, FreeDiscoveryFollowsTheCameraAndReportsItsRate)
{
    BootBoard("model = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\ncamera0_links = 0, 1\ncamera0_rate = cxp5\n");
    EXPECT_EQ(Read(SerDes(0)), kCxpRate5) << "the rate discovery found";
    EXPECT_EQ(Read(SerDes(2)), 0u) << "no link: the code written";
    EXPECT_EQ(ConnectionConfig(), 0x00010000u | kCxpRate5);
    ASSERT_EQ(WriteConnectionConfig(2, kCxpRate2), 0u);
    EXPECT_EQ(Read(SerDes(0)), kCxpRate2);
    EXPECT_EQ(Read(SerDes(1)), kCxpRate2);
    EXPECT_EQ(Discovered(), 0x13u);
}

TEST_F(CxpLinkTest, BitRateChangesAgainstTheCamerasAnswers)
{
    struct Case {
        const char* name;
        Layout setUp;
        int inject;          // acknowledge forced on the camera's read (0) or write (1); -1 none
        uint32_t answer;     // of the change
        uint32_t camera;     // ConnectionConfig afterwards
        uint32_t serdes;     // link 0's SerDes code afterwards
        uint32_t discovered; // links afterwards
    } cases[] = {
        {"fixed, camera agrees", Layout::Four, -1, 0, 0x00040048, kCxpRate6, 0x1F},
        {"free, camera agrees", Layout::Automatic, -1, 0, 0x00040048, kCxpRate6, 0x1F},
        {"failed read: board untouched", Layout::Four, 0, kAckError, 0x00040038, kCxpRate3, 0x1F},
        {"camera refuses, fixed: links drop", Layout::Four, 1, kAckError, 0x00040038, kCxpRate6, 0x00},
        {"camera refuses, free: links follow the camera", Layout::Automatic, 1, kAckError, 0x00040038, kCxpRate3, 0x1F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BootBoard("model = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\ncamera0_links = 0, 1, 2, 3\n");
        Apply(c.setUp, kCxpRate3);
        ASSERT_EQ(WriteConnectionConfig(4, kCxpRate3), 0u);
        ASSERT_EQ(Discovered(), 0x1Fu);
        if (c.inject == 0) Inject(CxpCamera::kAckNoRegister);
        uint32_t answer;
        if (c.inject == 1) {
            // The read passes; the write is refused.
            const uint32_t before = ConnectionConfig();
            ASSERT_EQ(before, 0x00040038u);
            Inject(CxpCamera::kAckBadValue);
            answer = WriteConnectionConfig(4, kCxpRate6);
            for (unsigned n = 0; n < kCxpLinks; ++n) Write(SerDes(n), kCxpRate6);
        } else {
            answer = ChangeRate(kCxpRate6);
        }
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(Read(SerDes(0)), c.serdes);
        EXPECT_EQ(Discovered(), c.discovered);
        EXPECT_EQ(Acq().Links().Streaming(), c.discovered != 0);
        if (c.discovered != 0) {
            EXPECT_EQ(ConnectionConfig(), c.camera);
        }
    }
}

TEST_F(CxpLinkTest, MasterLinkGetsTheRateReadFromTheCamera)
{
    // The camera reads {00 04 00 48}; the change to CXP-3 writes {00 04 00 38}
    // and the master link's SerDes gets 0x38.
    BootBoard("model = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\ncamera0_links = 0, 1, 2, 3\n"
              "camera0_rate = cxp6\n");
    ASSERT_EQ(WriteConnectionConfig(4, kCxpRate6), 0u);
    EXPECT_EQ(ConnectionConfig(), 0x00040048u);
    EXPECT_EQ(ChangeRate(kCxpRate3), 0u);
    EXPECT_EQ(ConnectionConfig(), 0x00040038u);
    EXPECT_EQ(Read(SerDes(0)), kCxpRate3);
    EXPECT_EQ(Discovered(), 0x1Fu);
}

TEST_F(CxpLinkTest, HeldLinkKeepsItsStateUntilReleasedThenFollowsTheRateRule)
{
    BootBoard("model = TW-KST-ROWAN-2PE8\ncamera0_interface = coaxpress\n");
    Apply(Layout::One, kCxpRate3);
    ASSERT_EQ(Discovered(), 0x11u);
    Control(0, CxpLinks::kDiscoveryHeld);
    ASSERT_EQ(WriteConnectionConfig(1, kCxpRate5), 0u) << "answered before the camera changes its rate";
    EXPECT_EQ(Discovered(), 0x11u) << "held";
    EXPECT_EQ(Read(DiscoveryStatus(0) + 4), kCxpRate3) << "at the rate it had";
    Control(0, 3);
    EXPECT_EQ(Discovered(), 0u) << "released at the old SerDes code";
    Write(SerDes(0), kCxpRate5);
    EXPECT_EQ(Discovered(), 0x11u);
    EXPECT_EQ(Read(DiscoveryStatus(0) + 4), kCxpRate5);
}

TEST_F(CxpLinkTest, CameraRefusesConnectionConfigsItCannotRun)
{
    BootBoard("model = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\ncamera0_links = 0, 1\n");
    struct Case {
        Bytes bytes;
        uint32_t address;
        uint32_t code;
    } cases[] = {
        {{0, 3, 0, kCxpRate3}, CxpCamera::kConnectionConfig, 0x41414141}, // more connections than cables
        {{0, 0, 0, kCxpRate3}, CxpCamera::kConnectionConfig, 0x41414141}, // none
        {{0, 1, 0, 0x50}, CxpCamera::kConnectionConfig, 0x41414141},      // no such rate
        {{0, 1}, CxpCamera::kConnectionConfig, 0x40404040},               // part of the register
        {{0, kCxpRate3}, CxpCamera::kConnectionConfig + 2, 0x40404040},   // its other half
        {{0, 0, 0, 1}, CxpCamera::kIdentification, 0x40404040},           // read only
    };
    for (const Case& c : cases) {
        Answer a = ControlWrite(c.address, c.bytes);
        EXPECT_EQ(a.status, kAckError);
        EXPECT_EQ(a.code, c.code);
    }
    EXPECT_EQ(ConnectionConfig(), 0x00010000u | kCxpRate3) << "unchanged";
    EXPECT_EQ(Acq().Links().Camera()->WriteCount(), 0u);
}

} // namespace
} // namespace family2test
