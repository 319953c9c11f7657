// The control channel of the simulated second-family board: reads, writes
// and resets of the CoaXPress camera's registers through the board's
// command and FIFO registers, with each acknowledge error, time-outs,
// delayed answers and leftover FIFO words.
#include "family2_fixture.h"

#include <mutex>
#include <thread>

namespace family2test {
namespace {

// Boots a board with one CoaXPress camera on links 0 and 1, 640 by 480 pixels at 12 bits, so each
// test starts from a freshly discovered camera unless it boots again.
class CxpControlTest : public Family2Machine {
protected:
    void SetUp() override
    {
        // BootBoard takes newline-separated key = value lines; the image-format read below finds
        // these numbers again: 640 is 0x280, 480 is 0x1E0 and 12 is the last byte.
        BootBoard("model = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\ncamera0_links = 0, 1\n"
                  "camera0_width = 640\ncamera0_height = 480\ncamera0_bits = 12\n");
    }
    // Runs f on the simulated control channel while holding the board's CXP lock, so a setting
    // made here cannot interleave with a transaction on another thread.
    template <typename F> void Knob(F f)
    {
        std::lock_guard<std::mutex> hold(Acq().CxpLock());
        f(Acq().Control());
    }
    // Returns only the bytes of a read from the start of the user area, dropping status and code;
    // tests use it to see what their writes left behind.
    Bytes UserArea(uint32_t count) { return ControlRead(CxpCamera::kUserArea, count).data; }
};

TEST_F(CxpControlTest, ReadsCarryTheRegistersMostSignificantByteFirst)
{
    struct Case {
        uint32_t address;
        uint32_t count;
        Bytes data;
    } cases[] = {
        {CxpCamera::kConnectionConfig, 4, {0x00, 0x01, 0x00, 0x38}},
        {CxpCamera::kIdentification, 4, {0x43, 0x58, 0x50, 0x43}},
        {CxpCamera::kImageFormat, 12, {0, 0, 0x02, 0x80, 0, 0, 0x01, 0xE0, 0, 0, 0, 12}},
        {CxpCamera::kImageFormat + 6, 2, {0x01, 0xE0}}, // a short last word
        {CxpCamera::kVendorName, 5, {'S', 'i', 'm', 'u', 'l'}},
    };
    for (const Case& c : cases) {
        // Prints address and count in hex, so a failing iteration names its case.
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.count);
        Answer a = ControlRead(c.address, c.count);
        EXPECT_EQ(a.status, 0u);
        EXPECT_EQ(a.code, 0u);
        EXPECT_EQ(a.data, c.data);
        // The payload length counts whole words: a 2-byte read gives (2 + 3) & ~3 = 4, a 5-byte
        // read gives 8, and 12 stays 12.
        EXPECT_EQ(Read(CxpControlChannel::kPayloadLength), (c.count + 3) & ~3u) << "whole words";
        // ControlRead has to drain every downlink word, or the next case would find stale data
        // ahead of its own.
        EXPECT_EQ(Read(CxpControlChannel::kDownlinkCount), 0u) << "all read";
    }
}

// A refused read reports kAckError with the camera's acknowledge byte repeated in all four bytes
// of the code, and returns no data at all.
TEST_F(CxpControlTest, RefusedReadsAnswerAnErrorCodeAndNoData)
{
    struct Case {
        uint32_t address;
        uint32_t count;
        uint32_t code;
    } cases[] = {
        {0x5000, 4, 0x40404040},                       // nothing there
        {CxpCamera::kConnectionConfig, 8, 0x40404040}, // past its end
        {CxpCamera::kUserArea, 0, 0x41414141},         // no bytes
        {CxpCamera::kUserArea, CxpCamera::kMaxPacketBytes + 4, 0x42424242},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.count);
        Answer a = ControlRead(c.address, c.count);
        EXPECT_EQ(a.status, kAckError);
        EXPECT_EQ(a.code, c.code);
        EXPECT_TRUE(a.data.empty());
    }
}

