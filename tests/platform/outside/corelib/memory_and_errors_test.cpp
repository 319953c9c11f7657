// Memory hand-out and release, status texts and the default error handler.
#include <cstring>

#include "corelib_fixture.h"
#include "sim/faults.h"

TEST_F(CoreLibTest, MemoryComesFromTheCoreOrTheBoardAndGoesBackThere)
{
    void* block = nullptr;
    // Handle 0 asks the core for the block itself; no board library is involved.
    ASSERT_EQ(QVL_MemoryAlloc(0, &block, 100, 0, 0), QVL_OK);
    ASSERT_NE(block, nullptr);
    memset(block, 0xA5, 100);
    EXPECT_EQ(QVL_MemoryFreeAndNull(0, &block), QVL_OK);
    EXPECT_EQ(block, nullptr);
    // Freeing through a variable that is already null succeeds and does nothing.
    EXPECT_EQ(QVL_MemoryFreeAndNull(0, &block), QVL_OK); // null: nothing to do

    hQvl h = Open(QVL_BOARD_TYPE_ANY);
    void* boardBlock = nullptr;
    // With an open camera the block comes from its board library, which is called with its own
    // handle.
    ASSERT_EQ(QVL_MemoryAlloc(h, &boardBlock, 64, 0, 0), QVL_OK);
    EXPECT_EQ(first->liveBlocks(), 1);
    EXPECT_EQ(Calls(first, "MemoryAlloc").back().handle, 0xDA000011u);

    // A block the core did not hand out is never freed through handle 0.
    EXPECT_EQ(QVL_MemoryFreeAndNull(0, &boardBlock), QVL_ERR_INVALID_POINTER);
    // The refused free leaves the pointer as it was, so the block can still be freed through the
    // camera that handed it out.
    EXPECT_NE(boardBlock, nullptr);
    EXPECT_EQ(QVL_MemoryFreeAndNull(h, &boardBlock), QVL_OK);
    EXPECT_EQ(boardBlock, nullptr);
    EXPECT_EQ(first->liveBlocks(), 0);
    EXPECT_EQ(Calls(first, "MemoryFreeAndNull").size(), 1u);

    // A null destination and an unknown handle are both refused.
    EXPECT_EQ(QVL_MemoryAlloc(h, nullptr, 8, 0, 0), QVL_ERR_INVALID_POINTER);
    EXPECT_EQ(QVL_MemoryAlloc(999, &block, 8, 0, 0), QVL_ERR_BAD_CAMERA_HANDLE);
}

// The armed call fails as an allocation does when the memory is out, for
// the core's own blocks and a board library's alike; the next one succeeds.
TEST_F(CoreLibTest, AnArmedAllocationFailsAndIsReported)
{
    hQvl h = Open(QVL_BOARD_TYPE_ANY);
    const size_t boardCalls = Calls(first, "MemoryAlloc").size();
    // The same steps run for the core's allocator and for the board's. The fault is armed afresh
    // each round, so the second QVL_MemoryAlloc call from then on fails.
    for (hQvl handle : {hQvl{0}, h}) {
        SCOPED_TRACE(handle);
        // block starts pointing at itself, which is not null, so the check after the failing call
        // proves that the failure wrote null.
        void* block = &block;
        qvl::sim::ArmCallFault("QVL_MemoryAlloc", 2, QVL_ERR_MALLOC_FAILED);
        void* before = nullptr;
        ASSERT_EQ(QVL_MemoryAlloc(handle, &before, 16, 0, 0), QVL_OK) << "the first call is not the armed one";
        EXPECT_EQ(QVL_MemoryAlloc(handle, &block, 32, 0, 0), QVL_ERR_MALLOC_FAILED);
        EXPECT_EQ(block, nullptr);
        ASSERT_EQ(QVL_MemoryAlloc(handle, &block, 32, 0, 0), QVL_OK) << "one call fails";
        EXPECT_NE(block, nullptr);
        EXPECT_EQ(QVL_MemoryFreeAndNull(handle, &block), QVL_OK);
        EXPECT_EQ(QVL_MemoryFreeAndNull(handle, &before), QVL_OK);
    }
    // Only the two successful calls on the camera reached the board library; the core stopped the
    // armed one itself.
    EXPECT_EQ(Calls(first, "MemoryAlloc").size(), boardCalls + 2) << "the failed call never reached the board library";
    const std::vector<ReportSeen> seen = Reports();
    ASSERT_EQ(seen.size(), 1u) << "the camera's handler hears its own failure only";
    EXPECT_EQ(seen[0].function, "QVL_MemoryAlloc");
    EXPECT_EQ(seen[0].code, QVL_ERR_MALLOC_FAILED);
    EXPECT_EQ(seen[0].message, "cannot allocate 32 bytes");
}

// Decode appends the text in parentheses to what the buffer already holds. Codes outside the known
// runs, such as 0, 25 and 0x8005, give the not-recognised text.
TEST_F(CoreLibTest, ErrCodeDecodeAppendsTheCodesText)
{
    struct Case {
        eStat code;
        const char* text;
    } cases[] = {
        {1, "(Bad Camera Handle)"},
        {24, "(Library incompatible)"},
        {25, "(Error Code Not Recognised)"},
        {0, "(Error Code Not Recognised)"},
        {0x8000, "(Timeout)"},
        {0x8004, "(No Quorvel Boards Installed)"},
        {0x8005, "(Error Code Not Recognised)"},
    };
    for (const Case& c : cases) {
        char text[256] = "QVL: ";
        ASSERT_EQ(QVL_ErrCodeDecode(text, c.code), QVL_OK);
        EXPECT_EQ(std::string(text), std::string("QVL: ") + c.text);
    }
    // With 250 characters already there, only five more fit, so the appended text is cut at 255
    // characters plus the terminator. Decode takes no size, so the result fills a 256-byte buffer.
    char full[256];
    memset(full, 'x', 250);
    full[250] = '\0';
    ASSERT_EQ(QVL_ErrCodeDecode(full, 1), QVL_OK);
    EXPECT_EQ(strlen(full), 255u);
    EXPECT_EQ(QVL_ErrCodeDecode(nullptr, 1), QVL_ERR_INVALID_POINTER);
}

TEST_F(CoreLibTest, DefaultHandlerWritesTheReport)
{
    ::testing::internal::CaptureStderr();
    // The default handler writes to standard error: a banner, the function, the code as eight hex
    // digits, the code's text and then the message.
    QVL_ErrHandlerDefault("QVL_Open", QVL_ERR_FILE_INVALID, "camera configuration file \"a.qcf\", line 3: bad value");
    std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("ERROR REPORTED by QVL Default Error Handler"), std::string::npos) << out;
    EXPECT_NE(out.find("QVL_Open:  Failed with error code 0x00000012."), std::string::npos) << out;
    EXPECT_NE(out.find("(File invalid)"), std::string::npos) << out;
    EXPECT_NE(out.find("line 3: bad value"), std::string::npos) << out;
}
