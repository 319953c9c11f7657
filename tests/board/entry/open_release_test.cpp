// Open and release through the operation table: board and channel choice,
// the double opens that are refused, serial and acquisition clients on one
// channel, and release with the other channel open.
#include "board_open_fixture.h"

#include "base/board_registers.h"
#include "base/models.h"
#include "serial/comms.h"

namespace {

// The automatic open, with no board or channel bits in the word, takes the first free channel of
// the first board with one free, so the four opens fill board 1 then board 2, channel A before
// channel B. A fifth open asks for a third board that is not there, and it fails as a system call.
TEST_F(BoardOpenTest, AutomaticOpensFillBothBoardsThenFailOnAMissingThird)
{
    // The third argument of QVD_MakeHandle is false for these acquisition handles; the serial-only
    // open further down gets true for the same board and channel.
    const hQvl expected[] = {QVD_MakeHandle(1, 0, false), QVD_MakeHandle(1, 1, false), QVD_MakeHandle(2, 0, false),
                             QVD_MakeHandle(2, 1, false)};
    for (hQvl want : expected) {
        hQvl h = 0;
        ASSERT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent, &h), QVL_OK);
        EXPECT_EQ(h, want);
        // The channel record keeps its own copy of the handle, which must match what the caller
        // got back.
        EXPECT_EQ(Channel(h)->hQvl.load(), want);
        EXPECT_EQ(Channel(h)->dwState, QVD_CHAN_ACQUISITION);
    }
    EXPECT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent), QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_EQ(OpenBoards(), 2); // the failed third board left nothing behind
}

// The bus information of a conventional PCI board follows its bus status
// (register 0x38 bits 0..4), one bit at a time: bit 0 a 66 MHz bus, bit 1
// 3.3 V signalling, bit 2 the jumper at master, bit 3 a 64-bit slot, bit 4
// passed on as read. Each clear bit gives the other word of its pair.
TEST_F(BoardOpenTest, BusInformationFollowsEachBusStatusBit)
{
    // Status 0 gives the clear word of every pair, and each case below sets one bit on top of it;
    // 0x1F sets all five.
    constexpr u32 kClear = QVD_BUS_33MHZ | QVD_BUS_5V | QVD_BUS_32BIT | QVD_BUS_CHAIN_SLAVE;
    struct Case {
        u32 status;
        u32 info; // the bus-status part of QVL_BOARD_BUS_INFO
    } const cases[] = {
        {0x00, kClear},
        {0x01, QVD_BUS_66MHZ | QVD_BUS_5V | QVD_BUS_32BIT | QVD_BUS_CHAIN_SLAVE},
        {0x02, QVD_BUS_33MHZ | QVD_BUS_3V3 | QVD_BUS_32BIT | QVD_BUS_CHAIN_SLAVE},
        {0x04, QVD_BUS_33MHZ | QVD_BUS_5V | QVD_BUS_32BIT | QVD_BUS_CHAIN_MASTER},
        {0x08, QVD_BUS_33MHZ | QVD_BUS_5V | QVD_BUS_64BIT | QVD_BUS_CHAIN_SLAVE},
        {0x10, kClear | QVD_BUS_STATUS_BIT4},
        {0x1F, QVD_BUS_66MHZ | QVD_BUS_3V3 | QVD_BUS_64BIT | QVD_BUS_CHAIN_MASTER | QVD_BUS_STATUS_BIT4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bus status 0x" << std::hex << c.status);
        // Each case boots a fresh machine with one board whose bus status is c.status, so no bit
        // carries over from the case before.
        Boot("[board0]\nmodel = TW-QVL-CEDAR-PCI64\nbus_status = " + std::to_string(c.status) + "\n");
        hQvl h = 0;
        // Both kCommsOnly and kAcqOnly are set here, so the board is only identified and its bus
        // information filled in.
        ASSERT_EQ(Open(QVL_BOARD_TYPE_CEDAR_PCI64 | 1 | kChannelA | kCommsOnly | kAcqOnly, &h), QVL_OK);
        u32 info = 0;
        ASSERT_EQ(QVD_ParameterGet(h, QVL_BOARD_BUS_INFO, &info), QVL_OK);
        // Only the bus-status part is compared, because the other bits of QVL_BOARD_BUS_INFO do
        // not come from this register.
        EXPECT_EQ(info & QVD_BUS_STATUS_BITS, c.info) << std::hex << info;
        // Releasing here keeps the next Boot from finding a board still open.
        ASSERT_EQ(Release(h), QVL_OK);
    }
}

TEST_F(BoardOpenTest, RefusedWordsReachTheHandlerBeforeAnyRecord)
{
    struct Case {
        u32 word;
        const char* message;
    } cases[] = {{0xC0010030u, "Unrecognised Channel Requested"},
                 {0xC001C000u, "Unrecognised Board Requested"},
                 {0xC001C818u, "Unrecognised Board Requested"}};
    for (const Case& c : cases) {
        HandlerLog::Clear();
        hQvl h = 0;
        // info starts as a non-null dummy, so the check below shows that the refused open writes
        // nullptr into it and does not just leave it as it was.
        ErrInfo* info = reinterpret_cast<ErrInfo*>(1);
        EXPECT_EQ(QVD_Open(&h, c.word, &info, HandlerLog::Handler), QVL_ERR_BAD_PARAMETER) << std::hex << c.word;
        EXPECT_TRUE(HandlerLog::Has(c.message)) << c.message;
        // A refused open leaves the handle at 0 and builds no board record.
        EXPECT_EQ(h, 0u);
        EXPECT_EQ(info, nullptr);
        EXPECT_EQ(OpenBoards(), 0);
    }
}

TEST_F(BoardOpenTest, DoubleOpensThatThePartRefusesStayRefused)
{
    const u32 a = kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelA;
    ASSERT_EQ(Open(a), QVL_OK);
    // The same board and channel a second time is refused and reported as in use.
    EXPECT_EQ(Open(a), QVL_ERR_BAD_PARAMETER);
    EXPECT_TRUE(HandlerLog::Has("This Board & Channel are already in use"));
    // Adding kAcqOnly does not get past the in-use check when the first open was a normal one.
    EXPECT_EQ(Open(a | kAcqOnly), QVL_ERR_BAD_PARAMETER);
    ASSERT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelB), QVL_OK);
    // Without channel bits the open picks a channel on board 1; both are taken now, so the message
    // names the whole board.
    EXPECT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent | 1), QVL_ERR_BAD_PARAMETER);
    EXPECT_TRUE(HandlerLog::Has("All Channels on this Board are already in use"));
}