TEST_F(CxpControlTest, PartialLastWordReachesTheCameraOnlyWhenSentHighestByteFirst)
{
    // Six bytes AA..FF to the user area, whose next two bytes hold 11 22.
    ASSERT_EQ(ControlWrite(CxpCamera::kUserArea, {0, 0, 0, 0, 0, 0, 0x11, 0x22}).status, 0u);
    // Six bytes are one whole word and half of a second.
    const Bytes six = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    struct Case {
        const char* name;
        bool lowEnd;
        bool roundUp;
        // The expected command register value: its low bits carry the byte count, 6 when the bytes
        // go as counted and 8 when rounded up to whole words.
        uint32_t command;
        Bytes sent;  // as the camera took them
        Bytes after; // the user area's first eight bytes
    } cases[] = {
        {"highest first, byte count", false, false, 0x1000006, six, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x11, 0x22}},
        {"highest first, whole words",
         false,
         true,
         0x1000008,
         {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0, 0},
         {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0, 0}},
        {"low end, whole words",
         true,
         true,
         0x1000008,
         {0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0xEE, 0xFF},
         {0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0xEE, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts 11 22 back into bytes 6 and 7 before each case, because the whole-word cases
        // overwrite them with zeros or EE FF.
        ASSERT_EQ(ControlWrite(CxpCamera::kUserArea + 6, {0x11, 0x22}).status, 0u);
        Answer a = ControlWrite(CxpCamera::kUserArea, six, c.lowEnd, c.roundUp);
        EXPECT_EQ(a.status, 0u);
        // A write that succeeds acknowledges with 0x01010101, not with a read's 0.
        EXPECT_EQ(a.code, 0x01010101u);
        EXPECT_EQ(Acq().Control().LastCommand(), c.command);
        EXPECT_EQ(Acq().Control().LastData(), c.sent);
        EXPECT_EQ(UserArea(8), c.after);
    }
}

// Drives the registers by hand: clear the acknowledge, push a single 4-byte word, then a write
// command whose count says 8, then the address.
TEST_F(CxpControlTest, WriteCommandWithFewerBytesThanItsCountIsRefused)
{
    Write(CxpControlChannel::kAckClear, 1);
    Write(CxpControlChannel::kUplink, 0x01020304);
    Write(CxpControlChannel::kCommand, CxpControlChannel::kWriteCommand | 8);
    Write(CxpControlChannel::kAddress, CxpCamera::kUserArea);
    ASSERT_TRUE(WaitAck(10));
    EXPECT_EQ(Read(CxpControlChannel::kAckCode), 0x41414141u);
    // The user area keeps its zeros, so not even the word that was supplied reached the camera.
    EXPECT_EQ(UserArea(4), (Bytes{0, 0, 0, 0}));
}

TEST_F(CxpControlTest, ResetAnswersThreeAndEmptiesTheUplink)
{
    // The word sits in the uplink FIFO without a command to carry it.
    Write(CxpControlChannel::kUplink, 0xDEADBEEF); // a write never sent
    Answer a = ControlReset();
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.code, 0x03030303u);
    EXPECT_EQ(ControlWrite(CxpCamera::kUserArea, {1, 2, 3, 4}).status, 0u);
    // Had the reset left the stale word behind, the camera would have taken DE AD BE EF ahead of 1
    // 2 3 4.
    EXPECT_EQ(Acq().Control().LastData(), (Bytes{1, 2, 3, 4})) << "the old word went with the reset";
}

