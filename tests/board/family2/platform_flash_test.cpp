// The platform flash's command sequences against the board's flash model,
// through the enumerator's register lists.
#include "family2_fixture.h"

#include "family2/platform_flash.h"

namespace {

using qvl::sim::Family2Flash;

// Each test gets a freshly opened board of the named model. The flash calls below take context_.
// Flash() reaches board 0's flash model, which tests use to arrange faults and to read words back
// directly. Row() looks up the device table row for the ID that the identify test reads back, and
// returns null if there is no such row.
class PlatformFlash : public Family2Test {
protected:
    void SetUp() override
    {
        Family2Test::SetUp();
        context_ = OpenBoard(Family2Machine({"TW-KST-TEAK-2PE8"}));
    }
    Family2Flash& Flash() { return Model(0).Flash(); }
    const FlashDeviceRow* Row() { return qvd2::QVD_PlatformFlashFind(0x506B); }
    QvdEnum* context_ = nullptr;
};

// Builds deterministic test bytes, with the seed shifting the pattern so each case's image
// differs. Each value wraps to 8 bits. For example, with seed 0, bytes 0 to 2 are 0, 7 and 14, and
// byte 8 is 56 + 1 = 57 because of the i >> 3 term.
std::vector<u8> Bytes(u32 n, u32 seed)
{
    std::vector<u8> v(n);
    for (u32 i = 0; i < n; ++i) v[i] = static_cast<u8>(seed + 7 * i + (i >> 3));
    return v;
}

TEST_F(PlatformFlash, IdentifiesTheDeviceAndSetsTheReadConfiguration)
{
    u16 id = 0;
    // Reading the ID also leaves the model's read configuration register set, which the next check
    // inspects.
    ASSERT_EQ(qvd2::QVD_PlatformFlashReadID(context_, &id), QVL_OK);
    EXPECT_EQ(id, 0x506B);
    EXPECT_EQ(Flash().ReadConfiguration(), 0xBFDF);
    ASSERT_NE(Row(), nullptr);
    // The lookup must fail for the ID of the table's terminating row, so callers cannot mistake
    // that row for a device.
    EXPECT_EQ(qvd2::QVD_PlatformFlashFind(0x2014), nullptr) << "the end row is no device";
}

TEST_F(PlatformFlash, ReadsLittleEndianWordsFromLowBytes)
{
    // Only the low byte of each flash word carries data. Four consecutive words build one u32 with
    // the first word least significant: 0x12, 0x34, 0x56, 0x78 gives 0x78563412.
    Flash().Load(0x100000, {0x0012, 0x0034, 0x0056, 0x0078});
    u32 value = 0;
    ASSERT_EQ(qvd2::QVD_FlashReadUi32(context_, 0x100000, &value), QVL_OK);
    EXPECT_EQ(value, 0x78563412u);
    EXPECT_EQ(qvd2::QVD_FlashReadUi32(context_, 0, nullptr), QVL_ERR_INTERNAL);
}

TEST_F(PlatformFlash, ProgramCallsByWordCount)
{
    struct Case {
        u32 words;
        eStat status;
        u32 buffered; // buffered programs it takes
    };
    // Word by word below 16, one buffered write from 16 to 32, refused above.
    const Case cases[] = {{1, QVL_OK, 0},
                          {15, QVL_OK, 0},
                          {16, QVL_OK, 1},
                          {32, QVL_OK, 1},
                          {33, QVL_ERR_HARDWARE_PROBLEM, 0},
                          {0, QVL_ERR_BAD_PARAMETER, 0}};
    // The erase takes byte addresses and programming takes word addresses. Bytes 0x800000 to
    // 0x820000 are words 0x400000 to 0x410000, which covers all six cases at 64-word steps.
    ASSERT_EQ(qvd2::QVD_PlatformFlashErase(context_, 0x800000, 0x800000 + 0x20000, Row()), QVL_OK);
    u32 at = 0x400000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words);
        std::vector<u16> data(40);
        // The pattern is offset per word count, so data written by one case cannot pass as
        // another's.
        for (u32 i = 0; i < data.size(); ++i) data[i] = static_cast<u16>(0x1111 * (c.words % 7) + i);
        // The count is sampled before each call, so the difference belongs to this case alone.
        const uint64_t buffered = Flash().BufferedProgramCount();
        // The count is passed by address, so a copy goes in and c.words stays intact for the dump
        // checks.
        u32 words = c.words;
        EXPECT_EQ(qvd2::QVD_ProgramFlashWord(context_, data.data(), at, &words), c.status);
        EXPECT_EQ(Flash().BufferedProgramCount() - buffered, c.buffered);
        if (c.status == QVL_OK) {
            std::vector<u16> written = Flash().Dump(at, c.words);
            EXPECT_EQ(written, std::vector<u16>(data.begin(), data.begin() + c.words));
            // The word just past the run must still read erased (0xFFFF), which proves that no
            // more than c.words words were written. Refused cases skip these checks.
            EXPECT_EQ(Flash().Dump(at + c.words, 1)[0], 0xFFFF);
        }
        // This command is sent after every case, including refused ones, and its result is not
        // checked.
        qvd2::QVD_PlatformFlashCommand(context_, 0, 0x50);
        // Cases sit 64 words apart, more than the 40-word data vector, so they never overlap.
        at += 64;
    }
    // This log line comes from the 33-word refusal.
    EXPECT_TRUE(Family2Log::Has("Cannot write more than 32 words at once - aborting"));
}

