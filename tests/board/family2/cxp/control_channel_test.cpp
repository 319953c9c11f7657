// The control operations of a second-family CoaXPress board, as an
// application reaches them through the core library: camera registers
// through the control channel (acknowledge errors, time-outs, short and
// partial words, concurrent clients), the board's own registers and the
// ports each operation takes.
#include "family2_fixture.h"

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "clock_ticker.h"
#include "sim/cxp_camera.h"
#include "sim/cxp_control.h"

namespace {

using qvl::sim::CxpCamera;
using qvl::sim::CxpControlChannel;
using Bytes = std::vector<u8>;

// Each test gets a fixture that boots one Teak board, whose camera 0 is CoaXPress on links 0 and
// 1, opens channel A through the core library, and clears the log so a test sees only its own
// messages. Read and Write wrap the library's control calls with a fixed time-out. Knob and Peek
// reach the simulated control channel while holding the acquisition's CXP lock: Knob arms a fault
// before the next transaction, and Peek reports what the last command, its data or the command
// count were. The tests check the bytes delivered, the command word sent, the logged messages, and
// that the channel serves the next transaction after a fault.
constexpr u32 kTeak = 0xC001500Au;
constexpr u32 kTimeoutMs = 1000;

class ControlChannelTest : public Family2Test {
protected:
    void SetUp() override
    {
        setenv("QVL_LIBRARY_PATH", QVL_BOARD_LIBRARY_DIR, 1);
        Family2Test::SetUp();
        ticker_ = std::make_unique<qvltest::ClockTicker>();
        // Two links are configured because tests elsewhere in the family need a second link for
        // the camera; here only the control channel is used.
        Boot(Family2Machine({"TW-KST-TEAK-2PE8"}) + "camera0_interface = coaxpress\ncamera0_links = 0, 1\n");
        Fake(0, 0);
        ASSERT_EQ(QVL_Create(&camera_, Family2Log::Handler), QVL_OK);
        u32 type = kTeak, channel = QVL_CHANNEL_A, mode = QVL_MODE_ACQ_ONLY;
        ASSERT_EQ(QVL_ParameterSet(camera_, QVL_BOARD_TYPE, &type), QVL_OK);
        ASSERT_EQ(QVL_ParameterSet(camera_, QVL_CHANNEL, &channel), QVL_OK);
        ASSERT_EQ(QVL_ParameterSet(camera_, QVL_BOARD_MODE, &mode), QVL_OK);
        ASSERT_EQ(QVL_Open(camera_), QVL_OK) << LastMessage();
        // Cleared after the open, so the empty-log checks in the tests see only messages from
        // their own calls.
        Family2Log::Messages().clear();
    }
    void TearDown() override
    {
        if (camera_ != 0) {
            QVL_Close(&camera_);
            QVL_Destroy(&camera_);
        }
        ticker_.reset();
        Family2Test::TearDown();
        unsetenv("QVL_LIBRARY_PATH");
    }
    static std::string LastMessage() { return Family2Log::Messages().empty() ? "" : Family2Log::Messages().back(); }
    // The lock is held across the whole callback, so every change to the channel's state is made
    // in one held section.
    template <typename F> void Knob(F f)
    {
        auto& acq = Model(0).Acquisition();
        std::lock_guard<std::mutex> hold(acq.CxpLock());
        f(acq.Control());
    }
    // Same as Knob, but returns whatever the callback returns, read under the same lock.
    template <typename F> auto Peek(F f)
    {
        auto& acq = Model(0).Acquisition();
        std::lock_guard<std::mutex> hold(acq.CxpLock());
        return f(acq.Control());
    }
    // count is in and out: it holds the bytes wanted on entry and the bytes delivered on return.
    // The address is passed by pointer, as the library's signature needs.
    eStat Read(u32 port, u32 address, Bytes& data, u32* count)
    {
        return QVL_ControlRead(camera_, port, &address, data.data(), count, kTimeoutMs);
    }
    // data is taken by value, so the library gets a writable buffer; the count is derived from its
    // size.
    eStat Write(u32 port, u32 address, Bytes data)
    {
        u32 count = static_cast<u32>(data.size());
        return QVL_ControlWrite(camera_, port, &address, data.data(), &count, kTimeoutMs);
    }
    // count bytes of a camera register, or the status when the read fails.
    Bytes CameraBytes(u32 address, u32 count)
    {
        // Prefilled with 0xEE so bytes the library did not write can be told apart. The resize to
        // the returned count means a short delivery gives a shorter result.
        Bytes data(count, 0xEE);
        EXPECT_EQ(Read(QVL_CTRL_PORT_CAMERA, address, data, &count), QVL_OK) << LastMessage();
        data.resize(count);
        return data;
    }