TEST_F(BoardOpenTest, ReleasingOneChannelKeepsTheBoardForTheOther)
{
    hQvl a = 0, b = 0;
    ASSERT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelA, &a), QVL_OK);
    ASSERT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelB, &b), QVL_OK);
    // The record is kept to show that releasing channel A neither frees the board record nor
    // replaces it.
    Qvd* record = QVD_BoardTableGet(1);
    ASSERT_EQ(Release(a), QVL_OK);
    EXPECT_EQ(QVD_BoardTableGet(1), record);
    EXPECT_NE(record->psQvdBoard->psDevice, nullptr);
    // psQvdChan[1] is channel B, still in acquisition after A's release.
    EXPECT_EQ(record->psQvdChan[1]->dwState, QVD_CHAN_ACQUISITION);
    u32 revision = 0;
    // A register read through channel B still reaches the board, which shows the device stayed
    // open for it.
    EXPECT_EQ(QVD_DRV_RegReadUi32(Channel(b), 0x100, &revision), QVL_OK);
    EXPECT_EQ(revision, 0x111005u);
    ASSERT_EQ(Release(b), QVL_OK);
    // Releasing the last channel frees the board record.
    EXPECT_EQ(OpenBoards(), 0);
    // The released handle no longer names a channel.
    hQvl stale = b;
    // A second release through a copy of the old handle fails, because nothing names that channel
    // any more.
    EXPECT_NE(QVD_CameraRelease(&stale), QVL_OK);
}

TEST_F(BoardOpenTest, FailedOpenLeavesNoErrorInfoAndNoBoard)
{
    hQvl h = 0;
    ErrInfo* info = nullptr;
    // Board 3 does not exist, so the device open fails, the handler still gets the device message,
    // and info stays null.
    EXPECT_EQ(QVD_Open(&h, kDogwoodPe4 | kLoadIfDifferent | 3 | kChannelA, &info, HandlerLog::Handler),
              QVL_ERR_SYSTEM_CALL_FAILED);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(OpenBoards(), 0);
    EXPECT_TRUE(HandlerLog::Has("CDA_Open : failed to open CDA device"));
}