TEST_F(CxpControlTest, InjectedAcknowledgeErrorsAndLengthMismatch)
{
    struct Case {
        const char* name;
        int kind; // 0 read, 1 write, 2 reset
        // 0xFF injects no acknowledge, leaving only the payload-length skew to trigger the error.
        uint8_t ack;
        // Added to the payload length the channel reports; 4 makes a 4-byte read claim 8.
        int32_t skew;
        uint32_t code;
    } cases[] = {
        {"read answered with an error", 0, 0x40, 0, 0x40404040},
        {"read answered with a write's code", 0, 0x01, 0, 0x01010101},
        {"write answered with a read's code", 1, 0x00, 0, 0},
        {"reset answered with a write's code", 2, 0x01, 0, 0x01010101},
        {"read whose length disagrees with its data", 0, 0xFF, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Knob([&](CxpControlChannel& ch) {
            if (c.ack != 0xFF) ch.InjectAcknowledge(c.ack);
            ch.SkewPayloadLength(c.skew);
        });
        Answer a = c.kind == 0   ? ControlRead(CxpCamera::kConnectionConfig, 4)
                   : c.kind == 1 ? ControlWrite(CxpCamera::kUserArea, {9, 9, 9, 9})
                                 : ControlReset();
        // Every case is an error, even a write answered with code 0, because the acknowledge does
        // not match the kind of command sent.
        EXPECT_EQ(a.status, kAckError);
        EXPECT_EQ(a.code, c.code);
        if (c.skew != 0) {
            EXPECT_EQ(Read(CxpControlChannel::kPayloadLength), 8u);
        }
        // The next transaction is clean.
        EXPECT_EQ(ControlRead(CxpCamera::kConnectionConfig, 4).status, 0u);
    }
}

TEST_F(CxpControlTest, UnansweredCommandTimesOutAndTheChannelRecovers)
{
    // The next command gets no answer, so ControlRead can end only by its time-out, which the
    // clock shows took more than 1000 ms.
    Knob([](CxpControlChannel& ch) { ch.DropNextAnswer(); });
    const uint64_t start = QvlClockNowMs();
    EXPECT_EQ(ControlRead(CxpCamera::kConnectionConfig, 4).status, kTimeout);
    EXPECT_GT(QvlClockNowMs() - start, 1000u);
    // After a time-out the status register reads 0, so no half-finished answer can be mistaken for
    // the next transaction's.
    EXPECT_EQ(Read(CxpControlChannel::kStatus), 0u);
    EXPECT_EQ(ControlRead(CxpCamera::kConnectionConfig, 4).status, 0u);

    // A camera without power is not reached at all.
    Write(PowerControl(0), 0x2);
    // With 0x2 in camera 0's power control, write and reset both time out.
    EXPECT_EQ(ControlWrite(CxpCamera::kUserArea, {1, 2, 3, 4}).status, kTimeout);
    EXPECT_EQ(ControlReset(50).status, kTimeout);
    Write(PowerControl(0), 0);
    EXPECT_EQ(ControlRead(CxpCamera::kConnectionConfig, 4).status, 0u);
    // WriteCount stays 0, so even the write above never reached the camera.
    EXPECT_EQ(Acq().Links().Camera()->WriteCount(), 0u) << "nothing reached the camera";
}

TEST_F(CxpControlTest, ControlChannelRunsOnLinkZeroWithTheMasterConnection)
{
    struct Case {
        const char* keys;
        uint32_t status;
    } cases[] = {
        {"camera0_links = 0, 1\n", 0},
        {"camera0_links = 1, 0\n", kTimeout}, // link 0 carries a further connection
        {"camera0_links = 1\n", kTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        // Boots again with only the link key, so each case sees a fresh discovery of its own
        // links.
        BootBoard(std::string("model = TW-KST-TEAK-2PE8\ncamera0_interface = coaxpress\n") + c.keys);
        EXPECT_EQ(ControlRead(CxpCamera::kConnectionConfig, 4, 20).status, c.status);
    }
}

TEST_F(CxpControlTest, DelayedAnswerLeavesTheLastAcknowledgeShowingUntilCleared)
{
    // Every answer from now on arrives 50 ms late.
    Knob([](CxpControlChannel& ch) { ch.SetAnswerDelay(50); });
    ASSERT_EQ(ControlWrite(CxpCamera::kUserArea, {5, 6, 7, 8}).status, 0u);
    // A read sent without clearing the acknowledge first finds the write's.
    Write(CxpControlChannel::kCommand, 4);
    Write(CxpControlChannel::kAddress, CxpCamera::kUserArea);
    // The status already shows an arrival, but it is the write's acknowledge that is still
    // standing and the FIFO is empty: nothing of this read has come yet.
    EXPECT_EQ(Read(CxpControlChannel::kStatus), CxpControlChannel::kArrived);
    EXPECT_EQ(Read(CxpControlChannel::kAckCode), 0x01010101u) << "the stale acknowledge";
    EXPECT_EQ(Read(CxpControlChannel::kDownlinkCount), 0u);
    QvlClockAdvance(50);
    // After 50 ms the read's own answer replaces it: code 0 and the bytes 05 06 07 08 packed most
    // significant first into one word.
    EXPECT_EQ(Read(CxpControlChannel::kAckCode), 0u);
    EXPECT_EQ(Read(CxpControlChannel::kDownlink), 0x05060708u);
    // Cleared first, the read waits for its own answer.
    const uint64_t start = QvlClockNowMs();
    EXPECT_EQ(ControlRead(CxpCamera::kUserArea, 4).data, (Bytes{5, 6, 7, 8}));
    // With the acknowledge cleared, ControlRead cannot finish before the 50 ms delay has passed.
    EXPECT_GE(QvlClockNowMs() - start, 50u);
}

TEST_F(CxpControlTest, LeftoverWordsWaitInTheDownlinkUntilTheNextReadEmptiesIt)
{
    // The next answer leaves two extra words behind in the downlink FIFO.
    Knob([](CxpControlChannel& ch) { ch.LeaveWords(2); });
    Write(CxpControlChannel::kAckClear, 1);
    Write(CxpControlChannel::kCommand, 4);
    Write(CxpControlChannel::kAddress, CxpCamera::kConnectionConfig);
    ASSERT_TRUE(WaitAck(10));
    EXPECT_EQ(Read(CxpControlChannel::kPayloadLength), 4u);
    // The FIFO holds three words: the one answer word plus the two left over.
    EXPECT_EQ(Read(CxpControlChannel::kDownlinkCount), 3u) << "length and FIFO disagree";
    Read(CxpControlChannel::kDownlink);
    EXPECT_EQ(Read(CxpControlChannel::kDownlinkCount), 2u);
    // This read still gets the right four bytes, {0, 1, 0, kCxpRate3}: one connection at the
    // booted rate, so the leftovers were emptied before its answer.
    Answer a = ControlRead(CxpCamera::kConnectionConfig, 4);
    EXPECT_EQ(a.status, 0u);
    EXPECT_EQ(a.data, (Bytes{0, 1, 0, kCxpRate3}));
    EXPECT_EQ(Read(CxpControlChannel::kDownlink), 0u) << "an empty FIFO reads 0";
}

TEST_F(CxpControlTest, TransactionsOfTwoThreadsUnderOneLockEachGetTheirOwnAnswers)
{
    // The board library holds one lock per board over a whole transaction;
    // so run, two threads' reads and writes never see each other's data.
    std::mutex transaction;
    // Each thread writes 50 patterns to its own user-area word and reads each back inside one hold
    // of the shared lock.
    auto run = [&](uint8_t tag, uint32_t offset) {
        for (uint8_t i = 0; i < 50; ++i) {
            const Bytes data = {tag, i, uint8_t(~tag), uint8_t(~i)};
            std::lock_guard<std::mutex> hold(transaction);
            ASSERT_EQ(ControlWrite(CxpCamera::kUserArea + offset, data).status, 0u);
            ASSERT_EQ(ControlRead(CxpCamera::kUserArea + offset, 4).data, data);
        }
    };
    std::thread a(run, 0x11, 0), b(run, 0x22, 4);
    a.join();
    b.join();
    // The last pass has i = 49, so word 0 holds 11 31 EE CE and word 4 holds 22 31 DD CE; neither
    // thread overwrote the other's word.
    EXPECT_EQ(UserArea(8), (Bytes{0x11, 49, 0xEE, uint8_t(~49), 0x22, 49, 0xDD, uint8_t(~49)}));
}

} // namespace
} // namespace family2test