    hQvl camera_ = 0;
    std::unique_ptr<qvltest::ClockTicker> ticker_;
};

// Each buffer has four spare 0xEE bytes past the count. Their survival proves nothing is written
// beyond the bytes wanted, even for counts that are not whole words (2 and 5). For a read, the
// command word the camera sees equals the byte count alone.
TEST_F(ControlChannelTest, CameraReadsDeliverTheBytesMostSignificantFirst)
{
    struct Case {
        u32 address;
        u32 count;
        Bytes data;
    } cases[] = {
        {CxpCamera::kConnectionConfig, 4, {0x00, 0x01, 0x00, 0x38}},
        {CxpCamera::kIdentification, 4, {0x43, 0x58, 0x50, 0x43}},
        {CxpCamera::kImageFormat + 6, 2, {0x01, 0xE0}}, // a short last word
        {CxpCamera::kVendorName, 5, {'S', 'i', 'm', 'u', 'l'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " " << c.count);
        Bytes data(c.count + 4, 0xEE);
        u32 count = c.count;
        ASSERT_EQ(Read(QVL_CTRL_PORT_CAMERA, c.address, data, &count), QVL_OK) << LastMessage();
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(Bytes(data.begin(), data.begin() + c.count), c.data);
        EXPECT_EQ(Bytes(data.begin() + c.count, data.end()), Bytes(4, 0xEE)) << "nothing past the bytes wanted";
        EXPECT_EQ(Peek([](CxpControlChannel& ch) { return ch.LastCommand(); }), c.count) << "a read command";
    }
    // A clean read logs nothing at all.
    EXPECT_TRUE(Family2Log::Messages().empty()) << LastMessage();
}

TEST_F(ControlChannelTest, CameraWritesReachTheCameraAtTheCallersBytesOnly)
{
    // Seeds the user area with 1..8, so each case can show which bytes a shorter write left
    // unchanged.
    ASSERT_EQ(Write(QVL_CTRL_PORT_CAMERA, CxpCamera::kUserArea, {1, 2, 3, 4, 5, 6, 7, 8}), QVL_OK) << LastMessage();
    // The cases run in order and each expected area builds on the one before. After the 6-byte
    // write, bytes 7 and 8 remain; the 1-byte write then changes only the first byte.
    struct Case {
        Bytes data;
        Bytes after; // the user area's first 8 bytes afterwards
    } cases[] = {
        {{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}, {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 7, 8}},
        {{0x11}, {0x11, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 7, 8}},
        {{0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28}, {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.data.size());
        ASSERT_EQ(Write(QVL_CTRL_PORT_CAMERA, CxpCamera::kUserArea, c.data), QVL_OK) << LastMessage();
        // A write's command word is its byte count ORed with 0x1000000, so a 6-byte write sends
        // 0x1000006.
        EXPECT_EQ(Peek([](CxpControlChannel& ch) { return ch.LastCommand(); }),
                  static_cast<u32>(c.data.size()) | 0x1000000u);
        // The data sent is exactly the caller's bytes, not padded out to a whole word.
        EXPECT_EQ(Peek([](CxpControlChannel& ch) { return ch.LastData(); }), c.data);
        EXPECT_EQ(CameraBytes(CxpCamera::kUserArea, 8), c.after);
    }
}

// Each case arms one fault, runs one operation on four bytes of the user area, and checks the
// status, the count afterwards and the logged message. A skewed payload of 4 makes the header
// claim 8 bytes against the 4 sent. The read in that case still reports 4 bytes delivered, while a
// read with a wrong acknowledge reports 0. A reset with a wrong acknowledge returns
// QVL_ERR_INTERNAL rather than the acknowledge error. Time-outs log nothing.
TEST_F(ControlChannelTest, AcknowledgeErrorsTimeOutsAndLengthMismatches)
{
    enum Op { Read4, Write4, Reset };
    enum Fault { WrongAck, NoAnswer, LongerPayload };
    struct Case {
        Op op;
        Fault fault;
        eStat status;
        u32 count; // the count afterwards (reads and writes)
        const char* message;
    } cases[] = {
        {Read4, WrongAck, QVL_ERR_CONTROL_ACK, 0, "Acknowledge code non-zero error [0x40404040], Addr=0x00008000"},
        {Read4, NoAnswer, QVL_ERR_TIMEOUT, 0, nullptr},
        {Read4, LongerPayload, QVL_ERR_CONTROL_ACK, 4, "Header/Data Mismatch, Expected = 8, Actual=4"},
        {Write4, WrongAck, QVL_ERR_CONTROL_ACK, 4, "Acknowledge code error [0x40404040], expected 0x01010101"},
        {Write4, NoAnswer, QVL_ERR_TIMEOUT, 0, nullptr},
        {Reset, WrongAck, QVL_ERR_INTERNAL, 0,
         "Acknowledge code error [0x40404040], Addr=0x00008000, "
         "Command=0xff000000"},
        {Reset, NoAnswer, QVL_ERR_TIMEOUT, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << " " << c.fault);
        // Cleared per case, so Has and empty refer only to this case's call.
        Family2Log::Messages().clear();
        Knob([&](CxpControlChannel& ch) {
            if (c.fault == WrongAck) ch.InjectAcknowledge(0x40);
            if (c.fault == NoAnswer) ch.DropNextAnswer();
            if (c.fault == LongerPayload) ch.SkewPayloadLength(4);
        });
        // Reset on every case, because the calls update the address and count through their
        // pointers.
        u32 address = CxpCamera::kUserArea, count = 4;
        Bytes data(4, 0x5A);
        eStat status = c.op == Read4
                           ? QVL_ControlRead(camera_, QVL_CTRL_PORT_CAMERA, &address, data.data(), &count, kTimeoutMs)
                       : c.op == Write4
                           ? QVL_ControlWrite(camera_, QVL_CTRL_PORT_CAMERA, &address, data.data(), &count, kTimeoutMs)
                           : QVL_ControlReset(camera_, QVL_CTRL_PORT_CAMERA, &address, kTimeoutMs);
        EXPECT_EQ(status, c.status) << LastMessage();
        // A reset takes no count, so there is nothing to check for it.
        if (c.op != Reset) {
            EXPECT_EQ(count, c.count);
        }
        if (c.message == nullptr) {
            EXPECT_TRUE(Family2Log::Messages().empty()) << "a time-out is not reported: " << LastMessage();
        } else {
            EXPECT_TRUE(Family2Log::Has(c.message)) << LastMessage();
        }
        // The channel serves the next transaction.
        EXPECT_EQ(CameraBytes(CxpCamera::kConnectionConfig, 4), (Bytes{0x00, 0x01, 0x00, 0x38}));
    }
}

TEST_F(ControlChannelTest, ResetAndLeftoverDownlinkWords)
{
    u32 address = 0;
    // A reset at address 0 sends the command word 0xFF000000.
    EXPECT_EQ(QVL_ControlReset(camera_, QVL_CTRL_PORT_CAMERA, &address, kTimeoutMs), QVL_OK) << LastMessage();
    EXPECT_EQ(Peek([](CxpControlChannel& ch) { return ch.LastCommand(); }), 0xFF000000u);
    // An answer with words beyond its payload: the bytes wanted are
    // delivered with the mismatch, and the words left behind are flushed
    // before the next read.
    Knob([](CxpControlChannel& ch) { ch.LeaveWords(3); });
    Bytes data(4);
    u32 count = 4;
    EXPECT_EQ(Read(QVL_CTRL_PORT_CAMERA, CxpCamera::kIdentification, data, &count), QVL_ERR_CONTROL_ACK);
    // Actual is 16 because the 4 bytes wanted are followed by 3 leftover words of 4 bytes each: 4
    // + 3 × 4 = 16.
    EXPECT_TRUE(Family2Log::Has("Header/Data Mismatch, Expected = 4, Actual=16")) << LastMessage();
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(data, (Bytes{0x43, 0x58, 0x50, 0x43}));
    // The next read returns the ConnectionConfig, not the leftover words.
    EXPECT_EQ(CameraBytes(CxpCamera::kConnectionConfig, 4), (Bytes{0x00, 0x01, 0x00, 0x38}));
}

TEST_F(ControlChannelTest, BadPortsPointersAndCountsAreRefused)
{
    // The command count is taken before any case runs, so the final check proves every refusal
    // happened before a command reached the camera.
    const uint64_t before = Peek([](CxpControlChannel& ch) { return ch.Commands(); });
    u32 address = CxpCamera::kUserArea, count = 4;
    Bytes data(4);
    struct Case {
        const char* what;
        eStat status;
        const char* message;
        // A std::function lets lambdas that capture different locals share one table; all of them
        // capture address, count and data by reference.
        std::function<eStat()> call;
    } cases[] = {
        {"read port", 3, "Unrecognised eSource value",
         [&] { return QVL_ControlRead(camera_, 0xC0080003u, &address, data.data(), &count, kTimeoutMs); }},
        {"write port", 3, "Unrecognised eDestination value",
         [&] { return QVL_ControlWrite(camera_, 0xC0080003u, &address, data.data(), &count, kTimeoutMs); }},
        {"reset port", 3, "Unrecognised eSource value",
         [&] { return QVL_ControlReset(camera_, 0xC0080003u, &address, kTimeoutMs); }},
        {"reset board", 3, "Reset not implemented for this eSource value",
         [&] { return QVL_ControlReset(camera_, QVL_CTRL_PORT_BOARD, &address, kTimeoutMs); }},
        {"reset comms", 3, "Reset not implemented for this eSource value",
         [&] { return QVL_ControlReset(camera_, QVL_CTRL_PORT_COMMS, &address, kTimeoutMs); }},
        {"null count", 8, "NULL number of bytes pointer",
         [&] { return QVL_ControlRead(camera_, QVL_CTRL_PORT_CAMERA, &address, data.data(), nullptr, kTimeoutMs); }},
        {"null address", 8, "NULL address pointer",
         [&] { return QVL_ControlWrite(camera_, QVL_CTRL_PORT_CAMERA, nullptr, data.data(), &count, kTimeoutMs); }},
        {"null reset address", 8, "NULL address pointer",
         [&] { return QVL_ControlReset(camera_, QVL_CTRL_PORT_CAMERA, nullptr, kTimeoutMs); }},
        {"null buffer", 8, "NULL buffer pointer",
         [&] { return QVL_ControlRead(camera_, QVL_CTRL_PORT_CAMERA, &address, nullptr, &count, kTimeoutMs); }},
        {"count past 24 bits", 3, "exceeds the command's count field",
         [&] {
             // 0x1000000 is 2^24, one past the largest count the 24-bit count field holds.
             u32 huge = 0x1000000;
             return QVL_ControlRead(camera_, QVL_CTRL_PORT_CAMERA, &address, data.data(), &huge, kTimeoutMs);
         }},
        {"board offset past the window", 3, "is not a word of the board's window",
         [&] {
             u32 outside = 0x800000;
             return QVL_ControlRead(camera_, QVL_CTRL_PORT_BOARD, &outside, data.data(), &count, kTimeoutMs);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Family2Log::Messages().clear();
        EXPECT_EQ(c.call(), c.status);
        EXPECT_TRUE(Family2Log::Has(c.message)) << LastMessage();
    }
    // Every case above was refused, so the command count must not have moved.
    EXPECT_EQ(Peek([](CxpControlChannel& ch) { return ch.Commands(); }), before) << "no command reached the camera";
}

TEST_F(ControlChannelTest, BoardPortReadsAndWritesOneRegisterStoringOnlyTheBytesWanted)
{
    Bytes version(6, 0xEE);
    u32 count = 2;
    // Board register 0x4 holds the firmware word 0x000B0107, most significant byte first, so two
    // bytes give 0x00 and 0x0B and the other four stay 0xEE.
    ASSERT_EQ(Read(QVL_CTRL_PORT_BOARD, 0x4, version, &count), QVL_OK) << LastMessage();
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(version, (Bytes{0x00, 0x0B, 0xEE, 0xEE, 0xEE, 0xEE})) << "firmware 0xB0107, two bytes wanted";

    constexpr u32 kPlain = 0x700000; // a register without a meaning
    ASSERT_EQ(Write(QVL_CTRL_PORT_BOARD, kPlain, {0x12, 0x34, 0x56, 0x78}), QVL_OK) << LastMessage();
    Bytes back(8, 0);
    count = 8;
    // An 8-byte read from one board offset returns the same 4-byte register twice rather than the
    // register after it.
    ASSERT_EQ(Read(QVL_CTRL_PORT_BOARD, kPlain, back, &count), QVL_OK) << LastMessage();
    EXPECT_EQ(count, 8u);
    EXPECT_EQ(back, (Bytes{0x12, 0x34, 0x56, 0x78, 0x12, 0x34, 0x56, 0x78})) << "the one register, twice";
}

TEST_F(ControlChannelTest, ConcurrentClientsEachGetTheirOwnTransactions)
{
    // Each client runs 200 write-then-read round trips on its own area, and the data changes every
    // iteration. If the other thread's transaction slipped between a write and its read-back, the
    // read-back would not match and the failure would be counted. With seed 0x10 at i = 5, the
    // data is {0x10, 0x05, 0xEF, 0x0F}.
    auto client = [this](u32 address, u8 seed, int* failures) {
        for (int i = 0; i < 200; ++i) {
            Bytes data{seed, static_cast<u8>(i), static_cast<u8>(~seed), static_cast<u8>(i * 3)};
            u32 a = address, count = 4;
            Bytes back(4);
            if (QVL_ControlWrite(camera_, QVL_CTRL_PORT_CAMERA, &a, data.data(), &count, kTimeoutMs) != QVL_OK ||
                QVL_ControlRead(camera_, QVL_CTRL_PORT_CAMERA, &a, back.data(), &count, kTimeoutMs) != QVL_OK ||
                count != 4 || back != data)
                ++*failures;
        }
    };
    // Each thread counts into its own integer, so the counters are never shared; both threads are
    // joined before the counts are checked.
    int failuresA = 0, failuresB = 0;
    std::thread a(client, CxpCamera::kUserArea, 0x10, &failuresA);
    // The areas are 0x100 apart, so the two clients' registers never overlap.
    std::thread b(client, CxpCamera::kUserArea + 0x100, 0x80, &failuresB);
    a.join();
    b.join();
    EXPECT_EQ(failuresA, 0) << LastMessage();
    EXPECT_EQ(failuresB, 0) << LastMessage();
}

} // namespace