TEST_F(BoardOpenTest, SerialOnlyFirstOpenWithoutAPortIsRefused)
{
    // With no port provider there is no host port, and a serial-only first open has no device to
    // fall back on, so it is refused.
    QVD_SetComPortProvider(nullptr);
    EXPECT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelA | kCommsOnly), QVL_ERR_NOT_QVL_COM_PORT);
    EXPECT_TRUE(HandlerLog::Has("COMMS ONLY not supported in this configuration"));
    EXPECT_EQ(OpenBoards(), 0);
}

// Register writes are counted in the board's dwCachedWrites and sent when the count reaches
// QVD_FLUSH_THRESHOLD; a read sends the pending writes first and sets the count back to 0.
TEST_F(BoardOpenTest, CachedWritesFlushAtTheThresholdAndAReadRestartsTheCount)
{
    hQvl h = 0;
    ASSERT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelA, &h), QVL_OK);
    QvdChan* c = Channel(h);
    QvdBoard* board = c->psQvdBoard;
    u32 value = 0;
    // This first read clears whatever the open left cached, so the count starts at 0.
    ASSERT_EQ(QVD_DRV_RegReadUi32(c, 0x100, &value), QVL_OK);
    EXPECT_EQ(board->dwCachedWrites, 0u);
    for (u32 k = 0; k < QVD_FLUSH_THRESHOLD - 1; ++k) ASSERT_EQ(QVD_DRV_RegWriteUi32(c, 0x2C, k), QVL_OK);
    EXPECT_EQ(board->dwCachedWrites, QVD_FLUSH_THRESHOLD - 1);
    // The write that brings the count to the threshold sends all of them, so the simulated
    // register already holds 0x1234.
    ASSERT_EQ(QVD_DRV_RegWriteUi32(c, 0x2C, 0x1234), QVL_OK);
    EXPECT_EQ(board->dwCachedWrites, 0u);
    EXPECT_EQ(qvl::sim::Current()->Boards()[0]->Family1()->Peek(0x2C), 0x1234u); // already sent
    ASSERT_EQ(QVD_DRV_RegWriteUi32(c, 0x2C, 1), QVL_OK);
    // The read first sends the one cached write, so it returns 1 and not 0x1234, and the count is
    // 0 again.
    ASSERT_EQ(QVD_DRV_RegReadUi32(c, 0x2C, &value), QVL_OK);
    EXPECT_EQ(board->dwCachedWrites, 0u);
    EXPECT_EQ(value, 1u);
}

TEST_F(BoardOpenTest, SerialThenAcquisitionOnOneChannelBothKeepWorkingWhicheverIsReleasedFirst)
{
    // Both release orders are run on a fresh pair of opens, to show that neither client's release
    // takes away what the other still uses.
    for (bool serialFirst : {true, false}) {
        hQvl serial = 0, acq = 0;
        const u32 word = kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelA;
        ASSERT_EQ(Open(word | kCommsOnly, &serial), QVL_OK);
        EXPECT_EQ(serial, QVD_MakeHandle(1, 0, true));
        QvdChan* c = Channel(serial);
        EXPECT_EQ(c->psQvdBoard->psDevice, nullptr); // serial access only: no device
        EXPECT_EQ(c->psQvdComms->dwMode, QVD_COMMS_PORT);
        // A second serial open and a normal open are both refused while the serial client holds
        // the channel.
        EXPECT_EQ(Open(word | kCommsOnly), QVL_ERR_BAD_PARAMETER); // the serial path is taken
        EXPECT_EQ(Open(word), QVL_ERR_BAD_PARAMETER);              // so is a normal open

        // Acquisition-only is the one second open a serial-held channel accepts, and it gets the
        // non-serial handle of the same board and channel.
        ASSERT_EQ(Open(word | kAcqOnly, &acq), QVL_OK);
        EXPECT_EQ(acq, QVD_MakeHandle(1, 0, false));
        // The acquisition open of a serial-only board opened and identified it.
        EXPECT_NE(c->psQvdBoard->psDevice, nullptr);
        EXPECT_EQ(c->psQvdBoard->sCaps.dwCameraLink, 1u);
        EXPECT_EQ(c->sLog.fCameraLink, 1u);
        EXPECT_EQ(c->dwState, QVD_CHAN_ACQUISITION);
        // ...and kept the serial client's port open and owned.
        EXPECT_EQ(c->psQvdComms->dwMode, QVD_COMMS_PORT);
        // FakePorts::Open(0) counts the open handles of port 0; the acquisition open did not open
        // it a second time.
        EXPECT_EQ(FakePorts::Open(0), 1);

        ASSERT_EQ(Release(serialFirst ? serial : acq), QVL_OK);
        // After either release the same channel record stays in the board table.
        ASSERT_EQ(QVD_BoardTableGet(1)->psQvdChan[0], c);
        if (serialFirst) {
            // The serial release closes the port, and the acquisition client can still read
            // registers.
            EXPECT_EQ(FakePorts::Open(0), 0);
            EXPECT_EQ(c->dwState, QVD_CHAN_ACQUISITION);
            u32 revision = 0;
            EXPECT_EQ(QVD_DRV_RegReadUi32(c, 0x100, &revision), QVL_OK);
        } else {
            // The acquisition release leaves the channel free, but the port stays open and in port
            // mode for the serial client.
            EXPECT_EQ(FakePorts::Open(0), 1);
            EXPECT_EQ(c->psQvdComms->dwMode, QVD_COMMS_PORT);
            EXPECT_EQ(c->dwState, QVD_CHAN_FREE);
        }
        ASSERT_EQ(Release(serialFirst ? acq : serial), QVL_OK);
        // The second release closes the port and frees the board in both orders.
        EXPECT_EQ(FakePorts::Open(0), 0);
        EXPECT_EQ(OpenBoards(), 0);
    }
}

