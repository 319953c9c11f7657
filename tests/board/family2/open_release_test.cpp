// The second family's open and release through the CoaXPress build's
// operation table: the selector words, the device pair, the board's
// identification, the reset pulse and the teardown writes.
#include <algorithm>

#include "family2_fixture.h"

#include "base/handle.h"
#include "family2/open_family2.h"

namespace {

// Board-type words passed in the selector's dwBoardType.
constexpr u32 kTeak = 0xC001500Au;
constexpr u32 kOak = 0xC0015009u;
// Board-number words for boards 1 and 2. kAutomatic asks for the next board of the type, and
// 0xC0010008 (board 8) is refused.
constexpr u32 kBoard1 = 0xC0010001u, kBoard2 = 0xC0010002u, kAutomatic = 0xC0010000u;

class Family2Open : public Family2Test {
protected:
    void BootBoards(std::initializer_list<const char*> models)
    {
        Boot(Family2Machine(models));
        // Registers fake kestrane<i> on family-2 board i, one per model in order.
        for (unsigned i = 0; i < models.size(); ++i) Fake(i, i);
    }
    void TearDown() override
    {
        // Releases every handle still open before the base TearDown shuts down. Entries of 0 are
        // skipped.
        for (hQvl& h : open_)
            if (h != 0) Table()->pfnCameraRelease(&h);
        Family2Test::TearDown();
    }
    static const QvdOperationTableFamily2* Table() { return QVD_OperationTableFamily2(); }
    // Only handles from successful opens are kept for TearDown. On failure, *handle receives the 0
    // it started with or whatever pfnOpen left in it.
    eStat Open(u32 type, u32 number, u32 channel, u32 mode, hQvl* handle = nullptr)
    {
        QvdOpenSelector selector{};
        selector.dwBoardType = type;
        selector.dwBoardNumber = number;
        selector.dwChannel = channel;
        selector.dwMode = mode;
        hQvl h = 0;
        ErrInfo* info = nullptr;
        eStat status = Table()->pfnOpen(&h, &selector, &info, Family2Log::Handler);
        if (status == QVL_OK) open_.push_back(h);
        if (handle != nullptr) *handle = h;
        return status;
    }
    static QvdChan* Channel(hQvl handle)
    {
        QvdChan* c = nullptr;
        // Null when the handle does not resolve to a channel.
        return QVD_hQvl2psQvdChan(handle, &c) == QVL_OK ? c : nullptr;
    }
    static int OpenBoards()
    {
        int n = 0;
        // Counts occupied board-table slots from slot 1; slot 0 is not counted.
        for (u32 s = 1; s < QVD_BOARD_SLOTS; ++s) n += QVD_BoardTableGet(s) != nullptr;
        return n;
    }
    std::vector<hQvl> open_;
};

TEST_F(Family2Open, TheTableHasTwentyThreeSlots)
{
    // One pointer-sized slot per operation plus one more. QVD_Entry must return this same table.
    EXPECT_EQ(Table()->dwSize, (1 + QVD_OPERATION_COUNT_FAMILY2) * sizeof(void*));
    void* table = nullptr;
    ASSERT_EQ(QVD_Entry(&table), QVL_OK);
    EXPECT_EQ(table, Table());
}

TEST_F(Family2Open, SelectorWords)
{
    struct Case {
        const char* what;
        u32 type, number, channel;
        eStat status;
        const char* message; // null: no report
    };
    // A bad board number is refused without any report. Every case must leave the board table
    // empty.
    const Case cases[] = {
        {"a first-family word", 0xC0015008u, kBoard1, 0, QVL_ERR_BAD_PARAMETER, "Unrecognised Board Requested"},
        {"a channel word of another kind", kTeak, kBoard1, 0xC0010030u, QVL_ERR_BAD_PARAMETER,
         "Unrecognised Channel Requested"},
        {"board number 0", kTeak, 0, 0, QVL_ERR_BAD_PARAMETER, nullptr},
        {"board number 8", kTeak, 0xC0010008u, 0, QVL_ERR_BAD_PARAMETER, nullptr},
    };
    BootBoards({"TW-KST-TEAK-2PE8"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Family2Log::Messages().clear();
        EXPECT_EQ(Open(c.type, c.number, c.channel, QVL_MODE_NORMAL), c.status);
        if (c.message != nullptr) {
            EXPECT_TRUE(Family2Log::Has(c.message));
        } else {
            EXPECT_TRUE(Family2Log::Messages().empty());
        }
        EXPECT_EQ(OpenBoards(), 0);
    }
}

TEST_F(Family2Open, OpenIdentifiesTheBoardAndReleaseTearsItDown)
{
    BootBoards({"TW-KST-TEAK-2PE8"});
    // Recording starts before the open, so the open's own register writes are captured.
    Model(0).SetFirmwareVersion(0xB0101);
    Model(0).RecordAccesses(true);
    hQvl h = 0;
    ASSERT_EQ(Open(kTeak, kBoard1, QVL_CHANNEL_A, QVL_MODE_NORMAL, &h), QVL_OK)
        << (Family2Log::Messages().empty() ? ""
                                           : Family2Log::Messages().front() + " | " + Family2Log::Messages().back());
    QvdChan* c = Channel(h);
    ASSERT_NE(c, nullptr);
    QvdBoard* board = c->psQvdBoard;
    EXPECT_EQ(board->dwFirmwareVersion, 0xB0101u);
    EXPECT_EQ(board->sCaps.dwPcbRevision, 1u);
    EXPECT_EQ(c->sLog.fCameraLink, 0u) << "a CoaXPress board";
    EXPECT_EQ(c->dwState, QVD_CHAN_ACQUISITION);
    ASSERT_NE(board->psQvdEnum, nullptr);
    EXPECT_EQ(board->psQvdEnum->hCda, board->dwDevice);
    EXPECT_EQ(Model(0).Flash().ReadConfiguration(), 0xBFDF) << "flash initialised at open";
    auto& model = Model(0);
    // Zeroes each link's register, at 0x16004, 0x216004, 0x416004 and 0x616004, and sets 0x2000 to
    // 0x55. The release's teardown writes then show up as changes.
    for (u32 link = 0; link < 4; ++link) model.Write(0x16004 + link * 0x200000, 4, 0);
    model.Write(0x2000, 4, 0x55);
    Family2Log::Messages().clear();
    ASSERT_EQ(Table()->pfnCameraRelease(&open_.back()), QVL_OK);
    EXPECT_EQ(model.Read(0x2000, 4), 0u);
    for (u32 link = 0; link < 4; ++link) EXPECT_EQ(model.Read(0x16004 + link * 0x200000, 4), 0x1F81D8u) << link;
    EXPECT_EQ(OpenBoards(), 0);
    // The open's reset pulse went to the data-source register; the first
    // family's board reset register (0x34) is none of this board's.
    const std::vector<qvl::sim::Family2Board::Access> accesses = model.Accesses();
    // The access list was copied above, so stopping the recording does not lose it.
    model.RecordAccesses(false);
    auto touched = [&](u32 offset) {
        return std::find(accesses.begin(), accesses.end(), qvl::sim::Family2Board::Access{offset, true}) !=
               accesses.end();
    };
    EXPECT_TRUE(touched(0x21000));
    EXPECT_FALSE(touched(0x34));
    // The pulse ends with the data-source register back at 0.
    EXPECT_EQ(model.Read(0x21000, 4), 0u);
}

TEST_F(Family2Open, ModesOnBothBoardsAndChannels)
{
    BootBoards({"TW-KST-TEAK-2PE8", "TW-KST-OAK-2PE8"});
    hQvl a = 0, b = 0, other = 0;
    // A CoaXPress board opened for serial access only: no device, no serial path.
    ASSERT_EQ(Open(kTeak, kBoard1, QVL_CHANNEL_A, QVL_MODE_COMMS_ONLY, &a), QVL_OK);
    // Comms-only mode opens no device.
    EXPECT_EQ(Channel(a)->psQvdBoard->psDevice, nullptr);
    // The other channel opened for acquisition opens the device then.
    ASSERT_EQ(Open(kTeak, kBoard1, QVL_CHANNEL_B, QVL_MODE_ACQ_ONLY, &b), QVL_OK);
    // An acquisition open of the other channel opens the device on the same board record.
    EXPECT_NE(Channel(b)->psQvdBoard->psDevice, nullptr);
    EXPECT_EQ(Channel(a)->psQvdBoard, Channel(b)->psQvdBoard);
    // Reopening a channel already in use is refused with a report.
    EXPECT_EQ(Open(kTeak, kBoard1, QVL_CHANNEL_B, QVL_MODE_ACQ_ONLY), QVL_ERR_BAD_PARAMETER);
    EXPECT_TRUE(Family2Log::Has("This Board & Channel are already in use"));
    // The automatic board number finds the next board of the type.
    ASSERT_EQ(Open(kOak, kAutomatic, 0, QVL_MODE_ACQ_ONLY, &other), QVL_OK);
    EXPECT_EQ(Channel(other)->psQvdBoard->wSubsystemId, 0xD301);
    EXPECT_EQ(Channel(other)->sLog.fCameraLink, 1u);
    EXPECT_EQ(OpenBoards(), 2);
    // There is only one OAK board, so board 2 fails as a system call, not as a bad parameter. The
    // board table keeps its two entries.
    EXPECT_EQ(Open(kOak, kBoard2, 0, QVL_MODE_ACQ_ONLY), QVL_ERR_SYSTEM_CALL_FAILED) << "no second Camera Link board";
    EXPECT_EQ(OpenBoards(), 2);
}

} // namespace