TEST_F(PlatformFlash, ProgramAndVerifyImages)
{
    struct Case {
        const char* what;
        u32 offset;
        u32 length;
    };
    const Case cases[] = {
        {"aligned", 0x800000, 0x400},
        {"odd length programs its last byte", 0x801000, 0x2B},
        {"across a page", 0x800000 + 2 * 0x4000 - 0x30, 0x80},
        {"not on a buffer line", 0x802006, 0x50},
    };
    // One erase covers all four images, each of which ends below byte 0x810000. The page case, for
    // instance, runs from 0x807FD0 to 0x808050.
    ASSERT_EQ(qvd2::QVD_PlatformFlashErase(context_, 0x800000, 0x810000, Row()), QVL_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> image = Bytes(c.length, c.offset);
        ASSERT_EQ(qvd2::QVD_PlatformFlashProgram(context_, image.data(), c.offset, c.length, Row()), QVL_OK);
        EXPECT_EQ(qvd2::QVD_PlatformFlashVerify(context_, image.data(), c.offset, c.length), QVL_OK);
        // Offsets are bytes, so the word index is the offset halved and the word count is rounded
        // up. For example, 0x2B bytes take 22 words.
        std::vector<u16> words = Flash().Dump(c.offset / 2, (c.length + 1) / 2);
        EXPECT_EQ(words[0], static_cast<u16>(image[0] << 8 | image[1])) << "first byte in bits 15-8";
        if (c.length & 1) {
            // With an odd length the last byte lands in the high half, and the low half stays
            // erased.
            EXPECT_EQ(words.back(), static_cast<u16>(image.back() << 8 | 0xFF));
        }
        // Checking the neighbouring words shows that programming stayed inside the image's own
        // words.
        EXPECT_EQ(Flash().Dump(c.offset / 2 - 1, 1)[0], 0xFFFF) << "nothing before the image";
        EXPECT_EQ(Flash().Dump(c.offset / 2 + (c.length + 1) / 2, 1)[0], 0xFFFF) << "nothing after it";
    }
    std::vector<u8> other = Bytes(0x400, 99);
    // A different image at the place where the aligned one was written must fail verification and
    // log the mismatch.
    EXPECT_EQ(qvd2::QVD_PlatformFlashVerify(context_, other.data(), 0x800000, 0x400), QVL_ERR_HARDWARE_PROBLEM);
    EXPECT_TRUE(Family2Log::Has("Error : wrote 0x"));
}

TEST_F(PlatformFlash, AWriteBufferTooLargeForOneCallIsRefusedOnTheFirstChunk)
{
    FlashDeviceRow row = *Row();
    // 0x100 bytes is 128 words per chunk, more than one program call accepts. The whole program is
    // refused on the first chunk, before any word is written.
    row.dwWriteBufferSize = 0x100; // 128-word chunks
    std::vector<u8> image = Bytes(0x200, 1);
    ASSERT_EQ(qvd2::QVD_PlatformFlashErase(context_, 0x800000, 0x800200, Row()), QVL_OK);
    EXPECT_EQ(qvd2::QVD_PlatformFlashProgram(context_, image.data(), 0x800000, 0x200, &row), QVL_ERR_HARDWARE_PROBLEM);
    EXPECT_EQ(Flash().ProgramCount(), 0u);
    // The second table row writes what its own limit allows.
    EXPECT_EQ(qvd2::QVD_PlatformFlashFind(0x2013)->dwWriteBufferSize / 2, qvd2::QVD_FLASH_MAX_WORDS);
}