TEST_F(BoardOpenTest, SerialOnlyChannelKeepsTheBoardWhenTheOtherChannelIsReleased)
{
    hQvl serial = 0, acq = 0;
    ASSERT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelB, &acq), QVL_OK);
    // Channel B is a normal open and channel A is serial-only on the same board.
    ASSERT_EQ(Open(kDogwoodPe4 | kLoadIfDifferent | 1 | kChannelA | kCommsOnly, &serial), QVL_OK);
    Qvd* record = QVD_BoardTableGet(1);
    ASSERT_EQ(Release(acq), QVL_OK);
    EXPECT_EQ(QVD_BoardTableGet(1), record); // not freed under the serial client
    // After B's release the serial client on A still has its port.
    EXPECT_EQ(record->psQvdChan[0]->psQvdComms->dwMode, QVD_COMMS_PORT);
    ASSERT_EQ(Release(serial), QVL_OK);
    EXPECT_EQ(OpenBoards(), 0);
}

} // namespace

namespace {

TEST_F(BoardOpenTest, AnyFirstFamilyBoardIsFoundByProbingAndTalksThroughTheBoardUart)
{
    // With no host port provider, the serial link has to use the board's own UART.
    QVD_SetComPortProvider(nullptr);
    // This is the generic board word, which the board word test maps to subsystem 0x0001; each
    // board is found by probing, not by a model name.
    const u32 generic = 0xC0014000u | kLoadIfDifferent;
    hQvl first = 0, second = 0;
    ASSERT_EQ(Open(generic | 1 | kChannelA, &first), QVL_OK);
    ASSERT_EQ(Open(generic | 2 | kChannelA, &second), QVL_OK);
    for (hQvl h : {first, second}) {
        QvdChan* c = Channel(h);
        EXPECT_EQ(c->psQvdBoard->wSubsystemId, 0x0001);
        EXPECT_EQ(c->psQvdComms->dwMode, QVD_COMMS_UART); // no host port: the board's own UART
        EXPECT_EQ(c->psQvdBoard->sCaps.dwLaneCount, 4u);
    }
    // The two opens reached two different devices, not the same board twice.
    EXPECT_NE(Channel(first)->psQvdBoard->dwDevice, Channel(second)->psQvdBoard->dwDevice);
}

TEST_F(BoardOpenTest, OpensAndReleasesOfBothChannelsFromTwoThreads)
{
    // Atomic, because both threads count their failures in the same variable.
    std::atomic<int> failures{0};
    auto client = [&](u32 channelBits) {
        for (int k = 0; k < 15; ++k) {
            hQvl h = 0;
            ErrInfo* info = nullptr;
            // With no handler, a failure is only counted; a successful release also sets the
            // handle back to 0.
            if (QVD_Open(&h, kDogwoodPe4 | kLoadIfDifferent | 1 | channelBits, &info, nullptr) != QVL_OK ||
                QVD_CameraRelease(&h) != QVL_OK || h != 0)
                ++failures;
        }
    };
    // There is one thread per channel of board 1, each with 15 open and release pairs, so opens
    // and releases of the shared board record run into each other.
    std::thread a(client, kChannelA), b(client, kChannelB);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    // After both threads finish, no board record is left over.
    EXPECT_EQ(OpenBoards(), 0);
}

} // namespace