TEST_F(PlatformFlash, StatusErrorsAreReported)
{
    struct Case {
        const char* what;
        void (*arrange)(Family2Flash&);
        bool erase;
        const char* message;
    };
    const Case cases[] = {
        {"jumper off: program", [](Family2Flash& f) { f.SetJumper(false); }, false, "Flash VPP invalid error"},
        {"jumper off: erase", [](Family2Flash& f) { f.SetJumper(false); }, true, "Erase Flash VPP invalid error"},
        {"locked block: program", [](Family2Flash&) {}, false, "Flash program error"},
        {"program failure", [](Family2Flash& f) { f.FailProgramAt(0x500000); }, false, "Flash program error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the log means Has only sees this case's messages.
        Family2Log::Messages().clear();
        // These two calls undo the previous case's arranged faults before this case arranges its
        // own.
        Flash().SetJumper(true);
        Flash().FailProgramAt(UINT32_MAX);
        // The locked-block case skips the erase and programs at 0xC00000, which no case erases,
        // expecting a program error.
        if (c.what != std::string("locked block: program")) {
            ASSERT_EQ(qvd2::QVD_PlatformFlashErase(context_, 0xA00000, 0xA00100, Row()), QVL_OK);
        }
        // Faults are arranged after the preparatory erase, so the jumper-off erase case still gets
        // its first erase done and fails only on the second.
        c.arrange(Flash());
        std::vector<u8> image = Bytes(0x40, 3);
        u32 offset = c.what == std::string("locked block: program") ? 0xC00000 : 0xA00000;
        eStat status = c.erase ? qvd2::QVD_PlatformFlashErase(context_, offset, offset + 2, Row())
                               : qvd2::QVD_PlatformFlashProgram(context_, image.data(), offset, 0x40, Row());
        EXPECT_EQ(status, QVL_ERR_HARDWARE_PROBLEM);
        EXPECT_TRUE(Family2Log::Has(c.message));
    }
}

TEST_F(PlatformFlash, AStuckBusyBitEndsTheWait)
{
    Flash().SetStuckBusy(true);
    u32 status = 0;
    // A stuck busy bit ends the wait with a time-out. The status is still written, with bit 7
    // clear, and unlike the status errors nothing is logged.
    EXPECT_EQ(qvd2::QVD_PlatformFlashWaitNotBusy(context_, 0, 50, &status), QVL_ERR_TIMEOUT);
    EXPECT_EQ(status & 0x80u, 0u);
    EXPECT_TRUE(Family2Log::Messages().empty()) << "a time-out is not reported";
    Flash().SetStuckBusy(false);
    EXPECT_EQ(qvd2::QVD_PlatformFlashWaitNotBusy(context_, 0, 50, &status), QVL_OK);
}

// As on the first family's chip: a chip that comes unstuck has ended the
// operation it was busy with.
TEST_F(PlatformFlash, AChipThatComesUnstuckHasEndedItsOperation)
{
    // With 1000 busy polls the program below stays busy far longer than the few reads this test
    // makes.
    Flash().SetBusyPolls(1000, 1000);
    Flash().WindowWrite(Family2Flash::kPageRegister, 0);
    Flash().WindowWrite(Family2Flash::kWindowBase, 0x40);
    Flash().WindowWrite(Family2Flash::kWindowBase, 0x1234); // a program: busy for 1000 polls
    EXPECT_EQ(Flash().WindowRead(Family2Flash::kWindowBase) & Family2Flash::kReady, 0u);
    Flash().SetStuckBusy(true);
    EXPECT_EQ(Flash().WindowRead(Family2Flash::kWindowBase) & Family2Flash::kReady, 0u);
    Flash().SetStuckBusy(false);
    // The first read after unsticking shows ready although nowhere near 1000 polls have passed, so
    // coming unstuck ends the operation.
    EXPECT_NE(Flash().WindowRead(Family2Flash::kWindowBase) & Family2Flash::kReady, 0u);
}

TEST_F(PlatformFlash, EraseRangesTouchOnlyTheirBlocks)
{
    struct Case {
        const char* what;
        u32 start, end; // bytes
        uint64_t erases;
    };
    const Case cases[] = {
        {"nothing", 0x800000, 0x800000, 0},
        {"ends inside a block", 0x800000, 0x800002, 1},
        {"two main blocks", 0x81FFFE, 0x820002, 2},
        {"parameter blocks at the top", 0xFF0000, 0x1000000, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A sentinel word is placed 0x10000 words past the range's end word and must survive the
        // erase. It is checked only when its address is inside the model.
        Flash().Load(c.end / 2 + 0x10000, {0x1234});
        uint64_t before = Flash().EraseCount();
        ASSERT_EQ(qvd2::QVD_PlatformFlashErase(context_, c.start, c.end, Row()), QVL_OK);
        // The count of block erases is what each case checks. An empty range erases nothing, two
        // bytes erase one block, and 0x81FFFE to 0x820002 spans a boundary, so it erases two.
        EXPECT_EQ(Flash().EraseCount() - before, c.erases);
        if (c.end / 2 + 0x10000 < Family2Flash::kWords) {
            EXPECT_EQ(Flash().Dump(c.end / 2 + 0x10000, 1)[0], 0x1234);
        }
    }
}

} // namespace
